#pragma once
// A consumer of the desktop camera built the way the browsers' WebRTC capture meets PipeWire
// cameras, so that a test sees what a browser would:
//
//   - it lists as cameras the nodes whose media role is "Camera" and that have a description, and
//     a camera's capabilities from its EnumFormat params: only a fixed raw format of its list (or
//     MJPG) with a fixed size counts, the rate being the highest of an enum; a camera without one
//     capability is not listed at all;
//   - it opens a camera with one raw format that allows any format of its list (I420 first) at a
//     preferred size and rate within wide ranges, after an MJPG format when the size is larger
//     than 640 x 480; it asks for buffers with rows without padding, a header and a transform;
//   - it reads the header of every buffer (the browsers do so without looking whether there is
//     one) and takes a picture only when its length is exactly the format's.
//
// Threads: a PipeWire thread loop of its own.

#include "tests/camera/CameraConsumer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessura::test {

class BrowserConsumer {
public:
    // The browsers' list, in their order.
    static std::vector<std::string> browserFormats() { return {"I420", "NV12", "YUY2", "UYVY", "RGB"}; }

    struct Capability {
        std::string format;  // "I420", ..., "MJPG"
        int width = 0;
        int height = 0;
        int maxFps = 0;
        friend bool operator==(const Capability&, const Capability&) = default;
    };

    // Asks for these raw formats when it opens a camera.
    explicit BrowserConsumer(std::vector<std::string> formats = browserFormats());
    ~BrowserConsumer();
    BrowserConsumer(const BrowserConsumer&) = delete;
    BrowserConsumer& operator=(const BrowserConsumer&) = delete;

    // Connects to the PipeWire daemon and lists its cameras. "" on success, else what failed.
    std::string listCameras();
    // The listed cameras' descriptions.
    std::vector<std::string> cameras() const;
    std::vector<Capability> capabilities(const std::string& description) const;

    // Opens the listed camera of that description. False when it is not listed.
    bool open(const std::string& description, camerahost::PictureSize preferred, int rate);
    std::optional<Sample> pull(double seconds);
    // What went wrong with the camera's buffers, "" while nothing did.
    std::string fault() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace tessura::test
