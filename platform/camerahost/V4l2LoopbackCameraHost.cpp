/*
 * Feeds a video output device with converted pictures while somebody reads it. publish opens the
 * device, fixes its format, writes a black picture and, if the driver reports its readers, starts
 * a thread that waits for those reports. readersChanged turns them into _writing and the
 * delegate's calls; sendFrame looks at _writing before it converts and writes. The descriptor and
 * delegate are set before the thread starts, and unpublish joins it before closing the descriptor,
 * so the thread uses both without the mutex.
 */
#include "platform/camerahost/V4l2LoopbackCameraHost.h"

#include "platform/log/Log.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tessura::camerahost {

LoopbackDeviceCalls LoopbackDeviceCalls::system()
{
    LoopbackDeviceCalls calls;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    calls.open = [](const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW); };
    calls.ioctl = [](int fd, unsigned long request, void* argument) {
        int result;
        // A signal may interrupt the call, so it is repeated here; poll is not, and watchReaders
        // handles EINTR for it.
        do result = ::ioctl(fd, request, argument);
        while (result < 0 && errno == EINTR);
        return result;
    };
    calls.poll = [](pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); };
    calls.write = [](int fd, const void* data, std::size_t bytes) { return static_cast<long>(::write(fd, data, bytes)); };
    calls.close = [](int fd) { return ::close(fd); };
    return calls;
}

V4l2LoopbackCameraHost::V4l2LoopbackCameraHost(std::string device, LoopbackDeviceCalls calls)
    : _device(std::move(device)), _calls(std::move(calls)),
      _picture(pictureLayout(PictureFormat::YUY2, kSize).bytes)
{
}

// The watcher uses this object's members, so it must have ended before they are destroyed.
V4l2LoopbackCameraHost::~V4l2LoopbackCameraHost() { unpublish(); }

bool V4l2LoopbackCameraHost::publish(CameraHostDelegate delegate)
{
    // Publishing again starts afresh: the earlier watcher is joined and its descriptor closed
    // before the device is opened anew.
    unpublish();
    const int fd = _calls.open(_device);
    if (fd < 0) {
        tlog("[CameraHost v4l2loopback] cannot open %s: %s", _device.c_str(), std::strerror(errno));
        return false;
    }
    const PictureLayout layout = pictureLayout(PictureFormat::YUY2, kSize);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = kSize.width;
    format.fmt.pix.height = kSize.height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = static_cast<std::uint32_t>(layout.stride);
    format.fmt.pix.sizeimage = static_cast<std::uint32_t>(layout.bytes);
    // The matrix the pictures are written with.
    format.fmt.pix.colorspace =
        pictureMatrix(kSize) == PictureMatrix::Bt709 ? V4L2_COLORSPACE_REC709 : V4L2_COLORSPACE_SMPTE170M;
    // The device may answer with the format another writer fixed: only ours will do.
    if (_calls.ioctl(fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV ||
        format.fmt.pix.width != static_cast<std::uint32_t>(kSize.width) ||
        format.fmt.pix.height != static_cast<std::uint32_t>(kSize.height)) {
        tlog("[CameraHost v4l2loopback] %s refuses YUYV 1280x720: %s", _device.c_str(), std::strerror(errno));
        _calls.close(fd);
        return false;
    }
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // Seconds per picture as a fraction, 1/30, not pictures per second.
    rate.parm.output.timeperframe = {1, kRate};
    _calls.ioctl(fd, VIDIOC_S_PARM, &rate);  // what readers are told; a device without it still works

    v4l2_event_subscription usage{};
    usage.type = kLoopbackClientUsageEvent;
    // Asks for an event with the present state at once, so a reader that already streams is
    // noticed without waiting for a change.
    usage.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    const bool tellsReaders = _calls.ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &usage) == 0;
    {
        std::lock_guard lock(_mutex);
        _fd = fd;
        _delegate = std::move(delegate);
        _writeFailed = false;
        // Black (Y 16, U and V 128): readers can open the device from now on.
        for (std::size_t i = 0; i + 1 < _picture.size(); i += 2) {
            _picture[i] = 16;
            _picture[i + 1] = 128;
        }
        writePicture(_picture.data());
    }
    tlog("[CameraHost v4l2loopback] camera \"Tessura\" published on %s", _device.c_str());
    if (!tellsReaders) {
        tlogText("[CameraHost v4l2loopback] the loopback driver does not tell who reads: the camera counts as in use "
                 "while it is published");
        readersChanged(true);
        return true;
    }
    // Made before the thread starts, because the thread polls it from its first round on.
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    _watcher = std::thread([this] { watchReaders(); });
    return true;
}

// Wakes the watcher through the eventfd and joins it, and only then closes both descriptors. It
// must not be called from a delegate callback on the watcher thread, which would then join itself.
// With nothing published it does no harm, as each step checks its handle first.
void V4l2LoopbackCameraHost::unpublish()
{
    if (_watcher.joinable()) {
        const std::uint64_t one = 1;
        if (::write(_wake, &one, sizeof one) < 0) {}
        _watcher.join();
    }
    if (_wake >= 0) ::close(_wake);
    _wake = -1;
    std::lock_guard lock(_mutex);
    if (_fd >= 0) _calls.close(_fd);
    _fd = -1;
    _writing = false;
}

void V4l2LoopbackCameraHost::watchReaders()
{
    for (;;) {
        pollfd fds[2] = {{_fd, POLLPRI, 0}, {_wake, POLLIN, 0}};
        const int ready = _calls.poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake descriptor is looked at before the device, so a reader event arriving together
        // with the withdrawal is not reported.
        if (ready < 0 || (fds[1].revents & POLLIN)) return;  // withdrawn: no callback follows
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            tlog("[CameraHost v4l2loopback] %s went away", _device.c_str());
            break;
        }
        if (!(fds[0].revents & POLLPRI)) continue;
        v4l2_event event{};
        // One wake-up may stand for several queued events: they are taken until none is pending or
        // the call fails.
        while (_calls.ioctl(_fd, VIDIOC_DQEVENT, &event) == 0) {
            if (event.type == kLoopbackClientUsageEvent) {
                std::uint32_t readers = 0;
                std::memcpy(&readers, event.u.data, sizeof readers);
                readersChanged(readers > 0);
            }
            if (event.pending == 0) break;
        }
    }
    // Reached when the device is gone, not on withdrawal: a stream still counted as running is
    // reported as stopped.
    readersChanged(false);
}

void V4l2LoopbackCameraHost::readersChanged(bool reading)
{
    // Only a change passes: when the count of readers goes from 1 to 2, true follows true and the
    // delegate hears nothing.
    if (_writing.exchange(reading) == reading) return;
    tlogText(reading ? "[CameraHost v4l2loopback] streaming" : "[CameraHost v4l2loopback] paused");
    if (reading && _delegate.streamingStarted) _delegate.streamingStarted();
    if (!reading && _delegate.streamingStopped) _delegate.streamingStopped();
}

// The caller holds _mutex. EAGAIN counts as success: the device had no room, that picture is lost
// and the next one tries again.
bool V4l2LoopbackCameraHost::writePicture(const std::uint8_t* picture)
{
    if (_calls.write(_fd, picture, _picture.size()) >= 0 || errno == EAGAIN) {
        _writeFailed = false;
        return true;
    }
    // Once per stretch of failures, not once a picture.
    if (!_writeFailed) tlog("[CameraHost v4l2loopback] write failed: %s", std::strerror(errno));
    _writeFailed = true;
    return false;
}

void V4l2LoopbackCameraHost::sendFrame(Pixels bgra, int width, int height)
{
    // Nobody reads: nothing to make.
    if (!_writing.load() || !bgra || bgra->size() < static_cast<std::size_t>(width) * height * 4) return;
    std::lock_guard lock(_mutex);
    // _writing was read without the lock, so unpublish may have closed the device in between.
    if (_fd < 0) return;
    if (_converter.convert(bgra->data(), width, height, PictureFormat::YUY2, kSize, _picture.data(), _picture.size()))
        writePicture(_picture.data());
}

}  // namespace tessura::camerahost
