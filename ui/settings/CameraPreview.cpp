/*
 * Picks a capture format for a camera, runs its capture session and turns each frame into a 640 x
 * 360 picture for a video surface. CameraPreview::make takes the camera's lock first and builds
 * the session second; play and stop then drive that session until the destructor closes it and
 * releases the lock. The session and the give-up flag sit in a shared Capture guarded by its
 * mutex, because the lock's callback can close the session from another thread. Frames pass from
 * the session's callback through previewImage to the surface without taking that mutex.
 */
#include "ui/settings/CameraPreview.h"

#include "platform/log/Log.h"
#include "platform/surface/VideoSurface.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tessura::ui {

namespace {

// The rates the preview asks for, in this order.
const std::vector<double> kPreviewRates = {25, 24, 30};

}  // namespace

std::optional<media::SuitableCameraFormat> choosePreviewFormat(const std::vector<capture::CameraFormat>& formats)
{
    // Each hit replaces the one before, so the last and smallest size with an answer wins; a size
    // without one leaves the earlier hit in place.
    std::optional<media::SuitableCameraFormat> candidate;
    media::VideoDimensions size{1920, 1080};
    while (true) {
        if (auto found = media::getSuitableDeviceResolutionForDevice(formats, size.width, size.height, kPreviewRates))
            candidate = found;
        size = media::findNextSuitableDimensionsForWidth(size.width, size.height);
        // Tested after the step down, so a size with either side at or below its bound is not
        // searched here. The loop ends only because each step yields a smaller size.
        if (size.width <= 640 || size.height <= 360) break;
    }
    if (auto found = media::getSuitableDeviceResolutionForDevice(formats, 640, 360, kPreviewRates)) candidate = found;
    return candidate;
}

int previewScaledHeight(int width, int height)
{
    // An empty size falls back to 360. Otherwise 1920 x 1080 gives 360, 640 x 480 gives 480, and
    // 1024 x 580 gives 362.5, which rounds to the even 362.
    if (width <= 0 || height <= 0) return kPreviewHeight;
    // std::nearbyint follows the current rounding mode, which is to nearest, halves to even.
    return static_cast<int>(std::nearbyint(static_cast<double>(height) / static_cast<double>(width) * 640.0));
}

QImage previewImage(const capture::CapturedFrame& frame, int scaledHeight)
{
    QImage out(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    out.fill(Qt::black);
    const int width = frame.width - frame.extendedLeft - frame.extendedRight;
    const int height = frame.height;
    if (!frame.data || width <= 0 || height <= 0 || scaledHeight <= 0) return out;

    std::vector<std::uint8_t> argb(static_cast<std::size_t>(width) * height * 4);
    // UYVY packs two pixels into four bytes, so 8 extended columns on the left move the start by
    // 16 bytes; an even number keeps it on a pair boundary. The stride stays that of the full
    // source row, which steps over both margins.
    libyuv::UYVYToARGB(frame.data + frame.extendedLeft * 2, frame.bytesPerRow, argb.data(), width * 4, width, height);
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(kPreviewWidth) * scaledHeight * 4);
    libyuv::ARGBScale(argb.data(), width * 4, width, height, scaled.data(), kPreviewWidth * 4, kPreviewWidth,
                      scaledHeight, libyuv::kFilterBilinear);

    // Cut a taller picture, pad a lower one, keeping its middle in the middle.
    const int skip = scaledHeight > kPreviewHeight ? (scaledHeight - kPreviewHeight) / 2 : 0;
    const int top = scaledHeight < kPreviewHeight ? (kPreviewHeight - scaledHeight) / 2 : 0;
    // At most one of skip and top is above 0. A scaled height of 480 skips 60 rows and copies 360;
    // a height of 272 starts at row 44 and copies 272, leaving 44 black rows above and below.
    const int rows = std::min(kPreviewHeight - top, scaledHeight - skip);
    // On a little-endian machine libyuv's ARGB and Format_RGB32 both store blue, green, red and a
    // fourth byte, so rows are copied unchanged.
    for (int row = 0; row < rows; ++row)
        std::memcpy(out.scanLine(top + row), scaled.data() + static_cast<std::size_t>(skip + row) * kPreviewWidth * 4,
                    kPreviewWidth * 4);
    return out;
}

std::unique_ptr<CameraPreview> CameraPreview::make(const capture::CameraDeviceInfo& device,
                                                   const std::vector<capture::CameraFormat>& formats,
                                                   std::shared_ptr<surface::VideoSurface> surface)
{
    std::optional<media::SuitableCameraFormat> chosen = choosePreviewFormat(formats);
    if (!chosen) {
        tlog("[SettingsViewController configureCameraPipelineWithDeviceIndex:] No format of %s fits the preview",
             device.localizedName.c_str());
        return nullptr;
    }
    std::unique_ptr<CameraPreview> preview(new CameraPreview());
    preview->_device = device;
    preview->_format = *chosen;
    preview->_scaledHeight = previewScaledHeight(chosen->format.width, chosen->format.height);
    const int scaledHeight = preview->_scaledHeight;
    // The callbacks capture the counter, the Capture and a weak surface instead of the preview, so
    // they neither reach into a destroyed preview nor keep the surface alive.
    auto shown = preview->_shown;
    std::weak_ptr<surface::VideoSurface> target = surface;
    std::shared_ptr<Capture> capture = preview->_capture;
    // Camera out asks for the camera on its own thread and goes on only once this has returned:
    // the capture is stopped and closed here, and the picture it left is taken off.
    preview->_hold = capture::CameraLock::lockYielding(device, [capture, target] {
        // Closed before the surface is cleared, or a late frame could paint over the cleared
        // picture.
        capture->close(true);
        if (auto surface = target.lock()) surface->clear();
        tlog("[SettingsViewController reloadCameras] The camera goes to camera out; the preview stops");
    });
    if (!preview->_hold) {
        tlog("[SettingsViewController configureCameraPipelineWithDeviceIndex:] %s streams for camera out: no preview meanwhile",
             device.localizedName.c_str());
        return nullptr;
    }
    std::shared_ptr<capture::CameraCaptureSession> session = capture::CameraCaptureSession::make(
        device, chosen->format, chosen->frameRateNum, chosen->frameRateDen,
        [target, shown, scaledHeight](const std::shared_ptr<const capture::CapturedFrame>& frame) {
            auto surface = target.lock();
            if (!surface || !frame) return;
            surface->pushFrame(previewImage(*frame, scaledHeight));
            shown->fetch_add(1);
        });
    // Returning here destroys the preview and with it the hold, so a camera that refused its
    // format does not stay locked.
    if (!session) {
        tlog("[SettingsViewController configureCameraPipelineWithDeviceIndex:]Error: %s",
             ("Unable to build camera pipeline: " + device.localizedName + " refused its format").c_str());
        return nullptr;
    }
    std::lock_guard lock(capture->mutex);
    capture->session = std::move(session);
    return preview;
}

// The capture thread's frames never take this lock, so stopping under it waits for nobody who
// waits for it; and no one can start or keep the camera open meanwhile.
void CameraPreview::Capture::close(bool givenUp)
{
    std::lock_guard lock(mutex);
    if (session) session->stop();
    session.reset();
    // Once set, the flag survives later calls, such as the destructor's close(false). A repeated
    // close finds no session and stops nothing.
    gaveUp = gaveUp || givenUp;
}

CameraPreview::~CameraPreview()
{
    // Releasing the hold first would let another user take the camera while this session still
    // streams. close has let go of the mutex by then, so a give-up callback waiting for it can go
    // on.
    _capture->close(false);
    _hold.reset();
}

bool CameraPreview::play()
{
    std::lock_guard lock(_capture->mutex);
    // A running session counts as success and is not started twice. After close there is no
    // session, so play returns false and a new preview has to be made.
    return _capture->session && (_capture->session->isRunning() || _capture->session->start());
}

void CameraPreview::stop()
{
    std::lock_guard lock(_capture->mutex);
    // Unlike close, this keeps both session and hold, so play can start again and the camera stays
    // reserved.
    if (_capture->session && _capture->session->isRunning()) _capture->session->stop();
}

bool CameraPreview::isPlaying() const
{
    std::lock_guard lock(_capture->mutex);
    return _capture->session && _capture->session->isRunning();
}

bool CameraPreview::gaveUpTheCamera() const
{
    std::lock_guard lock(_capture->mutex);
    return _capture->gaveUp;
}

}  // namespace tessura::ui
