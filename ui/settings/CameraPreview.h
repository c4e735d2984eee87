#pragma once
// The settings window's camera preview: the camera chosen for multicam sessions, captured at the
// smallest standard size it offers down to 640 x 360 at 25, 24 or 30 frames per second (camera
// out's format search), scaled to 640 wide with its aspect ratio kept, cut or padded to 640 x 360
// around its middle, and shown on a video surface.
//
// A camera streams to one user at a time, and camera out, which sends it to the room, comes
// first: the preview holds its camera only as long as camera out does not ask for it (a yielding
// hold, CameraCapture.h). While camera out has the camera no preview is made; when camera out
// takes it from a running preview, the preview stops on camera out's thread and its surface goes
// black. It is not resumed by itself: the next rebuild (another visit of the tab, another camera
// chosen, the window opened again) finds the camera free or not.
//
// Frames are converted on the capture thread and handed to the surface from there; make, play
// and stop run on the main thread.

#include "media/CameraFormatSearch.h"
#include "platform/capture/CameraCapture.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
    // Nothing when the camera has no suitable format, refuses it, or streams for camera out.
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
    // Camera out took the camera (the preview stays stopped).
    bool gaveUpTheCamera() const;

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
    // The capture, shared with the camera's giveUp, which may take it away on another thread.
    struct Capture {
        mutable std::mutex mutex;
        std::shared_ptr<capture::CameraCaptureSession> session;
        bool gaveUp = false;
        // Stops and closes the camera (any thread).
        void close(bool givenUp);
    };
    std::shared_ptr<Capture> _capture = std::make_shared<Capture>();
    // Released by the destructor once the capture is closed.
    std::unique_ptr<capture::CameraLock> _hold;
};

}  // namespace tessura::ui
