#pragma once
// The loopback backing: writes the pictures into a v4l2loopback device labelled "Tessura", which
// applications open like any webcam. The loopback driver does not tell its writer who reads, so
// the device counts as streamed from the moment it is published until it is withdrawn.

#include "platform/camerahost/CameraHost.h"

#include <mutex>
#include <vector>

namespace tessura::camerahost {

class V4l2LoopbackCameraHost : public CameraHost {
public:
    explicit V4l2LoopbackCameraHost(std::string device);
    ~V4l2LoopbackCameraHost() override;

    bool publish(CameraHostDelegate delegate) override;
    void unpublish() override;
    void sendFrame(const std::uint8_t* bgra, int width, int height) override;
    std::string backingName() const override { return "v4l2loopback " + _device; }

private:
    std::string _device;
    CameraHostDelegate _delegate;
    std::mutex _mutex;
    int _fd = -1;
    std::vector<std::uint8_t> _picture;
};

}  // namespace tessura::camerahost
