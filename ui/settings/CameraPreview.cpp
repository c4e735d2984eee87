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
    std::optional<media::SuitableCameraFormat> candidate;
    media::VideoDimensions size{1920, 1080};
    while (true) {
        if (auto found = media::getSuitableDeviceResolutionForDevice(formats, size.width, size.height, kPreviewRates))
            candidate = found;
        size = media::findNextSuitableDimensionsForWidth(size.width, size.height);
        if (size.width <= 640 || size.height <= 360) break;
    }
    if (auto found = media::getSuitableDeviceResolutionForDevice(formats, 640, 360, kPreviewRates)) candidate = found;
    return candidate;
}

int previewScaledHeight(int width, int height)
{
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
    libyuv::UYVYToARGB(frame.data + frame.extendedLeft * 2, frame.bytesPerRow, argb.data(), width * 4, width, height);
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(kPreviewWidth) * scaledHeight * 4);
    libyuv::ARGBScale(argb.data(), width * 4, width, height, scaled.data(), kPreviewWidth * 4, kPreviewWidth,
                      scaledHeight, libyuv::kFilterBilinear);

    // Cut a taller picture, pad a lower one, keeping its middle in the middle.
    const int skip = scaledHeight > kPreviewHeight ? (scaledHeight - kPreviewHeight) / 2 : 0;
    const int top = scaledHeight < kPreviewHeight ? (kPreviewHeight - scaledHeight) / 2 : 0;
    const int rows = std::min(kPreviewHeight - top, scaledHeight - skip);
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
    auto shown = preview->_shown;
    std::weak_ptr<surface::VideoSurface> target = surface;
    preview->_session = capture::CameraCaptureSession::make(
        device, chosen->format, chosen->frameRateNum, chosen->frameRateDen,
        [target, shown, scaledHeight](const std::shared_ptr<const capture::CapturedFrame>& frame) {
            auto surface = target.lock();
            if (!surface || !frame) return;
            surface->pushFrame(previewImage(*frame, scaledHeight));
            shown->fetch_add(1);
        });
    if (!preview->_session) {
        tlog("[SettingsViewController configureCameraPipelineWithDeviceIndex:]Error: %s",
             ("Unable to build camera pipeline: " + device.localizedName + " refused its format").c_str());
        return nullptr;
    }
    return preview;
}

CameraPreview::~CameraPreview() { stop(); }

bool CameraPreview::play() { return _session && (_session->isRunning() || _session->start()); }

void CameraPreview::stop()
{
    if (_session && _session->isRunning()) _session->stop();
}

bool CameraPreview::isPlaying() const { return _session && _session->isRunning(); }

}  // namespace tessura::ui
