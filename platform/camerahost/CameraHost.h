#pragma once
// The desktop camera that the camera host publishes: one device "Tessura" whose consumers choose
// among the formats, sizes and rates of PictureFormat.h.
//
// Backings:
//   - PipeWire (the desktop's backing): a video source node "tessura-camera", described "Tessura",
//     that applications find among the desktop's cameras;
//   - a v4l2loopback writer, chosen instead when a loopback device labelled "Tessura" exists;
//   - a recording backing for tests (RecordingCameraHost.h).
//
// Pictures of any size may be sent; the backing makes of them the format and size its consumers
// negotiated. The backing holds a picture it was sent until it has made its own from it or a newer
// one replaced it, and then lets go of it: the sender's buffers stay out for that long.
// sendFrame() may be called from any thread, one call at a time.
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

inline constexpr const char* kNodeName = "tessura-camera";
inline constexpr const char* kDescription = "Tessura";

// A BGRA picture, rows of width * 4 bytes without gaps (the vector may be longer).
using Pixels = std::shared_ptr<const std::vector<std::uint8_t>>;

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
    // One picture of width x height.
    virtual void sendFrame(Pixels bgra, int width, int height) = 0;
    virtual std::string backingName() const = 0;
};

// The v4l2loopback writer when a device labelled "Tessura" exists, else the PipeWire source.
std::unique_ptr<CameraHost> makeDesktopCameraHost();

// The /dev/videoN of a v4l2loopback device labelled "Tessura" under the given sysfs folder, or "".
std::string findLoopbackDevice(const std::string& sysClassFolder = "/sys/class/video4linux");

}  // namespace tessura::camerahost
