#pragma once
// The settings window's camera preview: the camera chosen for multicam sessions, captured at the
// smallest standard size it offers down to 640 x 360 at 25, 24 or 30 frames per second (camera
// out's format search), scaled to 640 wide with its aspect ratio kept, cut or padded to 640 x 360
// around its middle, and shown on a video surface.
//
// Frames are converted on the capture thread and handed to the surface from there; make, play
// and stop run on the main thread.

#include "media/CameraFormatSearch.h"
#include "platform/capture/CameraCapture.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessura::surface {
class VideoSurface;
}

namespace tessura::ui {

inline constexpr int kPreviewWidth = 640;
inline constexpr int kPreviewHeight = 360;

// The capture format of the preview: the search at 1920 x 1080 and each smaller standard size down
// to (not including) 640 x 360, then at 640 x 360; the answer for the smallest size that has one.
std::optional<media::SuitableCameraFormat> choosePreviewFormat(const std::vector<capture::CameraFormat>& formats);

// The height of a width x height picture scaled to 640 wide, rounded to the nearest integer with
// halves to even.
int previewScaledHeight(int width, int height);

// One captured UYVY picture as the preview shows it: 640 x 360 BGRA, scaled to 640 x scaledHeight
// and cut (taller) or padded with black (lower) to 360 rows around its middle.
QImage previewImage(const capture::CapturedFrame& frame, int scaledHeight);

class CameraPreview {
public:
    // Nothing when the camera has no suitable format or refuses it.
    static std::unique_ptr<CameraPreview> make(const capture::CameraDeviceInfo& device,
                                               const std::vector<capture::CameraFormat>& formats,
                                               std::shared_ptr<surface::VideoSurface> surface);
    ~CameraPreview();
    CameraPreview(const CameraPreview&) = delete;
    CameraPreview& operator=(const CameraPreview&) = delete;

    bool play();
    // Returns once no frame is delivered any more.
    void stop();
    bool isPlaying() const;

    const capture::CameraDeviceInfo& device() const { return _device; }
    const media::SuitableCameraFormat& format() const { return _format; }
    int scaledHeight() const { return _scaledHeight; }
    // Pictures handed to the surface so far.
    std::uint64_t framesShown() const { return _shown->load(); }

private:
    CameraPreview() = default;

    capture::CameraDeviceInfo _device;
    media::SuitableCameraFormat _format;
    int _scaledHeight = kPreviewHeight;
    std::shared_ptr<std::atomic<std::uint64_t>> _shown = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<capture::CameraCaptureSession> _session;
};

}  // namespace tessura::ui
