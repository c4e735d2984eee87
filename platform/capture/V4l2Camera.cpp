// The V4L2 camera backing: formats read from the device, the configuration lock as an exclusive
// hold of the device node, and memory-mapped streaming converted to UYVY frames.

#include "platform/capture/CameraBackings.h"
#include "platform/capture/FramePool.h"
#include "platform/capture/ScreenSource.h"
#include "platform/capture/V4l2Formats.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <thread>

namespace tessura::capture {

namespace {

int xioctl(int fd, unsigned long request, void* arg)
{
    int result;
    do result = ::ioctl(fd, request, arg);
    while (result == -1 && errno == EINTR);
    return result;
}

class V4l2Lock final : public CameraLock {
public:
    explicit V4l2Lock(int fd) : _fd(fd) {}
    ~V4l2Lock() override
    {
        ::flock(_fd, LOCK_UN);
        ::close(_fd);
    }

private:
    int _fd;
};

// The device node is opened, configured and given its buffers when the session starts, and let go
// of when it stops: between the two other programs (and the settings preview) may use the camera,
// which a V4L2 node refuses them (EBUSY) while another open file holds its buffers.
class V4l2Session final : public CameraCaptureSession {
public:
    V4l2Session(const CameraDeviceInfo& device, const CameraFormat& format, std::int32_t frameRateNum,
                std::int32_t frameRateDen, FrameHandler handler)
        : _device(device), _format(format), _frameRateNum(frameRateNum), _frameRateDen(frameRateDen),
          _handler(std::move(handler)), _pool(std::make_shared<FramePool>())
    {
    }

    ~V4l2Session() override { stop(); }

    // Whether the device takes the format, asked without changing or holding anything.
    bool takesFormat() const
    {
        int fd = ::open(_device.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        v4l2_format fmt = wantedFormat();
        // A driver without the question leaves the answer to the start.
        bool taken = xioctl(fd, VIDIOC_TRY_FMT, &fmt) == 0 ? exactly(fmt) : errno == ENOTTY;
        ::close(fd);
        return taken;
    }

    bool start() override
    {
        std::lock_guard control(_controlMutex);
        if (_thread.joinable()) return true;
        if (!open()) {
            close();
            return false;
        }
        _running = true;
        _thread = std::thread([this] { run(); });
        return true;
    }

    void stop() override
    {
        std::lock_guard control(_controlMutex);
        _running = false;
        if (_wakeFd >= 0) {
            std::uint64_t one = 1;
            (void)!::write(_wakeFd, &one, sizeof one);
        }
        if (_thread.joinable()) {
            if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
            else _thread.join();
        }
        close();
    }

    bool isRunning() const override { return _running; }
    const CameraDeviceInfo& device() const override { return _device; }
    const CameraFormat& format() const override { return _format; }

private:
    struct Mapped {
        void* memory;
        size_t length;
    };

    v4l2_format wantedFormat() const
    {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<__u32>(_format.width);
        fmt.fmt.pix.height = static_cast<__u32>(_format.height);
        fmt.fmt.pix.pixelformat = _format.pixelFormat;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        return fmt;
    }

    // The driver may round: only the exact format is what the engine announced downstream.
    bool exactly(const v4l2_format& fmt) const
    {
        return fmt.fmt.pix.pixelformat == _format.pixelFormat && static_cast<int>(fmt.fmt.pix.width) == _format.width &&
               static_cast<int>(fmt.fmt.pix.height) == _format.height;
    }

    // Opens the device, sets its format and rate, maps its buffers and starts it streaming; false
    // when any step fails (close() then lets go of what was taken).
    bool open()
    {
        _fd = ::open(_device.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (_fd < 0) return false;
        _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_wakeFd < 0) return false;

        v4l2_format fmt = wantedFormat();
        if (xioctl(_fd, VIDIOC_S_FMT, &fmt) != 0 || !exactly(fmt)) return false;
        // The device's own line length: rows are often padded beyond width x bytes per pixel.
        const int minimum = _format.pixelFormat == V4L2_PIX_FMT_NV12 ? _format.width : _format.width * 2;
        _bytesPerLine = std::max(static_cast<int>(fmt.fmt.pix.bytesperline), minimum);

        if (_frameRateNum > 0 && _frameRateDen > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // Frame duration frameRateDen / frameRateNum seconds. Drivers without rate control
            // refuse; the camera then runs at its own rate.
            parm.parm.capture.timeperframe.numerator = static_cast<__u32>(_frameRateDen);
            parm.parm.capture.timeperframe.denominator = static_cast<__u32>(_frameRateNum);
            xioctl(_fd, VIDIOC_S_PARM, &parm);
        }

        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(_fd, VIDIOC_REQBUFS, &request) != 0 || request.count < 2) return false;
        for (__u32 i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (xioctl(_fd, VIDIOC_QUERYBUF, &buffer) != 0) return false;
            void* memory = ::mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, _fd, buffer.m.offset);
            if (memory == MAP_FAILED) return false;
            _buffers.push_back({memory, buffer.length});
            if (xioctl(_fd, VIDIOC_QBUF, &buffer) != 0) return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return xioctl(_fd, VIDIOC_STREAMON, &type) == 0;
    }

    // Stops the streaming, unmaps and frees the buffers and closes the node.
    void close()
    {
        if (_fd >= 0) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(_fd, VIDIOC_STREAMOFF, &type);
        }
        for (const Mapped& m : _buffers) ::munmap(m.memory, m.length);
        _buffers.clear();
        if (_fd >= 0) {
            v4l2_requestbuffers none{};
            none.count = 0;
            none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            none.memory = V4L2_MEMORY_MMAP;
            xioctl(_fd, VIDIOC_REQBUFS, &none);
            ::close(_fd);
            _fd = -1;
        }
        if (_wakeFd >= 0) {
            ::close(_wakeFd);
            _wakeFd = -1;
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "videoqueue");
        std::uint64_t sequence = 0;
        while (_running) {
            pollfd fds[2] = {{_fd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
            int ready = ::poll(fds, 2, 1000);
            if (!_running) return;
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0 || !(fds[0].revents & POLLIN)) {
                if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the camera went away
                continue;
            }
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(_fd, VIDIOC_DQBUF, &buffer) != 0) {
                if (errno == EAGAIN) continue;
                return;
            }
            if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < _buffers.size()) {
                FramePool::Writable out = _pool->acquire(_format.width, _format.height);
                const auto* src = static_cast<const std::uint8_t*>(_buffers[buffer.index].memory);
                if (convertCameraFrameToUyvy(_format.pixelFormat, src, _bytesPerLine, _format.width, _format.height,
                                             out.pixels, out.frame->bytesPerRow)) {
                    out.frame->captureTimeNs = monotonicNs();
                    out.frame->sequence = sequence++;
                    _handler(out.frame);
                }
            }
            xioctl(_fd, VIDIOC_QBUF, &buffer);
        }
    }

    const CameraDeviceInfo _device;
    const CameraFormat _format;
    const std::int32_t _frameRateNum;
    const std::int32_t _frameRateDen;
    FrameHandler _handler;
    std::shared_ptr<FramePool> _pool;
    int _fd = -1;
    int _wakeFd = -1;
    int _bytesPerLine = 0;
    std::vector<Mapped> _buffers;
    std::mutex _controlMutex;
    std::atomic<bool> _running{false};
    std::thread _thread;
};

}  // namespace

std::vector<CameraFormat> v4l2CameraFormats(const CameraDeviceInfo& device)
{
    int fd = ::open(device.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<CameraFormat> formats =
        readV4l2Formats([fd](unsigned long request, void* arg) { return xioctl(fd, request, arg); });
    ::close(fd);
    return formats;
}

std::unique_ptr<CameraLock> lockV4l2Camera(const CameraDeviceInfo& device)
{
    int fd = ::open(device.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // V4L2 nodes may be opened many times over: the exclusive hold is an advisory lock that every
    // instance of the client takes before it configures the camera.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<V4l2Lock>(fd);
}

std::shared_ptr<CameraCaptureSession> makeV4l2CameraSession(const CameraDeviceInfo& device, const CameraFormat& format,
                                                            std::int32_t frameRateNum, std::int32_t frameRateDen,
                                                            CameraCaptureSession::FrameHandler handler)
{
    auto session = std::make_shared<V4l2Session>(device, format, frameRateNum, frameRateDen, std::move(handler));
    if (!session->takesFormat()) return nullptr;
    return session;
}

}  // namespace tessura::capture
