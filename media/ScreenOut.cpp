// Screen out (stream 2): one display of the desktop, with the presenter overlays drawn on it, sent
// to the hub through the encoder and transport of the hub's pipeline text.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "common/HubProtocol.h"
#include "discovery/NetworkHelper.h"
#include "media/ElementProperties.h"
#include "media/GStreamerRuntime.h"
#include "media/HubCall.h"
#include "media/LocalAddress.h"
#include "media/PipelineText.h"
#include "media/SettingValues.h"
#include "media/StreamNames.h"
#include "media/StreamingThreads.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"

#include <gst/app/gstappsrc.h>

#include <set>

namespace tessura::media {

using json = nlohmann::json;

namespace {

constexpr std::uint32_t kScreenOut = VideoSubsystemScreenOut;
constexpr const char* kReady = "[GathryHubController readyScreenOut]";
constexpr const char* kPlay = "[GathryHubController playScreenOut]";
constexpr const char* kPause = "[GathryHubController pauseScreenOut]";
constexpr const char* kStop = "[GathryHubController stopScreenOut]";
constexpr const char* kPush = "[GathryHubController captureOutput:didOutputSampleBuffer:fromConnection:]";

// The elements of the hub's text that the engine uses: its encoder, named through "[BITRATE]", and
// the entry of its sound. Taken at the top level only, where the engine's own elements meet the
// text: a name deeper in a bin is the hub's business.
const std::vector<std::string> kScreenOutTextElements = {kScreenOutEncoderName, "AUDIOSINKELEM"};

// The picture overlays, in the order the picture passes them between the border and the label.
const char* const kScreenOutOverlays[] = {"osd_pause", "osd_arrow", "osd_small_arrow", "osd_name_background",
                                          "osd_logo"};

// Kept under names no parsed element can have.
constexpr const char* kAudioSource = "#audio_source";
constexpr const char* kAudioVolume = "#audio_volume";
// The silent branch, a part of the engine's own, and its elements.
constexpr const char* kSilenceBranchName = "screen_out_silence_branch";
constexpr const char* kSilenceSource = "screen_out_silence";
constexpr const char* kSilenceVolume = "screen_out_silence_volume";


void setCaps(GstElement* element, GstCaps* caps)
{
    if (element) g_object_set(element, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void setLiveSourceProperties(GstElement* source)
{
    setBoolProperty(source, "is-live", true);
    setBoolProperty(source, "block", false);
    setNumberProperty(source, "format", GST_FORMAT_TIME);
    setNumberProperty(source, "stream-type", 0);
}

struct EncoderSettings {
    long bitrate;
    int keyframeInterval;
};

GstPadProbeReturn encoderProbe(GstPad* pad, GstPadProbeInfo*, gpointer data)
{
    const auto* settings = static_cast<const EncoderSettings*>(data);
    if (GstElement* encoder = GST_ELEMENT(gst_pad_get_parent(pad))) {
        // Only what this encoder has: the hub chooses the encoder.
        setNumberProperty(encoder, "quality", 0.1);
        setNumberProperty(encoder, "bitrate", static_cast<double>(settings->bitrate));
        setNumberProperty(encoder, "max-keyframe-interval", settings->keyframeInterval);
        gst_object_unref(encoder);
    }
    return GST_PAD_PROBE_REMOVE;
}

}  // namespace

void GathryHubController::readyScreenOut() { async(kScreenOut, &GathryHubController::runReadyScreenOut); }
void GathryHubController::playScreenOut() { play(kScreenOut, PlayCause::Request); }
void GathryHubController::pauseScreenOut() { async(kScreenOut, &GathryHubController::runPauseScreenOut); }
void GathryHubController::stopScreenOut() { async(kScreenOut, &GathryHubController::runStopScreenOut); }

// ---- ready ----------------------------------------------------------------------------------------

void GathryHubController::runReadyScreenOut()
{
    tlog("%s", kReady);
    // Before the checks: also a refused request starts them.
    startListeningAudioOut();
    startListeningAudioControl();
    if (!enterTransition(kScreenOut, VideoSubsystemTransitionToReady, [](std::uint32_t state, std::uint32_t transition) {
            return state != VideoSubsystemStateStopped ? "[GathryHubController readyScreenOut] Already in ready state"
                   : transition != VideoSubsystemTransitionNone ? "[GathryHubController readyScreenOut] Already in transition"
                                                                : nullptr;
        }))
        return;
    armStartTimer(kScreenOut, &GathryHubController::screenOutPipelineStartTimeOutHandler);

    setScreenDimensions();
    setPresenterInfoName();

    json settings = settingsOf(kScreenOut);
    int framerate = static_cast<int>(intValue(settingValue(settings, settings::Framerate)));
    double multiplier = rateMultiplier(boolValue(settingValue(settings, settings::ScreenOutForceHighFramerate)));
    tlog("[GathryHubController readyScreenOut] Multiplier: %f", multiplier);

    if (!prepareScreenOutCapture(settings, multiplier)) {
        tlog("[GathryHubController readyScreenOut] Input device not available");
        failStep(kScreenOut, &GathryHubController::stopScreenOut);
        return;
    }

    std::shared_ptr<BuiltPipeline> built = buildScreenOutPipeline(settings, framerate, multiplier);
    if (!built) {
        failStep(kScreenOut, &GathryHubController::stopScreenOut);
        return;
    }
    slot(kScreenOut).pipeline.store(built);

    setStreamState(kScreenOut, VideoSubsystemStateReady, VideoSubsystemTransitionNone);
    reportStateChanged(kScreenOut, VideoSubsystemStateReady);

    // The hub answers by publishing "zvrnet.broadcast.pipeline_ready" ["SCREENIN"], which plays us.
    tlog("[GathryHubController readyScreenOut] Calling zvrnet.message.stream_start");
    HubReply reply = callHubAndWait(wampClient(), hub::procedure::StreamStart, hub::word(hub::stream::ScreenIn),
                                    timeouts().hubReply);
    if (!reply.arrived) {
        tlog("[GathryHubController readyScreenOut] SEMAPHORE WAIT TIMEOUT");
        failStep(kScreenOut, &GathryHubController::stopScreenOut);
    } else if (!reply.result.ok) {
        tlog("[GathryHubController readyScreenOut] Error starting video on the hub");
        failStep(kScreenOut, &GathryHubController::stopScreenOut);
    }
}

std::shared_ptr<BuiltPipeline> GathryHubController::buildScreenOutPipeline(const json& settings, int framerate,
                                                                          double multiplier)
{
    std::string hubIp = textValue(settingValue(settings, settings::HubIp));
    std::optional<std::string> hubText =
        fetchPipelineText(kReady, hub::streamGetPipeline(localAddress(hubIp), hub::stream::ScreenOut, hub::codec::H264));
    if (!hubText) return nullptr;
    // The address goes into the text: it must be an address and nothing more.
    if (!NetworkHelper::isValidIpAddress(hubIp)) {
        tlog("[GathryHubController readyScreenOut] Unable to build pipeline: the hub address is not an IP address");
        return nullptr;
    }
    ScreenOutTextParams params;
    params.bitrate = intValue(settingValue(settings, settings::BitrateType));
    params.hubIp = hubIp;
    params.keyframeInterval = keyframeInterval(framerate, multiplier);
    std::string text = completeScreenOutPipeline(*hubText, params);

    releasePipeline(kScreenOut);
    std::shared_ptr<BuiltPipeline> built = buildPipeline(kReady, text, params.hubIp);
    if (!built || !placeScreenOutHead(*built)) return nullptr;
    if (!setUpScreenOutPipeline(*built, settings)) return nullptr;
    return built;
}

// The head with its picture overlays, which read our own pictures, so no text names them: they are
// made here and put between the head's border and its label.
bool GathryHubController::placeScreenOutHead(BuiltPipeline& built)
{
    std::string error;
    ElementRef head = makeOwnPart(kScreenOutHeadName, kScreenOutPipelineHead, error);
    if (!head) {
        tlog("%s Unable to build pipeline: the engine's %s: %s", kReady, kScreenOutHeadName, error.c_str());
        return false;
    }
    std::vector<ElementRef> overlays;
    for (const char* name : kScreenOutOverlays) {
        GstElement* overlay = makePictureOverlay(name);
        if (!overlay) break;
        overlays.push_back(ElementRef::adopt(GST_ELEMENT(gst_object_ref_sink(overlay))));
    }
    if (overlays.size() != std::size(kScreenOutOverlays) || !insertBetween(head.get(), "videobox", "osd_name", overlays)) {
        tlog("%s Unable to build pipeline: the picture overlays cannot be placed", kReady);
        return false;
    }
    return attachOwnPart(kReady, built, head, kScreenOutJoint);
}

bool GathryHubController::setUpScreenOutPipeline(BuiltPipeline& built, const json& settings)
{
    built.takeFromText(kScreenOutTextElements);
    std::shared_ptr<const ScreenOutLayout> layout = screenOutLayout();
    const int W = layout->dims.width;
    const int H = layout->dims.height;

    GstElement* pause = built.element("osd_pause");
    setTextProperty(pause, "location", resources::path("OSD/Pause_1080", "png"));
    setNumberProperty(pause, "offset-x", W / 2 - 69);
    setNumberProperty(pause, "offset-y", H / 2 - 69);
    setNumberProperty(pause, "alpha", 0);
    setTextProperty(built.element("osd_arrow"), "location", resources::path("OSD/Arrow_1080", "png"));
    setNumberProperty(built.element("osd_arrow"), "alpha", 0);
    setTextProperty(built.element("osd_small_arrow"), "location", resources::path("OSD/SmallArrow_1080", "png"));
    setNumberProperty(built.element("osd_small_arrow"), "alpha", 0);

    GstElement* source = built.element("screensrc");
    int framerate = static_cast<int>(intValue(settingValue(settings, settings::Framerate)));
    setScreenSourceCaps(source, W, H, framerate);
    setLiveSourceProperties(source);

    if (built.element("AUDIOSINKELEM")) addScreenOutAudioBranch(built);

    _screenOutLastBufferWidth = W;
    _screenOutLastBufferHeight = H;
    if (!addEncryption(built, kReady)) return false;
    addPlayingDetection(kScreenOut, built);
    built.watchBus(&GathryHubController::pipeline_on_bus_message, this);
    _screenOutPipelineInitialPts = -1;
    return true;
}

void GathryHubController::setScreenSourceCaps(GstElement* source, int width, int height, int framerate)
{
    setCaps(source, gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "UYVY", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, framerate, 1,
                                        nullptr));
}

void GathryHubController::addScreenOutAudioBranch(BuiltPipeline& built)
{
    // A part of its own, fed into the hub's sound entry: the hub's text may call its elements what it
    // likes.
    std::string error;
    ElementRef branch = makeOwnPart(kSilenceBranchName,
                                    std::string("appsrc name=") + kSilenceSource + " ! volume name=" + kSilenceVolume +
                                        " volume=0",
                                    error);
    if (!branch || !built.attachOwnPart(branch, "AUDIOSINKELEM", error)) {
        tlog("%s The silent sound cannot be given to the hub's text: %s", kReady, error.c_str());
        return;
    }
    GstElement* source = built.element(kSilenceSource);
    setCaps(source, gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, 44100, "channels", G_TYPE_INT, 2, nullptr));
    setLiveSourceProperties(source);
    built.keep(kAudioSource, source);
    built.keep(kAudioVolume, built.element(kSilenceVolume));
    built.connectSignal(source, "need-data", G_CALLBACK(&GathryHubController::audio_pipeline_need_data_cb), this);
}

void GathryHubController::audio_pipeline_need_data_cb(GstElement* source, guint length, gpointer)
{
    if (!GST_IS_APP_SRC(source)) return;
    guint64 queued = 0;
    g_object_get(source, "current-level-bytes", &queued, nullptr);
    // Silence only on demand, and only when nothing is waiting.
    if (queued != 0) return;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, length, nullptr);
    if (!buffer) return;
    gst_buffer_memset(buffer, 0, 0, length);
    GST_BUFFER_PTS(buffer) = runningTimeNow(source);
    if (gst_app_src_push_buffer(GST_APP_SRC(source), buffer) != GST_FLOW_OK)
        tlog("[GathryHubController audio_pipeline_need_data_cb] Error pushing frame");
}

// ---- play -----------------------------------------------------------------------------------------

void GathryHubController::runPlayScreenOut(PlayCause cause)
{
    tlog("%s", kPlay);
    std::uint32_t previousState = 0;
    if (!enterPlay(
            kScreenOut, cause,
            [](std::uint32_t state, std::uint32_t transition) {
                return state == VideoSubsystemStatePlaying ? "[GathryHubController playScreenOut] Already in play state"
                       : state == VideoSubsystemStateStopped ? "[GathryHubController playScreenOut] Not in ready state"
                       : transition != VideoSubsystemTransitionNone
                           ? "[GathryHubController playScreenOut] Already in transition"
                           : nullptr;
            },
            &previousState))
        return;
    updatePointerMonitors();
    setOSDInfoForText(false);
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (built) setNumberProperty(built->element("osd_pause"), "alpha", 0);
    if (!built) {
        // The transition stays until the next stop.
        refuse(kScreenOut, "[GathryHubController playScreenOut] Invalid pipeline");
        return;
    }
    // Playing before the capture starts, so the first frame finds a running source.
    built->setState(GST_STATE_PLAYING);
    startScreenOutCapture();
    if (previousState != VideoSubsystemStatePaused) return;  // the playing detection takes over

    setNumberProperty(built->element("screen_out_watchdog"), "timeout", timeouts().watchdogMs);
    tlog("[GathryHubController playScreenOut] Calling zvrnet.message.presenter_pause");
    callHub(wampClient(), hub::procedure::PresenterPause, hub::booleanFlag(false));
    setStreamState(kScreenOut, VideoSubsystemStatePlaying, VideoSubsystemTransitionNone);
    reportStateChanged(kScreenOut, VideoSubsystemStatePlaying);
}

void GathryHubController::addEncoderProbe(BuiltPipeline& built)
{
    GstElement* encoder = built.element(kScreenOutEncoderName);
    if (!encoder) return;
    json settings = settingsOf(kScreenOut);
    int framerate = static_cast<int>(intValue(settingValue(settings, settings::Framerate)));
    double multiplier = rateMultiplier(boolValue(settingValue(settings, settings::ScreenOutForceHighFramerate)));
    auto* encoderSettings =
        new EncoderSettings{intValue(settingValue(settings, settings::BitrateType)), keyframeInterval(framerate, multiplier)};
    PadRef pad = PadRef::adopt(gst_element_get_static_pad(encoder, "sink"));
    if (!pad) {
        delete encoderSettings;
        return;
    }
    // The encoder started at no more than the text's ceiling; from the next data on it runs at the
    // full rate.
    addPadProbe(pad.get(), GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, encoderProbe, encoderSettings,
                [](gpointer data) { delete static_cast<EncoderSettings*>(data); });
}

// ---- pause ----------------------------------------------------------------------------------------

void GathryHubController::runPauseScreenOut()
{
    tlog("%s", kPause);
    if (!enterTransition(kScreenOut, VideoSubsystemTransitionToPause, [](std::uint32_t state, std::uint32_t transition) {
            return state == VideoSubsystemStatePaused ? "[GathryHubController pauseScreenOut] Already in pause state"
                   : transition != VideoSubsystemTransitionNone ? "[GathryHubController pauseScreenOut] already in transition"
                                                                : nullptr;
        }))
        return;
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (built) {
        setNumberProperty(built->element("screen_out_watchdog"), "timeout", 0);
        setNumberProperty(built->element("osd_arrow"), "alpha", 0);
        setNumberProperty(built->element("osd_small_arrow"), "alpha", 0);
    }
    setOSDInfoForText(true);
    if (built) setNumberProperty(built->element("osd_pause"), "alpha", 1.0);

    // The hub goes on receiving frames with the pause picture until the timer fires.
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    auto timer = dispatch::Timer::after(timeouts().pausePicture, [weak, built] {
        if (auto self = weak.lock()) self->screenOutPauseTimerFired(built);
    });
    std::lock_guard lock(_screenOutPauseTimerLock);
    if (_screenOutPauseTimer) _screenOutPauseTimer->cancel();
    _screenOutPauseTimer = std::move(timer);
}

void GathryHubController::cancelScreenOutPauseTimer()
{
    std::lock_guard lock(_screenOutPauseTimerLock);
    if (_screenOutPauseTimer) _screenOutPauseTimer->cancel();
    _screenOutPauseTimer.reset();
}

void GathryHubController::screenOutPauseTimerFired(const std::shared_ptr<BuiltPipeline>& pausedPipeline)
{
    // A stop that began after this step was due (too late to cancel it) owns the stream now.
    if (slot(kScreenOut).transition == VideoSubsystemTransitionStopping) return;
    stopScreenOutCapture(CaptureRelease::Keep);
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    // Only the pipeline the pause was asked for: never a newer one.
    if (!built || built != pausedPipeline) {
        refuse(kScreenOut, "[GathryHubController playScreenOut] Invalid pipeline");
        return;
    }
    built->setState(GST_STATE_PAUSED);
    tlog("[GathryHubController pauseScreenOut] Calling zvrnet.message.presenter_pause");
    callHub(wampClient(), hub::procedure::PresenterPause, hub::booleanFlag(true));
    {
        // This step runs on the main thread, beside the stream's queue: a stop may have begun, or
        // even ended, since the check above. Its teardown's stopped state must stand.
        std::lock_guard lock(_stateChangeCondition);
        if (slot(kScreenOut).transition != VideoSubsystemTransitionToPause) return;
        slot(kScreenOut).state = VideoSubsystemStatePaused;
        slot(kScreenOut).transition = VideoSubsystemTransitionNone;
    }
    reportStateChanged(kScreenOut, VideoSubsystemStatePaused);
}

// ---- stop -----------------------------------------------------------------------------------------

void GathryHubController::runStopScreenOut()
{
    tlog("%s", kStop);
    {
        std::lock_guard lock(_stateChangeCondition);
        slot(kScreenOut).transition = VideoSubsystemTransitionStopping;
    }
    // A pending pause would otherwise pause (and report) a stream that is going away.
    cancelScreenOutPauseTimer();
    stopScreenOutCapture(CaptureRelease::IfRunning);
    invalidateStartTimer(kScreenOut);

    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (built) {
        removePointerMonitors();
        if (built->currentState() > GST_STATE_PAUSED)
            built->setStateAndWait(GST_STATE_PAUSED, timeouts().pipelineStateChange);
        if (sessionConnected()) {
            tlog("[GathryHubController stopScreenOut] Calling zvrnet.message.stream_stop");
            HubReply reply = callHubAndWait(wampClient(), hub::procedure::StreamStop, hub::word(hub::stream::ScreenIn),
                                            timeouts().hubReply);
            // Whatever the reply, and also without one: a lost reply must not leave the stream
            // stopping for ever.
            if (!reply.arrived) tlog("[GathryHubController stopScreenOut] SEMAPHORE WAIT TIMEOUT");
        }
    }
    teardown(kScreenOut);
    if (getState(VideoSubsystemAudioOut) == VideoSubsystemStateStopped) stopListeningAudioOut();
    if (getState(VideoSubsystemVideoIn) == VideoSubsystemStateStopped) stopListeningAudioControl();
}

void GathryHubController::screenOutPipelineStartTimeOutHandler()
{
    tlog("[GathryHubController screenOutPipelineStartTimeOutHandler:]");
    stopScreenOut();
    reportFailed(kScreenOut);
}

// ---- size change ------------------------------------------------------------------------------------

void GathryHubController::updateScreenOutSize()
{
    std::shared_ptr<capture::ScreenCaptureSession> session;
    {
        std::lock_guard lock(_screenOutSessionLock);
        session = _screenOutSession;
    }
    if (!session) return;
    session->stop();
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (built) built->setState(GST_STATE_READY);
    setScreenDimensions();
    setPresenterInfoName();
    session->setScaleFactor(screenOutLayout()->dims.captureScale);
    // The first frame after the change sets the source, crop and border up for the new size.
    _screenOutPipelineInitialPts = -1;
    if (built) built->setState(GST_STATE_PLAYING);
    session->start();
}

}  // namespace tessura::media
