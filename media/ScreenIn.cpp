// Screen in (stream 3): another presenter's shared screen from the hub, drawn into the presenter
// view. Incoming: the hub is only asked for the text; it plays once the presenter's stream is
// available and not paused, and pauses while the presenter does.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "common/HubProtocol.h"
#include "discovery/NetworkHelper.h"
#include "media/ElementProperties.h"
#include "media/HubCall.h"
#include "media/IncomingText.h"
#include "media/LocalAddress.h"
#include "media/SettingValues.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

#include <iterator>

namespace tessura::media {

using json = nlohmann::json;

namespace {

constexpr std::uint32_t kScreenIn = VideoSubsystemScreenIn;
constexpr const char* kReady = "[GathryHubController readyScreenIn]";
constexpr const char* kPlay = "[GathryHubController playScreenIn]";
constexpr const char* kPause = "[GathryHubController pauseScreenIn]";
constexpr const char* kStop = "[GathryHubController stopScreenIn]";
// The watchdog element posts an error on the bus when no buffer passes within its timeout in
// milliseconds, and 0 turns it off. Pause and teardown set 0; a resume sets the configured time
// again.
constexpr const char* kWatchdog = "screen_in_watchdog";

// Gives the reason a play must be refused, or null when it may go ahead, which leaves ready and
// paused with no transition under way. The state is checked before the transition, so a stopped
// stream that is just getting ready is refused as not ready, not as in transition.
const char* screenInPlayRefusal(std::uint32_t state, std::uint32_t transition)
{
    static constexpr const char* kInTransition[] = {
        "[GathryHubController playScreenIn] already in transition [0]",
        "[GathryHubController playScreenIn] already in transition [1]",
        "[GathryHubController playScreenIn] already in transition [2]",
        "[GathryHubController playScreenIn] already in transition [3]",
        "[GathryHubController playScreenIn] already in transition [4]"};
    if (state == VideoSubsystemStatePlaying) return "[GathryHubController playScreenIn] already in play state";
    if (state == VideoSubsystemStateStopped) return "[GathryHubController playScreenIn] not in ready state";
    if (transition == VideoSubsystemTransitionNone) return nullptr;
    // The table covers transitions 0 to 4. A larger value gets the message without a number
    // instead of a read past the end.
    return transition < std::size(kInTransition) ? kInTransition[transition]
                                                 : "[GathryHubController playScreenIn] already in transition";
}

}  // namespace

void GathryHubController::readyScreenIn()
{
    tlog("%s", kReady);
    async(kScreenIn, &GathryHubController::runReadyScreenIn);
}

void GathryHubController::playScreenIn()
{
    tlog("%s", kPlay);
    // Request marks a play that was asked for from outside; the ready step passes Offer for the
    // one it starts itself.
    play(kScreenIn, PlayCause::Request);
}

void GathryHubController::pauseScreenIn()
{
    tlog("%s", kPause);
    async(kScreenIn, &GathryHubController::runPauseScreenIn);
}

void GathryHubController::stopScreenIn()
{
    tlog("%s", kStop);
    async(kScreenIn, &GathryHubController::runStopScreenIn);
}

// ---- ready ----------------------------------------------------------------------------------------

void GathryHubController::runReadyScreenIn()
{
    tlog("%s entered block", kReady);
    // The reason is collected under the lock and reported after it is released. The settings are
    // copied in the same locked section, so the whole step works from one snapshot even if they
    // change meanwhile.
    std::string refusal;
    json settings;
    {
        std::lock_guard lock(_stateChangeCondition);
        StreamSlot& s = slot(kScreenIn);
        if (s.state != VideoSubsystemStateStopped) refusal = std::string(kReady) + " already in ready state";
        else if (s.transition != VideoSubsystemTransitionNone)
            refusal = std::string(kReady) + " already in transition [" + std::to_string(s.transition.load()) + "]";
        else if (!s.settings.is_object()) refusal = std::string(kReady) + " nil settings";
        else {
            // Claimed under the same lock as the checks, so a second ready finds the transition
            // taken and is refused.
            s.transition = VideoSubsystemTransitionToReady;
            // Marks a new start for teardowns still waiting. If a stop noted generation 4 and this
            // makes it 5, that stop's teardown still shuts its own pipeline down but leaves the
            // stream's state alone.
            ++_screenInGeneration;
            settings = s.settings;
        }
    }
    if (!refusal.empty()) {
        refuse(kScreenIn, refusal.c_str());
        return;
    }
    // Armed before the hub is called, so the limit covers the wait for the reply as well as the
    // build. The failure paths below name stopScreenIn as their way out, and its step invalidates
    // this timer and clears the transition.
    armStartTimer(kScreenIn, &GathryHubController::screenInPipelineStartTimeOutHandler);

    const std::string hubIp = textValue(settingValue(settings, settings::HubIp));
    const std::string service = textValue(settingValue(settings, settings::ScreenInService));
    const std::string presenter = textValue(settingValue(settings, settings::ScreenInSessionId));
    const char* codec = incomingCodecWord(static_cast<CodecType>(intValue(settingValue(settings, settings::CodecType))));

    tlog("%s Calling zvrnet.message.stream_get_pipeline", kReady);
    // Blocks this step for at most the hub reply time. Three failures are told apart afterwards:
    // no reply in time, a reply that is an error, and a good reply whose text is empty.
    HubReply reply = callHubAndWait(wampClient(), hub::procedure::StreamGetPipeline,
                                    hub::streamGetPipeline(localAddress(hubIp), service, codec, presenter),
                                    timeouts().hubReply);
    if (!reply.arrived) {
        tlog("%s SEMAPHORE WAIT TIMEOUT", kReady);
        failStep(kScreenIn, &GathryHubController::stopScreenIn);
        return;
    }
    if (!reply.result.ok) {
        tlog("%s Error calling zvrnet.message.stream_get_pipeline", kReady);
        failStep(kScreenIn, &GathryHubController::stopScreenIn);
        return;
    }
    std::string hubText = hub::firstArgument(reply.result.args).asText();
    if (hubText.empty()) {
        tlog("%s Empty pipeline", kReady);
        // The presenter has nothing to offer yet: the flags learn so, without holding this step.
        std::weak_ptr<GathryHubController> weak = weak_from_this();
        // The weak pointer keeps the queued block from holding the controller alive; if the
        // controller is gone by then, nothing happens.
        dispatch::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->updatePresenterFlags();
        });
        failStep(kScreenIn, &GathryHubController::stopScreenIn);
        return;
    }
    // The address goes into the text: it must be an address and nothing more.
    if (hubText.find(hub::value::HubIpPlaceholder) != std::string::npos && !NetworkHelper::isValidIpAddress(hubIp)) {
        // A text without the placeholder has no address put into it, so a malformed address does
        // not end the step here.
        tlog("%s Unable to build pipeline: the hub address is not an IP address", kReady);
        failStep(kScreenIn, &GathryHubController::stopScreenIn);
        return;
    }
    const std::string text = completeScreenInPipeline(hubText, hubIp);

    // A stop marks the stream stopped before its teardown has run on the main queue, so a quick
    // restart can get here while the slot still holds the earlier pipeline.
    releasePipeline(kScreenIn);
    std::shared_ptr<BuiltPipeline> built = buildPipeline(kReady, text, hubIp);
    if (!built || !attachOwnPart(kReady, *built, kScreenInTailName, kScreenInPipelineTail, kScreenInJoint)) {
        failStep(kScreenIn, &GathryHubController::stopScreenIn);
        return;
    }
    // Cleared before the size report is attached, so the last stream's picture size is not taken
    // for this one's.
    _screenInWidth = 0;
    _screenInHeight = 0;
    if (!addDecryption(*built, kReady)) {
        failStep(kScreenIn, &GathryHubController::stopScreenIn);
        return;
    }
    addPictureBound(kScreenIn, built);
    addPlayingDetection(kScreenIn, *built);
    addSizeReport(kScreenIn, *built);
    built->watchBus(&GathryHubController::pipeline_on_bus_message, this);
    attachOverlay(*built, settingValue(settings, settings::ScreenInView));
    // Stored only when decryption, detection, bus watch and overlay are in place. Play, pause and
    // stop take the pipeline from this slot, and a failure further up leaves no half-built one in
    // it.
    slot(kScreenIn).pipeline.store(built);

    // Must come before the play offered below, which would be refused while the state is stopped
    // or the transition still set.
    setStreamState(kScreenIn, VideoSubsystemStateReady, VideoSubsystemTransitionNone);
    reportStateChanged(kScreenIn, VideoSubsystemStateReady);

    // Refreshed right before the flags are read. With no presenter stream, or a paused one, the
    // step ends here and the stream stays ready until a later play.
    updatePresenterFlags();
    if (FLAG_presenterStreamAvailable && !FLAG_presenterPaused) {
        tlog("%s", kPlay);
        // Runs after this block, and after a stop that came meanwhile: only offered.
        play(kScreenIn, PlayCause::Offer);
    }
}

// ---- play and pause ---------------------------------------------------------------------------------

void GathryHubController::runPlayScreenIn(PlayCause cause)
{
    tlog("%s entered block", kPlay);
    // Tells a first start from a resume, since the state may have moved on once enterPlay has
    // returned.
    std::uint32_t previousState = 0;
    // A stopped screen in may still hold the pipeline its teardown is about to release: that one
    // is not ours to play. It is refused before it takes a transition that would refuse the next
    // start.
    if (!enterPlay(kScreenIn, cause, &screenInPlayRefusal, &previousState)) return;
    std::shared_ptr<BuiltPipeline> built = slot(kScreenIn).pipeline.load();
    if (!built) {
        // The transition stays until the next stop.
        refuse(kScreenIn, "[GathryHubController playScreenIn] Invalid pipeline");
        return;
    }
    built->setState(GST_STATE_PLAYING);
    if (previousState != VideoSubsystemStatePaused) return;  // the playing detection takes over

    // Only a resume gets here. Pause leaves the pipeline running, so there is no fresh start to
    // detect: this step turns the watchdog back on and completes the transition itself.
    setNumberProperty(built->element(kWatchdog), "timeout", timeouts().watchdogMs);
    {
        std::lock_guard lock(_stateChangeCondition);
        // The lock was free while the pipeline was being set. If a stop cleared the transition in
        // that time, writing the playing state would revive a stopped stream, so the step ends
        // without a report.
        if (slot(kScreenIn).transition != VideoSubsystemTransitionToPlay) return;
        slot(kScreenIn).state = VideoSubsystemStatePlaying;
        slot(kScreenIn).transition = VideoSubsystemTransitionNone;
    }
    reportStateChanged(kScreenIn, VideoSubsystemStatePlaying);
}

void GathryHubController::runPauseScreenIn()
{
    tlog("%s entered block", kPause);
    const char* refusal = nullptr;
    {
        // Only a playing stream with no transition under way can be paused; a ready one is refused
        // as not playing. The check and the claim share one lock, so two pauses cannot both pass.
        std::lock_guard lock(_stateChangeCondition);
        StreamSlot& s = slot(kScreenIn);
        if (s.state == VideoSubsystemStatePaused) refusal = "[GathryHubController pauseScreenIn] already in pause state";
        else if (s.state != VideoSubsystemStatePlaying) refusal = "[GathryHubController pauseScreenIn] not in play state";
        else if (s.transition != VideoSubsystemTransitionNone)
            refusal = "[GathryHubController pauseScreenIn] already in transition";
        else s.transition = VideoSubsystemTransitionToPause;
    }
    if (refusal) {
        refuse(kScreenIn, refusal);
        return;
    }
    // No pictures come while the presenter pauses: that is no fault. The pipeline keeps running.
    if (std::shared_ptr<BuiltPipeline> built = slot(kScreenIn).pipeline.load())
        setNumberProperty(built->element(kWatchdog), "timeout", 0);
    {
        std::lock_guard lock(_stateChangeCondition);
        // As in play, a transition cleared meanwhile means a stop came in between, and its stopped
        // state must stand.
        if (slot(kScreenIn).transition != VideoSubsystemTransitionToPause) return;
        slot(kScreenIn).state = VideoSubsystemStatePaused;
        slot(kScreenIn).transition = VideoSubsystemTransitionNone;
    }
    reportStateChanged(kScreenIn, VideoSubsystemStatePaused);
}

// ---- stop ---------------------------------------------------------------------------------------------

void GathryHubController::runStopScreenIn()
{
    std::uint64_t generation;
    {
        std::lock_guard lock(_stateChangeCondition);
        // A stop has no refusal: it is taken in every state and overrides a running transition.
        // From here on play and pause are refused, while a new ready is already accepted, before
        // the teardown has run. The generation read under this lock is what keeps the two apart.
        slot(kScreenIn).state = VideoSubsystemStateStopped;
        slot(kScreenIn).transition = VideoSubsystemTransitionNone;
        generation = _screenInGeneration;
    }
    invalidateStartTimer(kScreenIn);
    std::shared_ptr<BuiltPipeline> built = slot(kScreenIn).pipeline.load();
    // GStreamer orders its states null, ready, paused, playing, so this is true only for a playing
    // pipeline. The wait is bounded by the state change timeout.
    if (built && built->currentState() > GST_STATE_PAUSED)
        built->setStateAndWait(GST_STATE_PAUSED, timeouts().pipelineStateChange);
    auto self = shared_from_this();
    // Held strongly, unlike in the ready step: the controller and the pipeline this stop found
    // must both live until the teardown has run.
    dispatch::mainQueue().async([self, built, generation] { self->teardownScreenIn(built, generation); });
}

// Also runs without a pipeline, so a stop that found none still ends in a stopped report.
void GathryHubController::teardownScreenIn(const std::shared_ptr<BuiltPipeline>& built, std::uint64_t generation)
{
    // The lock is released when this returns, so the answer can be out of date at once. The state
    // change at the end therefore compares the generation again, under the lock it writes with.
    auto current = [&] {
        std::lock_guard lock(_stateChangeCondition);
        return _screenInGeneration == generation;
    };
    if (built) {
        // Watchdog, bus and signals are silenced before the pipeline goes to null, so that
        // shutting it down does not call back into the controller as if something had failed.
        setNumberProperty(built->element(kWatchdog), "timeout", 0);
        built->unwatchBus();
        built->disconnectSignals();
        tlog("%s stopping pipeline", kStop);
        // A newer stream may already draw into the same view.
        if (hasOverlay(*built) && current()) clearViewSurface(settingValue(settingsOf(kScreenIn), settings::ScreenInView));
        built->setState(GST_STATE_NULL);
        // Only the pipeline this stop found: a newer one built meanwhile stays.
        std::shared_ptr<BuiltPipeline> expected = built;
        // Empties the slot only if it still holds this very pipeline. On a mismatch the call
        // overwrites its first argument with what it found, hence the separate copy.
        slot(kScreenIn).pipeline.compare_exchange_strong(expected, nullptr);
    }
    {
        std::lock_guard lock(_stateChangeCondition);
        // A ready step that began after this stop owns the stream's state now.
        if (_screenInGeneration != generation) return;
        slot(kScreenIn).state = VideoSubsystemStateStopped;
        slot(kScreenIn).transition = VideoSubsystemTransitionNone;
    }
    // Two stops with no ready between them carry the same generation, so both report stopped.
    reportStateChanged(kScreenIn, VideoSubsystemStateStopped);
}

void GathryHubController::screenInPipelineStartTimeOutHandler()
{
    tlog("[GathryHubController screenInPipelineSetupTimeOutHandler]");
    // The stop finishes later on the main queue, so the failure below is reported without waiting
    // for the teardown.
    stopScreenIn();
    reportFailed(kScreenIn);
}

}  // namespace tessura::media
