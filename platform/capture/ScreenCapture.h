#pragma once
// Screen capture of one display: a session delivers UYVY frames at a steady rate to a handler on
// its own capture thread ("screenqueue"), scaled by its scale factor. The backing follows
// captureBacking() (Displays.h): XShm with the XFixes cursor on X11, or the synthetic picture.

#include "platform/capture/CapturedFrame.h"
#include "platform/capture/Displays.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tessura::capture {

struct ScreenCaptureConfig {
    std::uint32_t displayId = 0;
    bool capturesCursor = false;   // draw the desktop's own cursor into the picture
    int framesPerSecond = 30;      // the minimum frame interval is 1 / framesPerSecond
    double scaleFactor = 1.0;      // capture pixels per backing pixel
    bool operator==(const ScreenCaptureConfig&) const = default;
};

// The size of the frames for a display at a scale: whole pixels, an even width (two pixels share
// their chroma in UYVY).
struct PixelDims {
    int width = 0;
    int height = 0;
    bool operator==(const PixelDims&) const = default;
};
PixelDims captureFrameSize(const DisplayInfo& display, double scaleFactor);

class ScreenCaptureSession {
public:
    using FrameHandler = std::function<void(const std::shared_ptr<const CapturedFrame>& frame)>;

    // Nothing when the display does not exist or cannot be captured. The session is not running.
    static std::shared_ptr<ScreenCaptureSession> make(const ScreenCaptureConfig& config, FrameHandler handler);

    virtual ~ScreenCaptureSession() = default;
    virtual void start() = 0;
    // Returns once no frame is being delivered any more.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Applies from the next frame on.
    virtual void setScaleFactor(double scaleFactor) = 0;
    virtual ScreenCaptureConfig configuration() const = 0;
    // Frame memory blocks allocated so far (steady capture recycles them).
    virtual size_t frameAllocations() const = 0;
};

}  // namespace tessura::capture
