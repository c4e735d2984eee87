#pragma once
// The loopback backing: writes the pictures into a v4l2loopback device labelled "Tessura", which
// programs that only take V4L2 cameras open like any webcam.
//
// The writer fixes the device's one format: YUY2 ("YUYV") 1280 x 720 at 30 a second, the format
// every V4L2 webcam program reads. A black picture is written at once, since the loopback device
// lets readers in only once its writer has written.
//
// Who reads: v4l2loopback 0.13 and later tell their writer, by the private event "client usage",
// whether a reader streams; the camera then counts as streamed exactly while one does, and
// pictures are made and written only then. Older releases (Debian 12 has 0.12.7) refuse the
// event: the camera then counts as streamed for as long as it is published.
//
// Threads: a thread of its own waits for the device's events and calls the delegate.

#include "platform/camerahost/CameraHost.h"
#include "platform/camerahost/PictureFormat.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

namespace tessura::camerahost {

// v4l2loopback's event: V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1, its data a 32-bit count of
// streaming readers.
inline constexpr std::uint32_t kLoopbackClientUsageEvent = 0x08000000u + 0x08E00000u + 1u;

// The calls the writer makes on the device: the system's, or a scripted device's in tests.
struct LoopbackDeviceCalls {
    std::function<int(const std::string& path)> open;
    std::function<int(int fd, unsigned long request, void* argument)> ioctl;
    std::function<int(pollfd* fds, nfds_t count, int timeoutMs)> poll;
    std::function<long(int fd, const void* data, std::size_t bytes)> write;
    std::function<int(int fd)> close;
    static LoopbackDeviceCalls system();
};

class V4l2LoopbackCameraHost : public CameraHost {
public:
    static constexpr PictureSize kSize{1280, 720};
    static constexpr int kRate = 30;

    explicit V4l2LoopbackCameraHost(std::string device, LoopbackDeviceCalls calls = LoopbackDeviceCalls::system());
    ~V4l2LoopbackCameraHost() override;

    bool publish(CameraHostDelegate delegate) override;
    void unpublish() override;
    void sendFrame(Pixels bgra, int width, int height) override;
    std::string backingName() const override { return "v4l2loopback " + _device; }

private:
    void watchReaders();
    void readersChanged(bool reading);
    bool writePicture(const std::uint8_t* picture);

    std::string _device;
    LoopbackDeviceCalls _calls;
    CameraHostDelegate _delegate;
    std::mutex _mutex;  // the descriptor, the picture and the converter
    int _fd = -1;
    int _wake = -1;  // an eventfd that ends the watcher
    std::thread _watcher;
    std::atomic<bool> _writing{false};  // a reader streams (or the device cannot tell)
    bool _writeFailed = false;
    PictureConverter _converter;
    std::vector<std::uint8_t> _picture;
};

}  // namespace tessura::camerahost
