// Camera out (stream 0): the machine's camera, scaled and boxed to the size the hub asked for, sent
// to the hub through the encoder and transport of the hub's pipeline text.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "common/HubProtocol.h"
#include "discovery/NetworkHelper.h"
#include "media/ElementProperties.h"
#include "media/HubCall.h"
#include "media/LocalAddress.h"
#include "media/SettingValues.h"
#include "media/StreamingThreads.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

#include <gst/app/gstappsrc.h>

#include <cstring>

namespace tessura::media {

using json = nlohmann::json;

namespace {

constexpr std::uint32_t kCameraOut = VideoSubsystemCameraOut;
constexpr const char* kCameraBuildFailure = "Unable to build camera pipeline";
constexpr const char* kReady = "[GathryHubController readyCameraOut]";
constexpr const char* kPlay = "[GathryHubController playCameraOut]";
constexpr const char* kStop = "[GathryHubController stopCameraOut]";

using FrameHolder = std::shared_ptr<const capture::CapturedFrame>;

bool sameFormat(const capture::CameraCaptureSession& session, const capture::CameraDeviceInfo& device,
                const capture::CameraFormat& format)
{
    return session.device().uniqueID == device.uniqueID && session.format() == format;
}

}  // namespace

void GathryHubController::readyCameraOut() { async(kCameraOut, &GathryHubController::runReadyCameraOut); }
void GathryHubController::playCameraOut() { play(kCameraOut, PlayCause::Request); }
void GathryHubController::stopCameraOut() { async(kCameraOut, &GathryHubController::runStopCameraOut); }

// ---- ready ----------------------------------------------------------------------------------------

void GathryHubController::runReadyCameraOut()
{
    tlog("%s", kReady);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(_stateChangeCondition);
        StreamSlot& s = slot(kCameraOut);
        const char* refusal = s.state != VideoSubsystemStateStopped
                                  ? "[GathryHubController readyCameraOut] camera out is already in ready state"
                              : s.transition != VideoSubsystemTransitionNone
                                  ? "[GathryHubController readyCameraOut] camera out is already in transition"
                                  : nullptr;
        if (refusal) {
            tlogText(refusal);
        } else {
            s.transition = VideoSubsystemTransitionToReady;
            generation = ++_cameraOutGeneration;
        }
    }
    if (generation == 0) {
        reportStateChangeFailed(kCameraOut);
        return;
    }
    armStartTimer(kCameraOut, &GathryHubController::cameraOutPipelineStartTimeOutHandler);

    CameraOutChoice choice;
    choice.generation = generation;
    choice.settings = settingsOf(kCameraOut);
    if (!prepareCameraOutCapture(choice.settings, choice.format)) {
        failStep(kCameraOut, &GathryHubController::stopCameraOut);
        return;
    }

    const std::string hubIp = textValue(settingValue(choice.settings, settings::HubIp));
    const bool mjpeg = intValue(settingValue(choice.settings, settings::CodecType)) == 2;
    json args = hub::streamGetPipeline(localAddress(hubIp), hub::stream::VideoOut, mjpeg ? hub::codec::MJPEG : hub::codec::H264);
    tlog("[GathryHubController readyCameraOut] Calling zvrnet.message.stream_get_pipeline");
    wamp::WampClientPtr wamp = wampClient();
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    auto onReply = [weak, choice](const wamp::CallResult& result) {
        if (auto self = weak.lock()) self->cameraOutPipelineReply(choice, result);
    };
    // The ready block ends here: the reply is handled on the main queue.
    if (wamp) {
        wamp->call(hub::procedure::StreamGetPipeline, args, onReply);
    } else {
        wamp::CallResult notConnected;
        notConnected.error = wamp::kErrorNotConnected;
        dispatch::mainQueue().async([onReply, notConnected] { onReply(notConnected); });
    }
}

bool GathryHubController::prepareCameraOutCapture(const json& settings, CameraOutFormat& chosen)
{
    std::vector<capture::CameraDeviceInfo> devices;
    try {
        devices = capture::cameraDevices();
    } catch (const std::exception& e) {
        tlog("[GathryHubController readyCameraOut] Exception: %s", e.what());
        return false;
    }
    std::optional<capture::CameraDeviceInfo> device =
        chooseCameraOutDevice(devices, textValue(settingValue(settings, settings::CameraOutUuid)));

    std::lock_guard lock(_cameraOutCaptureLock);
    _activeCameraDevice = device;
    if (!device) {
        tlog("[GathryHubController readyCameraOut] Video device is not available");
        return false;
    }
    // Held until the stop: nobody else reconfigures the camera while it is ours.
    _activeCameraLock = capture::CameraLock::lockForConfiguration(*device);
    if (!_activeCameraLock) {
        tlog("[GathryHubController readyCameraOut] Input device not available");
        return false;
    }

    const auto sizeType = static_cast<SizeType>(intValue(settingValue(settings, settings::SizeType)));
    const int framerate = static_cast<int>(intValue(settingValue(settings, settings::Framerate)));
    std::optional<CameraOutFormat> format = chooseCameraOutFormat(capture::cameraFormats(*device), sizeType, framerate);
    if (!format) {
        tlog("[GathryHubController readyCameraOut] Requested framerate is not supported");
        return false;
    }
    chosen = *format;

    // A session kept from a start that failed serves only the same camera and format: the source
    // announces the chosen format's size, and a session of another one would skew every frame.
    if (_cameraOutSession && !sameFormat(*_cameraOutSession, *device, chosen.suitable.format)) {
        _cameraOutSession->stop();
        _cameraOutSession.reset();
    }
    if (!_cameraOutSession) {
        std::weak_ptr<GathryHubController> weak = weak_from_this();
        _cameraOutSession = capture::CameraCaptureSession::make(
            *device, chosen.suitable.format, chosen.suitable.frameRateNum, chosen.suitable.frameRateDen,
            [weak](const FrameHolder& frame) {
                if (auto self = weak.lock()) self->captureOutput(VideoSubsystemCameraOut, frame);
            });
        if (!_cameraOutSession) {
            tlog("[GathryHubController readyCameraOut] Input device not available");
            return false;
        }
    }
    return true;
}

bool GathryHubController::cameraOutReadyIsCurrent(std::uint64_t generation)
{
    std::lock_guard lock(_stateChangeCondition);
    return _cameraOutGeneration == generation && slot(kCameraOut).transition == VideoSubsystemTransitionToReady;
}

void GathryHubController::failCameraOutReady(std::uint64_t generation)
{
    {
        std::lock_guard lock(_stateChangeCondition);
        // A stop (or a newer start) owns the stream now: this step's failure is no longer news.
        if (_cameraOutGeneration != generation) return;
        slot(kCameraOut).transition = VideoSubsystemTransitionStopping;
    }
    reportStateChangeFailed(kCameraOut);
    stopCameraOut();
}

void GathryHubController::cameraOutPipelineReply(const CameraOutChoice& choice, const wamp::CallResult& result)
{
    // A reply that finds its ready step stopped (or replaced) would bring the camera back after the
    // stop: it builds nothing.
    if (!cameraOutReadyIsCurrent(choice.generation)) {
        tlog("[GathryHubController readyCameraOut] Pipeline reply of a start that was stopped: dropped");
        return;
    }
    if (!result.ok) {
        tlog("[GathryHubController readyCameraOut] Error calling zvrnet.message.stream_get_pipeline");
        failCameraOutReady(choice.generation);
        return;
    }
    const std::string hubText = hub::firstArgument(result.args).asText();
    if (hubText.empty()) {
        tlog("[GathryHubController readyCameraOut] Empty pipeline");
        failCameraOutReady(choice.generation);
        return;
    }
    std::shared_ptr<BuiltPipeline> built = buildCameraOutPipeline(choice, hubText);
    if (!built) {
        failCameraOutReady(choice.generation);
        return;
    }

    ElementRef source = ElementRef::retain(built->element("videosrc"));
    {
        // The stop takes its generation under this lock too: either it sees the pipeline, or the
        // pipeline sees the stop.
        std::lock_guard lock(_stateChangeCondition);
        if (_cameraOutGeneration != choice.generation ||
            slot(kCameraOut).transition != VideoSubsystemTransitionToReady) {
            source.reset();
        } else {
            slot(kCameraOut).pipeline.store(built);
            {
                std::lock_guard sourceLock(_cameraOutAppSrcLock);
                _cameraOutAppSrc = source;
            }
            slot(kCameraOut).state = VideoSubsystemStateReady;
            slot(kCameraOut).transition = VideoSubsystemTransitionNone;
        }
    }
    if (!source) {
        tlog("[GathryHubController readyCameraOut] Pipeline reply of a start that was stopped: dropped");
        built->unwatchBus();
        built->setState(GST_STATE_NULL);
        return;
    }
    reportStateChanged(kCameraOut, VideoSubsystemStateReady);

    tlog("[GathryHubController readyCameraOut] Calling zvrnet.message.stream_start VIDEOIN");
    wamp::WampClientPtr wamp = wampClient();
    if (!wamp) return;  // the start timer ends a stream whose hub never hears of it
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    const std::uint64_t generation = choice.generation;
    wamp->call(hub::procedure::StreamStart, hub::word(hub::stream::VideoIn), [weak, generation](const wamp::CallResult& r) {
        auto self = weak.lock();
        if (!self || r.ok) return;
        tlog("[GathryHubController readyCameraOut] Error starting video on the hub");
        self->failCameraOutReady(generation);
    });
}

std::shared_ptr<BuiltPipeline> GathryHubController::buildCameraOutPipeline(const CameraOutChoice& choice,
                                                                          const std::string& hubText)
{
    const json& settings = choice.settings;
    const SuitableCameraFormat& suitable = choice.format.suitable;
    CameraOutTextParams params;
    params.width = choice.format.width;
    params.height = choice.format.height;
    params.cameraWidth = suitable.format.width;
    params.cameraHeight = suitable.format.height;
    params.bitrate = intValue(settingValue(settings, settings::BitrateType));
    params.hubIp = textValue(settingValue(settings, settings::HubIp));
    params.framerate = static_cast<int>(intValue(settingValue(settings, settings::Framerate)));
    // The address goes into the text: it must be an address and nothing more.
    if (!NetworkHelper::isValidIpAddress(params.hubIp)) {
        tlog("[GathryHubController readyCameraOut] Unable to build camera pipeline: the hub address is not an IP address");
        return nullptr;
    }
    const std::string text = completeCameraOutPipeline(hubText, params);

    releasePipeline(kCameraOut);
    std::shared_ptr<BuiltPipeline> built = buildPipeline(kReady, text, params.hubIp, kCameraBuildFailure);
    if (!built ||
        !attachOwnPart(kReady, *built, kCameraOutHeadName, cameraOutPipelineHead(params), kCameraOutJoint,
                       kCameraBuildFailure))
        return nullptr;
    GstElement* source = built->element("videosrc");
    if (!source || !GST_IS_APP_SRC(source)) {
        tlog("[GathryHubController readyCameraOut] Unable to build camera pipeline: videosrc is not an application source");
        return nullptr;
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "UYVY", "width", G_TYPE_INT,
                                        suitable.format.width, "height", G_TYPE_INT, suitable.format.height,
                                        "framerate", GST_TYPE_FRACTION, suitable.frameRateNum, suitable.frameRateDen,
                                        nullptr);
    g_object_set(source, "caps", caps, nullptr);
    gst_caps_unref(caps);
    setBoolProperty(source, "block", false);
    setNumberProperty(source, "format", GST_FORMAT_TIME);
    setNumberProperty(source, "stream-type", 0);
    setBoolProperty(source, "is-live", true);
    gst_object_set_name(GST_OBJECT(built->pipeline()), "camera_out_pipeline");

    if (!addEncryption(*built, kReady)) return nullptr;
    addPlayingDetection(kCameraOut, *built);
    built->watchBus(&GathryHubController::pipeline_on_bus_message, this);
    return built;
}

// ---- frames -----------------------------------------------------------------------------------------

ElementRef GathryHubController::cameraOutAppSrc()
{
    std::lock_guard lock(_cameraOutAppSrcLock);
    return _cameraOutAppSrc;
}

void GathryHubController::captureOutput(VideoSubsystem output, const FrameHolder& frame)
{
    if (output != VideoSubsystemCameraOut || !frame || !frame->data) return;
    // A reference of this push's own: the teardown may let go of the source meanwhile.
    ElementRef source = cameraOutAppSrc();
    if (!source) return;
    guint64 queued = 0;
    g_object_get(source.get(), "current-level-bytes", &queued, nullptr);
    // Frames are dropped, never queued: the picture stays one frame behind the camera at most.
    if (queued != 0) return;

    const gsize rowBytes = static_cast<gsize>(frame->width) * 2;
    GstBuffer* buffer;
    if (static_cast<gsize>(frame->bytesPerRow) == rowBytes) {
        buffer = wrapCapturedFrame(frame, rowBytes * frame->height);
    } else {
        // Padded rows (848 pixels come as 1728 bytes a line, not 1696): the source announces plain
        // rows, which not every element downstream would read from a stride meta, so the rows are
        // packed.
        buffer = gst_buffer_new_allocate(nullptr, rowBytes * frame->height, nullptr);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (buffer) gst_buffer_unref(buffer);
            return;
        }
        for (int y = 0; y < frame->height; ++y)
            std::memcpy(map.data + rowBytes * y, frame->data + static_cast<gsize>(frame->bytesPerRow) * y, rowBytes);
        gst_buffer_unmap(buffer, &map);
    }
    // Stamped with the pipeline's running time, as the screen frames are: encoders need times.
    GST_BUFFER_PTS(buffer) = runningTimeNow(source.get());
    if (gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer) != GST_FLOW_OK)
        tlog("[GathryHubController readyCameraOut] captureOutput:didOutputSampleBuffer:fromConnection:] Error pushing frame");
}

// ---- play -----------------------------------------------------------------------------------------

void GathryHubController::runPlayCameraOut(PlayCause cause)
{
    tlog("%s", kPlay);
    // A stopped camera out has nothing to play: it is refused before it takes a transition that
    // would refuse its next start.
    if (!enterPlay(kCameraOut, cause, [](std::uint32_t state, std::uint32_t transition) {
            return state == VideoSubsystemStatePlaying ? "[GathryHubController playCameraOut] camera out is already in play state"
                   : state == VideoSubsystemStateStopped ? "[GathryHubController playCameraOut] camera out is not in ready state"
                   : transition != VideoSubsystemTransitionNone
                       ? "[GathryHubController playCameraOut] camera out is already in transition"
                       : nullptr;
        }))
        return;
    std::shared_ptr<BuiltPipeline> built = slot(kCameraOut).pipeline.load();
    if (!built) {
        // The transition stays until the next stop.
        refuse(kCameraOut, "[GathryHubController playCameraOut] Invalid pipeline");
        return;
    }
    built->setState(GST_STATE_PLAYING);
    {
        std::lock_guard lock(_cameraOutCaptureLock);
        if (_cameraOutSession && !_cameraOutSession->start())
            tlog("[GathryHubController playCameraOut] The camera does not start");
    }
    tlog("[GathryHubController playCameraOut] Video is starting");
}

// ---- stop -----------------------------------------------------------------------------------------

void GathryHubController::releaseCameraOutCapture()
{
    std::shared_ptr<capture::CameraCaptureSession> session;
    std::unique_ptr<capture::CameraLock> cameraLock;
    {
        std::lock_guard lock(_cameraOutCaptureLock);
        // A session never started stays for the next start.
        if (_cameraOutSession && _cameraOutSession->isRunning()) session = std::move(_cameraOutSession);
        cameraLock = std::move(_activeCameraLock);
        _activeCameraDevice.reset();
    }
    // Outside the lock: stopping waits for a frame under way.
    if (session) session->stop();
}

void GathryHubController::runStopCameraOut()
{
    tlog("%s", kStop);
    {
        std::lock_guard lock(_stateChangeCondition);
        slot(kCameraOut).transition = VideoSubsystemTransitionStopping;
        // A pipeline reply still on its way finds its step gone.
        ++_cameraOutGeneration;
    }
    releaseCameraOutCapture();
    invalidateStartTimer(kCameraOut);

    if (std::shared_ptr<BuiltPipeline> built = slot(kCameraOut).pipeline.load()) {
        if (built->currentState() > GST_STATE_PAUSED)
            built->setStateAndWait(GST_STATE_PAUSED, timeouts().pipelineStateChange);
        if (sessionConnected()) {
            tlog("[GathryHubController stopCameraOut] Calling zvrnet.message.stream_stop");
            HubReply reply = callHubAndWait(wampClient(), hub::procedure::StreamStop, hub::word(hub::stream::VideoIn),
                                            timeouts().hubReply);
            // Whatever the reply, and also without one: a lost reply must not leave camera out
            // stopping for ever, refusing every later start.
            if (!reply.arrived) tlog("[GathryHubController stopCameraOut] SEMAPHORE WAIT TIMEOUT");
        }
    }
    {
        std::lock_guard lock(_cameraOutAppSrcLock);
        _cameraOutAppSrc.reset();
    }
    teardown(kCameraOut);
}

void GathryHubController::cameraOutPipelineStartTimeOutHandler()
{
    tlog("[GathryHubController cameraOutPipelineSetupTimeOutHandler]");
    stopCameraOut();
    reportFailed(kCameraOut);
}

}  // namespace tessura::media
