// Video in (stream 1): the room's video and audio from the hub. The decoded picture goes to the
// preview surface (and, through the video link, to the camera host); the decoded audio to
// "audioappsink", whose samples the audio bridge takes. The hub's reply is built on the main queue.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "common/HubProtocol.h"
#include "discovery/NetworkHelper.h"
#include "media/ElementProperties.h"
#include "media/IncomingText.h"
#include "media/LocalAddress.h"
#include "media/SettingValues.h"
#include "media/VideoLink.h"
#include "platform/dispatch/StreamingHandOver.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

namespace tessura::media {

using json = nlohmann::json;

namespace {

constexpr std::uint32_t kVideoIn = VideoSubsystemVideoIn;
constexpr const char* kReady = "[GathryHubController readyVideoIn]";
constexpr const char* kPlay = "[GathryHubController playVideoIn]";
constexpr const char* kStop = "[GathryHubController stopVideoIn]";
constexpr const char* kWatchdog = "video_in_watchdog";
constexpr const char* kVolume = "volume";
constexpr const char* kAudioSink = "audioappsink";


}  // namespace

void GathryHubController::readyVideoIn() { async(kVideoIn, &GathryHubController::runReadyVideoIn); }
void GathryHubController::playVideoIn() { play(kVideoIn, PlayCause::Request); }
void GathryHubController::stopVideoIn() { async(kVideoIn, &GathryHubController::runStopVideoIn); }

void GathryHubController::setVideoInAudioSampleHandler(VideoInAudioSampleHandler handler)
{
    auto shared = handler ? std::make_shared<const VideoInAudioSampleHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(_videoInAudioLock);
    _videoInAudioSampleHandler = std::move(shared);
}

ElementRef GathryHubController::videoInAudioVolume()
{
    std::lock_guard lock(_videoInAudioLock);
    return _videoInAudioVolume;
}

// ---- ready ----------------------------------------------------------------------------------------

void GathryHubController::runReadyVideoIn()
{
    tlog("%s", kReady);
    const char* refusal = nullptr;
    std::uint64_t generation = 0;
    json settings;
    {
        std::lock_guard lock(_stateChangeCondition);
        StreamSlot& s = slot(kVideoIn);
        if (s.state != VideoSubsystemStateStopped) refusal = "[GathryHubController readyVideoIn] already in ready state";
        else if (s.transition != VideoSubsystemTransitionNone)
            refusal = "[GathryHubController readyVideoIn] already in transition";
        else if (!s.settings.is_object()) refusal = "[GathryHubController readyVideoIn] nil settings";
        else {
            s.transition = VideoSubsystemTransitionToReady;
            generation = ++_videoInGeneration;
            settings = s.settings;
        }
    }
    if (refusal) {
        refuse(kVideoIn, refusal);
        return;
    }
    armStartTimer(kVideoIn, &GathryHubController::videoInPipelineStartTimeOutHandler);

    const std::string hubIp = textValue(settingValue(settings, settings::HubIp));
    const char* codec = incomingCodecWord(static_cast<CodecType>(intValue(settingValue(settings, settings::CodecType))));
    tlog("%s Calling zvrnet.message.stream_get_pipeline", kReady);
    json args = hub::streamGetPipeline(localAddress(hubIp), hub::stream::VideoIn, codec);
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    auto completion = [weak, generation](const wamp::CallResult& result) {
        if (auto self = weak.lock()) self->videoInPipelineReply(generation, result);
    };
    // Not waited for: the start timer bounds the reply.
    if (wamp::WampClientPtr wamp = wampClient()) {
        wamp->call(hub::procedure::StreamGetPipeline, args, completion);
    } else {
        wamp::CallResult failed;
        failed.error = wamp::kErrorNotConnected;
        dispatch::mainQueue().async([completion, failed] { completion(failed); });
    }
}

void GathryHubController::videoInPipelineReply(std::uint64_t generation, const wamp::CallResult& result)
{
    auto current = [&] {
        std::lock_guard lock(_stateChangeCondition);
        return _videoInGeneration == generation && slot(kVideoIn).transition == VideoSubsystemTransitionToReady;
    };
    // A reply to a start that was stopped (or started again) since must not bring the stream back.
    if (!current()) {
        tlog("%s Dropping the pipeline of an earlier start", kReady);
        return;
    }
    if (!result.ok) {
        tlog("%s Error calling zvrnet.message.stream_get_pipeline", kReady);
        failVideoInStep(generation);
        return;
    }
    std::string hubText = hub::firstArgument(result.args).asText();
    if (hubText.empty()) {
        tlog("%s Empty pipeline", kReady);
        failVideoInStep(generation);
        return;
    }
    json settings = settingsOf(kVideoIn);
    const std::string hubIp = textValue(settingValue(settings, settings::HubIp));
    // The address goes into the text: it must be an address and nothing more.
    if (hubText.find(hub::value::HubIpPlaceholder) != std::string::npos && !NetworkHelper::isValidIpAddress(hubIp)) {
        tlog("%s Unable to build pipeline: the hub address is not an IP address", kReady);
        failVideoInStep(generation);
        return;
    }
    VideoInText completed = completeVideoInPipeline(hubText, hubIp);
    if (completed.videoTail) _videoInSize = static_cast<SizeType>(intValue(settingValue(settings, settings::SizeType)));

    releasePipeline(kVideoIn);
    std::shared_ptr<BuiltPipeline> built = buildPipeline(kReady, completed.text, hubIp);
    // The video link to the camera host adds its branch behind the tee, beside the preview.
    if (!built ||
        (completed.videoTail &&
         !attachOwnPart(kReady, *built, kVideoInVideoTailName,
                        std::string(kVideoInVideoTail) + " " + kVideoLinkBranch, kVideoInVideoJoint)) ||
        (completed.audioTail &&
         !attachOwnPart(kReady, *built, kVideoInAudioTailName, kVideoInAudioTail, kVideoInAudioJoint))) {
        failVideoInStep(generation);
        return;
    }
    if (!addDecryption(*built, kReady)) {
        failVideoInStep(generation);
        return;
    }
    // With or without the engine's tail: the hub's text decodes the pictures either way.
    addPictureBound(kVideoIn, built);
    if (completed.videoTail) {
        addPlayingDetection(kVideoIn, *built);
        addSizeReport(kVideoIn, *built);
        addVideoLinkScaling(*built);
        addVideoLinkIdleDrop(*built);
        attachOverlay(*built, settingValue(settings, settings::VideoInView));
    }
    if (completed.audioTail) addVideoInAudioSink(*built);
    built->watchBus(&GathryHubController::pipeline_on_bus_message, this);

    {
        std::lock_guard lock(_stateChangeCondition);
        // A stop may have come on the stream's queue while this was being built.
        if (_videoInGeneration != generation || slot(kVideoIn).transition != VideoSubsystemTransitionToReady) {
            tlog("%s Dropping the pipeline of an earlier start", kReady);
            built->unwatchBus();
            built->setState(GST_STATE_NULL);
            return;
        }
        slot(kVideoIn).pipeline.store(built);
        {
            std::lock_guard audioLock(_videoInAudioLock);
            _videoInAudioVolume = completed.audioTail ? ElementRef::retain(built->element(kVolume)) : ElementRef();
        }
        slot(kVideoIn).state = VideoSubsystemStateReady;
        slot(kVideoIn).transition = VideoSubsystemTransitionNone;
    }
    reportStateChanged(kVideoIn, VideoSubsystemStateReady);
}

void GathryHubController::failVideoInStep(std::uint64_t generation)
{
    {
        std::lock_guard lock(_stateChangeCondition);
        if (_videoInGeneration != generation) return;
        slot(kVideoIn).transition = VideoSubsystemTransitionStopping;
    }
    reportStateChangeFailed(kVideoIn);
    stopVideoIn();
}

void GathryHubController::addVideoInAudioSink(BuiltPipeline& built)
{
    GstElement* sink = built.element(kAudioSink);
    if (!sink || !GST_IS_APP_SINK(sink)) return;
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = [](GstAppSink*, gpointer) { tlog("[GathryHubController video_in_audio_eos_callback]"); };
    callbacks.new_preroll = [](GstAppSink* appSink, gpointer) -> GstFlowReturn {
        GstSample* sample = gst_app_sink_pull_preroll(appSink);
        if (!sample) return GST_FLOW_ERROR;
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    callbacks.new_sample = &GathryHubController::video_in_audio_sample_callback;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
}

GstFlowReturn GathryHubController::video_in_audio_sample_callback(GstAppSink* sink, gpointer userData)
{
    const dispatch::StreamingCallbackScope done{sink};
    auto* self = static_cast<GathryHubController*>(userData);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_ERROR;
    if (self->_audioBridge->isListening(AudioBridge::AudioIn)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            tlog("[GathryHubController video_in_audio_sample_callback] Error mapping sample's memory");
            gst_sample_unref(sample);
            return GST_FLOW_ERROR;
        }
        self->_audioBridge->writeAudioIn(std::span<const std::uint8_t>(map.data, map.size));
        gst_buffer_unmap(buffer, &map);
    }
    std::shared_ptr<const VideoInAudioSampleHandler> handler;
    {
        std::lock_guard lock(self->_videoInAudioLock);
        handler = self->_videoInAudioSampleHandler;
    }
    // Nobody listening: the sample is dropped.
    if (handler) (*handler)(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// ---- play -----------------------------------------------------------------------------------------

void GathryHubController::runPlayVideoIn(PlayCause cause)
{
    tlog("%s", kPlay);
    // The request is chosen by a state read without the lock: a stop may have come first. A
    // stopped video in is refused before it takes a transition that would refuse its next start.
    if (!enterPlay(kVideoIn, cause, [](std::uint32_t state, std::uint32_t transition) {
            return state == VideoSubsystemStatePlaying ? "[GathryHubController playVideoIn] already in play state"
                   : state == VideoSubsystemStateStopped ? "[GathryHubController playVideoIn] not in ready state"
                   : transition != VideoSubsystemTransitionNone ? "[GathryHubController playVideoIn] already in transition"
                                                                : nullptr;
        }))
        return;
    startListeningAudioIn();
    startListeningAudioControl();
    std::shared_ptr<BuiltPipeline> built = slot(kVideoIn).pipeline.load();
    if (built) addFrameMarkerProbe(*built);
    if (!built) {
        // The transition stays until the next stop.
        refuse(kVideoIn, "[GathryHubController playVideoIn] Invalid pipeline");
        return;
    }
    built->setState(GST_STATE_PLAYING);
    tlog("%s Video is starting", kPlay);
    built->setStateAndWait(GST_STATE_PLAYING, timeouts().pipelineStateChange);
    startVideoLink(built);
    {
        std::lock_guard lock(_stateChangeCondition);
        // A stop that came meanwhile (the start timer's, from the main queue) stands.
        if (slot(kVideoIn).transition != VideoSubsystemTransitionToPlay) return;
        slot(kVideoIn).state = VideoSubsystemStatePlaying;
        slot(kVideoIn).transition = VideoSubsystemTransitionNone;
    }
    tlog("%s playing", kPlay);
    invalidateStartTimer(kVideoIn);
    reportStateChanged(kVideoIn, VideoSubsystemStatePlaying);
}

// ---- stop -----------------------------------------------------------------------------------------

void GathryHubController::runStopVideoIn()
{
    tlog("%s", kStop);
    stopListeningAudioIn();
    if (getState(VideoSubsystemAudioOut) == VideoSubsystemStateStopped) stopListeningAudioControl();
    std::shared_ptr<BuiltPipeline> built;
    {
        std::lock_guard lock(_stateChangeCondition);
        slot(kVideoIn).transition = VideoSubsystemTransitionStopping;
        // A pipeline reply still on its way belongs to a start that is over now.
        ++_videoInGeneration;
        built = slot(kVideoIn).pipeline.load();
    }
    auto self = shared_from_this();
    dispatch::mainQueue().async([self, built] { self->teardownVideoIn(built); });
    setStreamState(kVideoIn, VideoSubsystemStateStopped, VideoSubsystemTransitionNone);
    reportStateChanged(kVideoIn, VideoSubsystemStateStopped);
    invalidateStartTimer(kVideoIn);
}

void GathryHubController::teardownVideoIn(const std::shared_ptr<BuiltPipeline>& built)
{
    if (!built) return;
    // No reader connects any more; those connected lose the link when the sink stops.
    stopVideoLink(built.get());
    if (built->currentState() > GST_STATE_PAUSED)
        built->setStateAndWait(GST_STATE_PAUSED, timeouts().pipelineStateChange);
    setNumberProperty(built->element(kWatchdog), "timeout", 0);
    built->unwatchBus();
    built->disconnectSignals();
    // Only this stream's pipeline, and its picture only while no newer pipeline shows one.
    std::shared_ptr<BuiltPipeline> expected = built;
    bool ours = slot(kVideoIn).pipeline.compare_exchange_strong(expected, nullptr) || !expected;
    // A play that was opening the socket while the teardown began has set it up by now.
    stopVideoLink(built.get());
    if (ours && hasOverlay(*built)) clearViewSurface(settingValue(settingsOf(kVideoIn), settings::VideoInView));
    {
        std::lock_guard lock(_videoInAudioLock);
        if (_videoInAudioVolume && _videoInAudioVolume.get() == built->element(kVolume)) _videoInAudioVolume.reset();
    }
    built->setState(GST_STATE_NULL);
}

void GathryHubController::videoInPipelineStartTimeOutHandler()
{
    tlog("[GathryHubController videoInPipelineStartTimeOutHandler:]");
    stopVideoIn();
    reportFailed(kVideoIn);
}

// ---- live view change -------------------------------------------------------------------------------

void GathryHubController::changeVideoInView(const json& view)
{
    {
        std::lock_guard lock(_stateChangeCondition);
        // Before the first start request there is nothing to change: the change is lost.
        if (!slot(kVideoIn).settings.is_object()) return;
    }
    auto self = shared_from_this();
    slot(kVideoIn).queue->async([self, view] {
        {
            std::lock_guard lock(self->_stateChangeCondition);
            json& stored = self->slot(kVideoIn).settings;
            if (!stored.is_object()) return;
            stored[settings::VideoInView] = view;
        }
        // A reference of our own: a teardown meanwhile cannot release the sink under us.
        if (std::shared_ptr<BuiltPipeline> built = self->slot(kVideoIn).pipeline.load()) attachOverlay(*built, view);
    });
}

}  // namespace tessura::media
