// The engine's core: creation, the lent hub session and its two topics, request dispatch, queries,
// live setting changes, the presenter flags and the delegate.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "common/HubProtocol.h"
#include "media/CriptoHelper.h"
#include "media/GStreamerRuntime.h"
#include "media/HubCall.h"
#include "media/SettingValues.h"
#include "media/StreamNames.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

namespace tessura::media {

using json = nlohmann::json;

namespace {

// The "presenters" entry whose "id" is the given session id (ids may come as text or number).
const json* presenterWithId(const json& presenters, const std::string& id)
{
    for (const auto& entry : presenters) {
        if (!entry.is_object()) continue;
        const json& entryId = hub::Reading(entry)["id"].value();
        std::string text = entryId.is_string() ? entryId.get<std::string>()
                           : entryId.is_number() ? entryId.dump()
                                                 : std::string();
        if (!text.empty() && text == id) return &entry;
    }
    return nullptr;
}

}  // namespace

// ---- creation -----------------------------------------------------------------------------------

std::shared_ptr<GathryHubController> GathryHubController::shared()
{
    static std::mutex classLock;
    // Never destroyed: streams, queues and the GLib loop live as long as the process.
    static auto* engine = new std::shared_ptr<GathryHubController>();
    std::lock_guard lock(classLock);
    if (!*engine) *engine = make();
    return *engine;
}

std::shared_ptr<GathryHubController> GathryHubController::make()
{
    std::shared_ptr<GathryHubController> engine(new GathryHubController());
    engine->_init();
    return engine;
}

GathryHubController::GathryHubController() = default;

bool GathryHubController::waitForQueuedWork(double seconds)
{
    // Each queue is serial: once a block put on it now has run, so has everything before it.
    auto group = std::make_shared<dispatch::Group>();
    for (StreamSlot& s : _streams) {
        if (!s.queue) continue;
        group->enter();
        s.queue->async([group] { group->leave(); });
    }
    return group->wait(seconds);
}

void GathryHubController::_init()
{
    for (std::uint32_t i = 0; i < kVideoSubsystemCount; ++i) _streams[i].queue = dispatch::makeSerialQueue(kQueueNames[i]);
    _screenOutLayout.store(std::make_shared<const ScreenOutLayout>());
    _audioBridge = std::make_unique<AudioBridge>(static_cast<AudioBridgeTarget&>(*this));
    // The result is not looked at: a slow start hands the engine out anyway.
    initGStreamer(timeouts().engineStart);
}

GathryHubController::~GathryHubController()
{
    // Only engines made for tests end; nothing may call back into this object afterwards.
    // The listeners first: they push into the streams.
    _audioBridge->end();
    cancelScreenOutPauseTimer();
    for (std::uint32_t i = 0; i < kVideoSubsystemCount; ++i) invalidateStartTimer(i);
    {
        std::lock_guard lock(_pointerMonitorLock);
        _osdMouseMonitor.reset();
    }
    stopScreenOutCapture(CaptureRelease::Always);
    releaseCameraOutCapture();
    {
        std::lock_guard lock(_cameraOutAppSrcLock);
        _cameraOutAppSrc.reset();
    }
    for (auto& stream : _streams) {
        if (auto built = stream.pipeline.exchange(nullptr)) {
            built->unwatchBus();
            built->setState(GST_STATE_NULL);
        }
    }
    // The last reference may go with a block of one of the stream queues, so this may run on that
    // queue's thread: a queue must not be ended from its own thread, so they end elsewhere.
    std::vector<std::shared_ptr<dispatch::Queue>> queues;
    for (auto& stream : _streams) queues.push_back(std::move(stream.queue));
    dispatch::globalQueue().async([queues = std::move(queues)] {});
}

// ---- delegate -----------------------------------------------------------------------------------

namespace {
// The delegate calls in flight on this thread, innermost first (one may lead to another, or to
// setDelegate), each with its engine.
struct DelegateCall {
    const void* engine;
    const DelegateCall* outer;
};
thread_local const DelegateCall* t_delegateCalls = nullptr;
}  // namespace

void GathryHubController::setDelegate(GathryHubControllerDelegate* delegate)
{
    _delegate = delegate;
    // The calls that took the one before are waited for, but those of this very thread, which
    // cannot end before this does.
    int here = 0;
    for (const DelegateCall* call = t_delegateCalls; call; call = call->outer) here += call->engine == this;
    std::unique_lock lock(_delegateCallsLock);
    _delegateCallsDone.wait(lock, [&] { return _delegateCalls == here; });
}

void GathryHubController::callDelegate(const std::function<void(GathryHubControllerDelegate&)>& call)
{
    struct InFlight {
        GathryHubController& engine;
        DelegateCall frame;
        explicit InFlight(GathryHubController& e) : engine(e), frame{&e, t_delegateCalls}
        {
            std::lock_guard lock(engine._delegateCallsLock);
            ++engine._delegateCalls;
            t_delegateCalls = &frame;
        }
        ~InFlight()
        {
            std::lock_guard lock(engine._delegateCallsLock);
            t_delegateCalls = frame.outer;
            --engine._delegateCalls;
            engine._delegateCallsDone.notify_all();
        }
    } inFlight(*this);
    if (auto* delegate = _delegate.load()) call(*delegate);
}

void GathryHubController::reportStateChanged(std::uint32_t stream, std::uint32_t state)
{
    callDelegate([&](GathryHubControllerDelegate& d) { d.multicamControllerVideoSubsystem(stream, state, nullptr); });
}

void GathryHubController::reportStateChangeFailed(std::uint32_t stream)
{
    callDelegate([&](GathryHubControllerDelegate& d) { d.multicamControllerVideoSubsystemStateChangeFailed(stream); });
}

void GathryHubController::reportFailed(std::uint32_t stream)
{
    callDelegate([&](GathryHubControllerDelegate& d) { d.multicamControllerVideoSubsystemFailed(stream); });
}

void GathryHubController::refuse(std::uint32_t stream, const char* line)
{
    tlogText(line);
    reportStateChangeFailed(stream);
}

bool GathryHubController::enterTransition(std::uint32_t stream, std::uint32_t transition, Refusal refusal,
                                          std::uint32_t* previousState)
{
    const char* line;
    {
        std::lock_guard lock(_stateChangeCondition);
        StreamSlot& s = slot(stream);
        if (previousState) *previousState = s.state;
        line = refusal(s.state, s.transition);
        if (!line) s.transition = transition;
    }
    if (line) refuse(stream, line);
    return !line;
}

bool GathryHubController::enterPlay(std::uint32_t stream, PlayCause cause, Refusal refusal, std::uint32_t* previousState)
{
    if (cause == PlayCause::Request) return enterTransition(stream, VideoSubsystemTransitionToPlay, refusal, previousState);
    std::uint32_t state, transition;
    bool waiting;
    {
        std::lock_guard lock(_stateChangeCondition);
        StreamSlot& s = slot(stream);
        state = s.state;
        transition = s.transition;
        if (previousState) *previousState = state;
        waiting = (state == VideoSubsystemStateReady || state == VideoSubsystemStatePaused) &&
                  transition == VideoSubsystemTransitionNone;
        if (waiting) s.transition = VideoSubsystemTransitionToPlay;
    }
    if (!waiting)
        tlog("%s Nothing waits to be played (state %u, transition %u): ignored", kPlayPrefixes[stream], state, transition);
    return waiting;
}

void GathryHubController::play(std::uint32_t stream, PlayCause cause)
{
    static constexpr void (GathryHubController::*steps[kVideoSubsystemCount])(PlayCause) = {
        &GathryHubController::runPlayCameraOut, &GathryHubController::runPlayVideoIn,
        &GathryHubController::runPlayScreenOut, &GathryHubController::runPlayScreenIn,
        &GathryHubController::runPlayAudioOut};
    // The block keeps the engine alive until it has run.
    auto self = shared_from_this();
    slot(stream).queue->async([self, step = steps[stream], cause] { ((*self).*step)(cause); });
}

// ---- the lent session -----------------------------------------------------------------------------

wamp::WampClientPtr GathryHubController::wampClient()
{
    std::lock_guard lock(_wampLock);
    return _wamp;
}

bool GathryHubController::sessionConnected()
{
    wamp::WampClientPtr wamp = wampClient();
    return wamp && wamp->isConnected();
}

void GathryHubController::setWamp(const wamp::WampClientPtr& wamp)
{
    if (!wamp || !wamp->isConnected()) {
        tlog("[GathryHubController setWamp] Wamp is not connected");
        return;
    }
    {
        std::lock_guard lock(_wampLock);
        _wamp = wamp;
    }
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    wamp->subscribe(
        hub::topic::PipelineReady,
        [weak](const wamp::Event& event) {
            if (auto self = weak.lock()) self->handlePipelineReady(event);
        },
        [](bool, const std::string&) {});
    wamp->subscribe(
        hub::topic::StatusChanged,
        [weak](const wamp::Event& event) {
            if (auto self = weak.lock()) self->handleStatusChanged(event);
        },
        [](bool, const std::string&) {});
    FLAG_presenterStreamAvailable = false;
    FLAG_audioOn = false;
    // A new session: its streams send nothing tagged for encryption until its status tells
    // whether to cipher, and that status is asked for now rather than awaited.
    _cryptoKeys.forget();
    wamp->call(hub::procedure::GetStatus, json::array(), [weak](const wamp::CallResult& result) {
        auto self = weak.lock();
        if (!self || !result.ok) return;
        self->applyStreamKeys(hub::firstArgument(result.args).value());
    });
}

void GathryHubController::applyStreamKeys(const json& status)
{
    // Probes read the pair at every buffer: running streams follow the change at once. Only a
    // status that names the pair changes it, and only one that names it empty turns encryption off.
    const hub::StreamKeysInStatus keys = hub::readStreamKeys(status);
    if (keys.kind == hub::StreamKeysInStatus::Kind::Malformed)
        tlog("[GathryHubController applyStreamKeys] The stream keys are not text: tagged payload is held back");
    const std::shared_ptr<const StreamKeys> before = _cryptoKeys.snapshot();
    _cryptoKeys.apply(keys);
    // A key the cipher cannot take holds back every tagged buffer while the streams play on, so
    // the hub receives nothing: said once for each such key the hub names, by its length alone.
    const std::shared_ptr<const StreamKeys> after = _cryptoKeys.snapshot();
    const bool newKey = before->state() != StreamKeys::State::InForce || before->key != after->key;
    if (after->state() == StreamKeys::State::InForce && newKey && !CriptoHelper::isUsableKeyLength(after->key.size()))
        tlog("[GathryHubController applyStreamKeys] The stream key has %zu characters, the cipher takes 16, 24 or 32: "
             "tagged payload is held back",
             after->key.size());
}

void GathryHubController::handlePipelineReady(const wamp::Event& event)
{
    const std::string stream = hub::firstArgument(event.args).asString();
    // The hub names the stream it is now ready to receive, from its own side. It may come late,
    // after the stream was stopped, or for a stream never asked for: it only offers the play.
    if (stream == hub::stream::VideoIn) play(VideoSubsystemCameraOut, PlayCause::Offer);
    else if (stream == hub::stream::ScreenIn) play(VideoSubsystemScreenOut, PlayCause::Offer);
    else if (stream == hub::stream::AudioIn) play(VideoSubsystemAudioOut, PlayCause::Offer);
}

void GathryHubController::applyPresenterFlags(const json& status, bool firstEntryGivesPaused)
{
    const json& presenters = hub::Reading(status)["presenters"].value();
    if (!presenters.is_array() || presenters.empty()) {
        FLAG_presenterStreamAvailable = false;
        FLAG_presenterPaused = false;
        return;
    }
    std::string shown = textValue(settingValue(settingsOf(VideoSubsystemScreenIn), settings::ScreenInSessionId));
    if (const json* entry = presenterWithId(presenters, shown)) {
        FLAG_presenterStreamAvailable = hub::Reading(*entry)["streamAvailable"].asFlag();
        FLAG_presenterPaused = hub::Reading(*entry)["paused"].asFlag();
        return;
    }
    const hub::Reading first(presenters.front());
    FLAG_presenterStreamAvailable = first["streamAvailable"].asFlag();
    if (firstEntryGivesPaused) FLAG_presenterPaused = first["paused"].asFlag();
}

void GathryHubController::handleStatusChanged(const wamp::Event& event)
{
    const hub::Reading first = hub::firstArgument(event.args);
    if (!first.value().is_object()) return;
    applyPresenterFlags(first.value(), false);
    FLAG_audioOn = first["audioOn"].asFlag();
    applyStreamKeys(first.value());

    bool playScreenInNow;
    {
        std::lock_guard lock(_stateChangeCondition);
        playScreenInNow = slot(VideoSubsystemScreenIn).state == VideoSubsystemStateReady &&
                          FLAG_presenterStreamAvailable && !FLAG_presenterPaused;
    }
    if (playScreenInNow) {
        tlog("[GathryHubController setWamp] Status changed: call playScreenIn");
        tlog("%s", kPlayPrefixes[VideoSubsystemScreenIn]);
        // A stop may come first on the stream's queue.
        play(VideoSubsystemScreenIn, PlayCause::Offer);
    }
}

void GathryHubController::updatePresenterFlags()
{
    wamp::WampClientPtr wamp = wampClient();
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    auto apply = [weak](const wamp::CallResult& result) {
        auto self = weak.lock();
        if (!self || !result.ok) return;
        const json& status = hub::firstArgument(result.args).value();
        self->applyStreamKeys(status);
        if (!status.is_object() || status.empty()) {
            self->FLAG_presenterStreamAvailable = false;
            self->FLAG_presenterPaused = false;
            self->FLAG_audioOn = false;
            return;
        }
        self->applyPresenterFlags(status, true);
        self->FLAG_audioOn = hub::Reading(status)["audioOn"].asFlag();
    };
    // Replies come on the main queue: only other threads may wait for them.
    if (dispatch::isMainThread()) {
        if (wamp) wamp->call(hub::procedure::GetStatus, json::array(), apply);
        return;
    }
    HubReply reply = callHubAndWait(wamp, hub::procedure::GetStatus, json::array(), timeouts().hubReply);
    if (!reply.arrived) {
        tlog("[GathryHubController updateFlags] SEMAPHORE WAIT TIMEOUT");
        return;
    }
    apply(reply.result);
}

// ---- requests and queries -------------------------------------------------------------------------

json GathryHubController::settingsOf(std::uint32_t stream)
{
    std::lock_guard lock(_stateChangeCondition);
    return slot(stream).settings;
}

void GathryHubController::setStreamState(std::uint32_t stream, std::uint32_t state, std::uint32_t transition)
{
    std::lock_guard lock(_stateChangeCondition);
    slot(stream).state = state;
    slot(stream).transition = transition;
}

void GathryHubController::async(std::uint32_t stream, void (GathryHubController::*step)())
{
    // The block keeps the engine alive until it has run.
    auto self = shared_from_this();
    slot(stream).queue->async([self, step] { ((*self).*step)(); });
}

void GathryHubController::setState(std::uint32_t state, std::uint32_t videoSubsystem,
                                   const std::optional<json>& settings)
{
    if (videoSubsystem >= kVideoSubsystemCount) return;
    if (settings && !settings->is_null()) {
        std::lock_guard lock(_stateChangeCondition);
        slot(videoSubsystem).settings = *settings;
    }
    // The choice reads the state without the lock: the step itself checks again under it.
    const bool stopped = slot(videoSubsystem).state == VideoSubsystemStateStopped;
    switch (state) {
    case VideoSubsystemStatePlaying:
        switch (videoSubsystem) {
        case VideoSubsystemCameraOut: readyCameraOut(); break;
        case VideoSubsystemVideoIn:
            if (slot(videoSubsystem).state == VideoSubsystemStateReady) playVideoIn();
            else readyVideoIn();
            break;
        case VideoSubsystemScreenOut: stopped ? readyScreenOut() : playScreenOut(); break;
        case VideoSubsystemScreenIn: stopped ? readyScreenIn() : playScreenIn(); break;
        case VideoSubsystemAudioOut: stopped ? readyAudioOut() : playAudioOut(); break;
        }
        break;
    case VideoSubsystemStatePaused:
        if (videoSubsystem == VideoSubsystemScreenOut) pauseScreenOut();
        else if (videoSubsystem == VideoSubsystemScreenIn) pauseScreenIn();
        break;
    case VideoSubsystemStateStopped:
        switch (videoSubsystem) {
        case VideoSubsystemCameraOut: stopCameraOut(); break;
        case VideoSubsystemVideoIn: stopVideoIn(); break;
        case VideoSubsystemScreenOut: stopScreenOut(); break;
        case VideoSubsystemScreenIn: stopScreenIn(); break;
        case VideoSubsystemAudioOut: stopAudioOut(); break;
        }
        break;
    default: break;
    }
}

std::uint32_t GathryHubController::getState(std::uint32_t videoSubsystem)
{
    if (videoSubsystem >= kVideoSubsystemCount) return 0;
    std::lock_guard lock(_stateChangeCondition);
    return slot(videoSubsystem).state;
}

std::uint32_t GathryHubController::getTransitionStateForVideoSubsystem(std::uint32_t videoSubsystem)
{
    if (videoSubsystem >= kVideoSubsystemCount) return 0;
    return slot(videoSubsystem).transition;
}

ElementRef GathryHubController::pipelineOf(std::uint32_t videoSubsystem)
{
    if (videoSubsystem >= kVideoSubsystemCount) return {};
    std::shared_ptr<BuiltPipeline> built = slot(videoSubsystem).pipeline.load();
    return built ? ElementRef::retain(built->pipeline()) : ElementRef();
}

void GathryHubController::changeSetting(const std::string& key, std::uint32_t videoSubsystem, const json& value)
{
    if (videoSubsystem == VideoSubsystemVideoIn) {
        if (key == settings::VideoInView) changeVideoInView(value);
        return;
    }
    if (videoSubsystem != VideoSubsystemScreenOut) return;
    static const char* const kLiveKeys[] = {settings::ScreenOutShowPointer, settings::ScreenOutPointerType,
                                            settings::ScreenOutName, settings::SizeType};
    const char* matched = nullptr;
    for (const char* live : kLiveKeys)
        if (key == live) matched = live;
    if (!matched) return;
    {
        std::lock_guard lock(_stateChangeCondition);
        json& stored = slot(VideoSubsystemScreenOut).settings;
        // Before the first start request there is nothing to change: the change is lost.
        if (!stored.is_object()) return;
        if (value.is_null()) stored.erase(key);
        else stored[key] = value;
    }
    if (matched == settings::ScreenOutShowPointer || matched == settings::ScreenOutPointerType) {
        updatePointerMonitors();
    } else if (matched == settings::ScreenOutName) {
        setPresenterInfoName();
        updatePresenterInfo();
    } else {
        updateScreenOutSize();
    }
}

}  // namespace tessura::media
