#pragma once
// Camera capture: the video capture devices, their native formats, the configuration lock and a
// capture session that hands every frame over as 8-bit 4:2:2 UYVY with its real row stride
// (CapturedFrame::bytesPerRow: rows may be longer than width x 2).
//
// Backing, chosen by the environment: TESSURA_CAPTURE=synthetic gives the scripted cameras of
// TESSURA_SYNTHETIC_CAMERAS (parseSyntheticCameras) drawing the synthetic moving pattern with its
// frame counter (SyntheticScreen.h); otherwise the V4L2 devices of the machine.
//
// Threads: listing, formats and locking from any thread; a session delivers frames on its own
// capture thread ("videoqueue"); start and stop from any thread except that one.

#include "platform/capture/CapturedFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessura::capture {

// The media subtypes of the formats the engine can send (four-character codes).
inline constexpr const char* kSubtype2vuy = "2vuy";  // 8-bit 4:2:2, UYVY order
inline constexpr const char* kSubtype420v = "420v";  // 8-bit 4:2:0 bi-planar (NV12), video range
inline constexpr const char* kSubtypeYuvs = "yuvs";  // 8-bit 4:2:2, YUYV order

// Frames per second; a fixed rate has minFrameRate == maxFrameRate.
struct FrameRateRange {
    double minFrameRate = 0;
    double maxFrameRate = 0;
    bool operator==(const FrameRateRange&) const = default;
};

struct CameraFormat {
    std::string mediaSubtype;      // kSubtype2vuy, kSubtype420v, kSubtypeYuvs, "dmb1" (motion JPEG) or
                                   // the device's own four-character code
    std::uint32_t pixelFormat = 0; // the backing's own code of the format (a V4L2 fourcc)
    int width = 0;
    int height = 0;
    std::vector<FrameRateRange> frameRateRanges;
    bool operator==(const CameraFormat&) const = default;
};

struct CameraDeviceInfo {
    std::string uniqueID;
    std::string localizedName;
    std::string path;  // the device node; empty for synthetic cameras
    bool operator==(const CameraDeviceInfo&) const = default;
};

enum class CameraBacking { V4L2, Synthetic };
CameraBacking cameraBacking();

// The cameras in the platform's order. Throws std::runtime_error when the list cannot be read.
std::vector<CameraDeviceInfo> cameraDevices();
// The device's native formats, in its order; empty when it cannot be read.
std::vector<CameraFormat> cameraFormats(const CameraDeviceInfo& device);

// The configuration lock: while held, no other client of the device (in this process or, for
// V4L2, any process that locks too) can lock it. Released with the object.
//
// A camera streams to one user at a time (V4L2 refuses a second), so a user that can do without
// it (a preview) takes a yielding hold instead: the same lock, except that a lockForConfiguration
// of the camera in this process takes the camera from it. Its giveUp runs first, on the asking
// thread, and must have stopped and closed whatever it opened of the camera when it returns; then
// the hold is released and the lock handed over.
class CameraLock {
public:
    // Nothing when the device is gone or held by someone else.
    static std::unique_ptr<CameraLock> lockForConfiguration(const CameraDeviceInfo& device);
    // Nothing when the device is gone or held by someone else (a user that does not yield).
    static std::unique_ptr<CameraLock> lockYielding(const CameraDeviceInfo& device, std::function<void()> giveUp);
    virtual ~CameraLock() = default;
};

class CameraCaptureSession {
public:
    using FrameHandler = std::function<void(const std::shared_ptr<const CapturedFrame>& frame)>;

    // A session for the format and the frame duration frameRateDen / frameRateNum seconds (a
    // numerator of 0 leaves the device's rate); nothing when the device refuses the format. The
    // session is not running and holds nothing of the device: start() takes the camera (false when
    // another user streams it) and stop() lets it go.
    static std::shared_ptr<CameraCaptureSession> make(const CameraDeviceInfo& device, const CameraFormat& format,
                                                      std::int32_t frameRateNum, std::int32_t frameRateDen,
                                                      FrameHandler handler);
    virtual ~CameraCaptureSession() = default;
    virtual bool start() = 0;
    // Returns once no frame is being delivered any more.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual const CameraDeviceInfo& device() const = 0;
    virtual const CameraFormat& format() const = 0;
};

// "uniqueID|name|format,format,..." entries separated by ";". A format is "subtype:WIDTHxHEIGHT@rates"
// where rates are joined by "+", each a fixed rate ("30", "30000/1001") or a range ("15-30").
// Malformed entries are skipped.
std::vector<std::pair<CameraDeviceInfo, std::vector<CameraFormat>>> parseSyntheticCameras(const std::string& text);

namespace synthetic {
// Whether a session streams the synthetic camera now: a synthetic camera, like a V4L2 device,
// serves one started session at a time and is free for another once that session stops.
bool cameraStreams(const std::string& uniqueID);
}  // namespace synthetic

// Converts one camera picture in the device's layout to UYVY. `srcStride` is the device's bytes per
// line (for NV12 the chroma plane follows the luma plane at srcStride x height). False for a layout
// it does not know.
bool convertCameraFrameToUyvy(std::uint32_t pixelFormat, const std::uint8_t* src, int srcStride, int width,
                              int height, std::uint8_t* dst, int dstStride);

}  // namespace tessura::capture
