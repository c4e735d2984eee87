#pragma once
// The desktop camera that the camera host publishes: one device "Tessura" with one stream of
// 1280 x 720 BGRx pictures at 30 a second.
//
// Backings:
//   - PipeWire (the desktop's backing): a video source node "tessura-camera", described "Tessura",
//     that applications find among the desktop's cameras;
//   - a v4l2loopback writer, chosen instead when a loopback device labelled "Tessura" exists;
//   - a recording backing for tests (RecordingCameraHost.h).
//
// Pictures of any size may be sent; the host scales them to the published size, since the device
// offers that one format only. sendFrame() may be called from any thread, one call at a time.
//
// Threads: the delegate's callbacks arrive on the backing's own thread; the receiver moves them
// to wherever its state lives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessura::camerahost {

inline constexpr int kPublishedWidth = 1280;
inline constexpr int kPublishedHeight = 720;
inline constexpr int kFrameRate = 30;
inline constexpr const char* kNodeName = "tessura-camera";
inline constexpr const char* kDescription = "Tessura";

struct CameraHostDelegate {
    // The first consumer started the stream / the last one left it.
    std::function<void()> streamingStarted;
    std::function<void()> streamingStopped;
    // How many consumers are linked to the device now (informational: a link may never carry a
    // picture, so it starts nothing by itself).
    std::function<void(int)> consumersChanged;
};

class CameraHost {
public:
    virtual ~CameraHost() = default;

    // Makes the device visible to applications. False when the backing is not available.
    virtual bool publish(CameraHostDelegate delegate) = 0;
    // Withdraws the device; no callback follows.
    virtual void unpublish() = 0;
    // One picture, BGRA/BGRx, rows of width * 4 bytes without gaps.
    virtual void sendFrame(const std::uint8_t* bgra, int width, int height) = 0;
    virtual std::string backingName() const = 0;
};

// The v4l2loopback writer when a device labelled "Tessura" exists, else the PipeWire source.
std::unique_ptr<CameraHost> makeDesktopCameraHost();

// Scales (or copies) a BGRA picture into a published-size BGRx buffer of stride width * 4.
// False for an empty or impossible picture.
bool scaleToPublished(const std::uint8_t* src, int width, int height, std::uint8_t* dst);

// The /dev/videoN of a v4l2loopback device labelled "Tessura" under the given sysfs folder, or "".
std::string findLoopbackDevice(const std::string& sysClassFolder = "/sys/class/video4linux");

}  // namespace tessura::camerahost
