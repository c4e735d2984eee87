// What every stream shares: the start timer, failing a step, asking the hub for a text, building
// it, playing detection, encryption and the teardown.

#include "media/GathryHubController.h"

#include "common/HubProtocol.h"
#include "media/ElementProperties.h"
#include "media/HubCall.h"
#include "media/StreamNames.h"
#include "media/StreamingThreads.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

namespace tessura::media {

namespace {

struct PlayingProbeContext {
    GathryHubController* engine;
    std::uint32_t stream;
    GstElement* pipeline;  // owns the pad the probe sits on, so it outlives the probe
};

}  // namespace

void GathryHubController::armStartTimer(std::uint32_t stream, void (GathryHubController::*handler)())
{
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    auto timer = dispatch::Timer::after(timeouts().pipelineStart, [weak, handler] {
        if (auto self = weak.lock()) ((*self).*handler)();
    });
    std::lock_guard lock(slot(stream).timerLock);
    if (slot(stream).pipelineSetupTimer) slot(stream).pipelineSetupTimer->cancel();
    slot(stream).pipelineSetupTimer = std::move(timer);
}

void GathryHubController::invalidateStartTimer(std::uint32_t stream)
{
    // Cancelled here rather than on the main queue: a timer whose stream was seen playing or was
    // stopped must not fire in between.
    std::lock_guard lock(slot(stream).timerLock);
    if (slot(stream).pipelineSetupTimer) slot(stream).pipelineSetupTimer->cancel();
    slot(stream).pipelineSetupTimer.reset();
}

void GathryHubController::failStep(std::uint32_t stream, void (GathryHubController::*stop)())
{
    {
        std::lock_guard lock(_stateChangeCondition);
        slot(stream).transition = VideoSubsystemTransitionStopping;
    }
    reportStateChangeFailed(stream);
    // Runs on the stream's queue after the current block.
    (this->*stop)();
}

std::optional<std::string> GathryHubController::fetchPipelineText(const char* prefix, const nlohmann::json& args)
{
    tlog("%s Calling zvrnet.message.stream_get_pipeline", prefix);
    HubReply reply = callHubAndWait(wampClient(), hub::procedure::StreamGetPipeline, args, timeouts().hubReply);
    if (!reply.arrived) {
        tlog("%s SEMAPHORE WAIT TIMEOUT", prefix);
        return std::nullopt;
    }
    if (!reply.result.ok) {
        tlog("%s Error calling zvrnet.message.stream_get_pipeline", prefix);
        return std::nullopt;
    }
    std::string text = hub::firstArgument(reply.result.args).asText();
    if (text.empty()) {
        tlog("%s Empty pipeline", prefix);
        return std::nullopt;
    }
    return text;
}

void GathryHubController::releasePipeline(std::uint32_t stream)
{
    if (auto old = slot(stream).pipeline.exchange(nullptr)) {
        old->unwatchBus();
        old->disconnectSignals();
        old->setState(GST_STATE_NULL);
    }
}

namespace {

constexpr const char* kBuildFailure = "Unable to build pipeline";

}  // namespace

std::shared_ptr<BuiltPipeline> GathryHubController::buildPipeline(const char* prefix, const std::string& text,
                                                                  const std::string& hubIp, const char* failure)
{
    std::string error;
    std::shared_ptr<BuiltPipeline> built = BuiltPipeline::parse(text, hubIp, error);
    if (!built) tlog("%s %s: %s", prefix, failure ? failure : kBuildFailure, error.c_str());
    return built;
}

bool GathryHubController::attachOwnPart(const char* prefix, BuiltPipeline& built, const char* partName,
                                        const std::string& partText, const std::string& joint, const char* failure)
{
    std::string error;
    ElementRef part = makeOwnPart(partName, partText, error);
    if (!part) {
        tlog("%s %s: the engine's %s: %s", prefix, failure ? failure : kBuildFailure, partName, error.c_str());
        return false;
    }
    return attachOwnPart(prefix, built, part, joint, failure);
}

bool GathryHubController::attachOwnPart(const char* prefix, BuiltPipeline& built, const ElementRef& part,
                                        const std::string& joint, const char* failure)
{
    std::string error;
    if (built.attachOwnPart(part, joint, error)) return true;
    tlog("%s %s: %s", prefix, failure ? failure : kBuildFailure, error.c_str());
    return false;
}

void GathryHubController::addPlayingDetection(std::uint32_t stream, BuiltPipeline& built)
{
    slot(stream).firstBufferTime = 0;
    GstElement* watchdog = built.element(kWatchdogNames[stream]);
    if (!watchdog) return;
    setNumberProperty(watchdog, "timeout", 0);
    PadRef pad = PadRef::adopt(gst_element_get_static_pad(watchdog, "src"));
    if (!pad) return;
    auto* context = new PlayingProbeContext{this, stream, built.pipeline()};
    addPadProbe(pad.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                playingProbe, context, [](gpointer data) { delete static_cast<PlayingProbeContext*>(data); });
}

GstPadProbeReturn GathryHubController::playingProbe(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto* context = static_cast<PlayingProbeContext*>(data);
    GstClockTime running = runningTimeNow(context->pipeline);
    if (!GST_CLOCK_TIME_IS_VALID(running)) return GST_PAD_PROBE_OK;

    StreamSlot& stream = context->engine->slot(context->stream);
    std::uint64_t first = stream.firstBufferTime;
    if (first == 0) {
        stream.firstBufferTime = running;
        first = running;
    }
    if (running <= first || running - first <= 999999999) return GST_PAD_PROBE_OK;
    if (context->engine->streamSeenPlaying(context->stream, running - first)) return GST_PAD_PROBE_REMOVE;
    // Buffers that flowed before the play step (a live size change while ready) do not count: the
    // second of buffers starts again, and the probe stays for the play that follows.
    stream.firstBufferTime = 0;
    return GST_PAD_PROBE_OK;
}

namespace {

// Video in is already playing when its probe reports (its play step reports too); the other
// streams are reported only while they start to play.
bool reportsPlaying(std::uint32_t stream, std::uint32_t state, std::uint32_t transition)
{
    if (transition == VideoSubsystemTransitionToPlay) return true;
    return stream == VideoSubsystemVideoIn && state == VideoSubsystemStatePlaying &&
           transition == VideoSubsystemTransitionNone;
}

}  // namespace

bool GathryHubController::streamSeenPlaying(std::uint32_t stream, GstClockTime after)
{
    // A stream that is being stopped meanwhile is not reported as playing.
    if (!reportsPlaying(stream, slot(stream).state, slot(stream).transition)) return false;
    invalidateStartTimer(stream);
    std::shared_ptr<BuiltPipeline> built = slot(stream).pipeline.load();
    if (built) {
        // From now on, this long without a buffer is an error on the bus.
        setNumberProperty(built->element(kWatchdogNames[stream]), "timeout", timeouts().watchdogMs);
        if (stream == VideoSubsystemScreenOut) addEncoderProbe(*built);
    }
    {
        std::lock_guard lock(_stateChangeCondition);
        if (!reportsPlaying(stream, slot(stream).state, slot(stream).transition)) return false;
        slot(stream).state = VideoSubsystemStatePlaying;
        slot(stream).transition = VideoSubsystemTransitionNone;
    }
    if (stream == VideoSubsystemVideoIn) tlog("%s playing", kPlayPrefixes[stream]);
    else tlog("%s playing [after %lld ns]", kPlayPrefixes[stream], static_cast<long long>(after));
    reportStateChanged(stream, VideoSubsystemStatePlaying);
    return true;
}

bool GathryHubController::addEncryption(BuiltPipeline& built, const char* prefix)
{
    return addCryptProbes(built, prefix, CryptDirection::Encrypt);
}

bool GathryHubController::addDecryption(BuiltPipeline& built, const char* prefix)
{
    return addCryptProbes(built, prefix, CryptDirection::Decrypt);
}

bool GathryHubController::addCryptProbes(BuiltPipeline& built, const char* prefix, CryptDirection direction)
{
    const CryptAttachment attached = addCryptProbe(built.pipeline(), _cryptoKeys, direction);
    if (attached.safeUnder(*_cryptoKeys.snapshot())) return true;
    tlog("%s Unable to build pipeline: element %s is tagged for encryption without a pad to transform", prefix,
         attached.unprobeable.front().c_str());
    return false;
}

void GathryHubController::teardown(std::uint32_t stream)
{
    if (std::shared_ptr<BuiltPipeline> built = slot(stream).pipeline.load()) {
        setNumberProperty(built->element(kWatchdogNames[stream]), "timeout", 0);
        built->unwatchBus();
        built->disconnectSignals();
        built->setState(GST_STATE_NULL);
        // Only this pipeline: a newer one built meanwhile stays.
        slot(stream).pipeline.compare_exchange_strong(built, nullptr);
    }
    setStreamState(stream, VideoSubsystemStateStopped, VideoSubsystemTransitionNone);
    reportStateChanged(stream, VideoSubsystemStateStopped);
}

}  // namespace tessura::media
