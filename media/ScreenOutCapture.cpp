// Screen out's capture: the capture session and the delivery of its frames into the pipeline,
// wrapped without copying, with the size set-up at the first frame of a build or of a new size.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "media/ElementProperties.h"
#include "media/SettingValues.h"
#include "media/StreamingThreads.h"
#include "platform/log/Log.h"

#include <gst/app/gstappsrc.h>

namespace tessura::media {

using json = nlohmann::json;

namespace {

using FrameHolder = std::shared_ptr<const capture::CapturedFrame>;

}  // namespace

bool GathryHubController::prepareScreenOutCapture(const json& settings, double multiplier)
{
    capture::ScreenCaptureConfig config;
    config.displayId = static_cast<std::uint32_t>(intValue(settingValue(settings, settings::ScreenOutScreenId)));
    config.capturesCursor = intValue(settingValue(settings, settings::ScreenOutPointerType)) == 2;
    config.framesPerSecond =
        captureFramesPerSecond(static_cast<int>(intValue(settingValue(settings, settings::Framerate))), multiplier);
    config.scaleFactor = screenOutLayout()->dims.captureScale;

    std::lock_guard lock(_screenOutSessionLock);
    if (_screenOutSession) {
        // A session kept from a start that failed serves only the same display and settings.
        if (_screenOutSession->configuration() == config) return true;
        _screenOutSession->stop();
        _screenOutSession.reset();
    }
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    _screenOutSession = capture::ScreenCaptureSession::make(config, [weak](const FrameHolder& frame) {
        if (auto self = weak.lock()) self->captureOutput(frame);
    });
    return _screenOutSession != nullptr;
}

void GathryHubController::startScreenOutCapture()
{
    std::lock_guard lock(_screenOutSessionLock);
    if (_screenOutSession) _screenOutSession->start();
}

void GathryHubController::stopScreenOutCapture(CaptureRelease release)
{
    std::shared_ptr<capture::ScreenCaptureSession> session;
    {
        std::lock_guard lock(_screenOutSessionLock);
        if (!_screenOutSession) return;
        bool running = _screenOutSession->isRunning();
        session = _screenOutSession;
        if (release == CaptureRelease::Always || (release == CaptureRelease::IfRunning && running))
            _screenOutSession.reset();
    }
    // Outside the lock: stopping waits for a frame under way, whose delivery may ask for the lock.
    session->stop();
}

void GathryHubController::captureOutput(const FrameHolder& frame)
{
    if (!frame || !frame->data) return;
    std::shared_ptr<BuiltPipeline> built = screenOutPipeline();
    if (!built) return;
    GstElement* source = built->element("screensrc");
    if (!source || !GST_IS_APP_SRC(source)) return;

    // The frame's memory travels with the buffer and returns to the capture's pool when GStreamer
    // lets go of it.
    GstBuffer* buffer =
        wrapCapturedFrame(frame, static_cast<gsize>(frame->bytesPerRow) * static_cast<gsize>(frame->height));

    if (frame->width != _screenOutLastBufferWidth || frame->height != _screenOutLastBufferHeight ||
        _screenOutPipelineInitialPts == -1)
        screenOutFrameSetup(*built, *frame);

    GST_BUFFER_PTS(buffer) = runningTimeNow(built->pipeline());
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    if (gst_app_src_push_buffer(GST_APP_SRC(source), buffer) != GST_FLOW_OK)
        tlog("[GathryHubController captureOutput:didOutputSampleBuffer:fromConnection:] Error pushing frame");
}

void GathryHubController::screenOutFrameSetup(BuiltPipeline& built, const capture::CapturedFrame& frame)
{
    const int fw = frame.width;
    const int fh = frame.height;
    const int bpr = frame.bytesPerRow;
    if (fw != _screenOutLastBufferWidth || fh != _screenOutLastBufferHeight) {
        tlog("[GathryHubController captureOutput:didOutputSampleBuffer:fromConnection:] Input resolution changed");
        _screenOutLastBufferWidth = fw;
        _screenOutLastBufferHeight = fh;
    }
    _screenOutPipelineInitialPts = frame.captureTimeNs;

    std::shared_ptr<const ScreenOutLayout> layout = screenOutLayout();
    FrameSetup setup = computeFrameSetup(layout->dims, fw, fh, bpr, frame.extendedLeft, frame.extendedRight);

    int framerate = static_cast<int>(intValue(settingValue(settingsOf(VideoSubsystemScreenOut), settings::Framerate)));
    // Whole rows, alignment included: the crop below takes the alignment columns away again, so no
    // frame is copied into a tight buffer.
    setScreenSourceCaps(built.element("screensrc"), setup.capsWidth, setup.capsHeight, framerate);

    tlog("[GathryHubController captureOutput:didOutputSampleBuffer:fromConnection:] Width:%ld, Height:%ld, bpr:%ld, "
         "Alignment:%ld, H. margin:%d, V. margin:%d",
         static_cast<long>(fw), static_cast<long>(fh), static_cast<long>(bpr), static_cast<long>(bpr / 2 - fw),
         setup.margins.left, setup.margins.top);

    GstElement* crop = built.element("videocrop");
    setNumberProperty(crop, "right", setup.cropRight);
    setNumberProperty(crop, "left", setup.cropLeft);
    // Negative values add a border: the picture is centred in the target size.
    GstElement* box = built.element("videobox");
    setNumberProperty(box, "top", -setup.margins.top);
    setNumberProperty(box, "bottom", -setup.margins.bottom);
    setNumberProperty(box, "left", -setup.margins.left);
    setNumberProperty(box, "right", -setup.margins.right);

    auto updated = std::make_shared<ScreenOutLayout>(*layout);
    updated->margins = setup.margins;
    updated->scaleX = setup.scaleX;
    updated->scaleY = setup.scaleY;
    _screenOutLayout.store(std::move(updated));

    updatePresenterInfo();
}

}  // namespace tessura::media
