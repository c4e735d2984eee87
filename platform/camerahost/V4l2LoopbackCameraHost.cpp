#include "platform/camerahost/V4l2LoopbackCameraHost.h"

#include "platform/log/Log.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tessura::camerahost {

V4l2LoopbackCameraHost::V4l2LoopbackCameraHost(std::string device)
    : _device(std::move(device)), _picture(static_cast<size_t>(kPublishedWidth) * kPublishedHeight * 4)
{
}

V4l2LoopbackCameraHost::~V4l2LoopbackCameraHost() { unpublish(); }

bool V4l2LoopbackCameraHost::publish(CameraHostDelegate delegate)
{
    unpublish();
    const int fd = ::open(_device.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        tlog("[CameraHost v4l2loopback] cannot open %s: %s", _device.c_str(), std::strerror(errno));
        return false;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = kPublishedWidth;
    format.fmt.pix.height = kPublishedHeight;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_XBGR32;  // bytes B, G, R, X
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = kPublishedWidth * 4;
    format.fmt.pix.sizeimage = static_cast<std::uint32_t>(_picture.size());
    if (::ioctl(fd, VIDIOC_S_FMT, &format) < 0) {
        tlog("[CameraHost v4l2loopback] %s refuses BGRx 1280x720: %s", _device.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    {
        std::lock_guard lock(_mutex);
        _fd = fd;
        _delegate = std::move(delegate);
    }
    tlog("[CameraHost v4l2loopback] camera \"Tessura\" published on %s", _device.c_str());
    if (_delegate.streamingStarted) _delegate.streamingStarted();
    return true;
}

void V4l2LoopbackCameraHost::unpublish()
{
    std::lock_guard lock(_mutex);
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

void V4l2LoopbackCameraHost::sendFrame(const std::uint8_t* bgra, int width, int height)
{
    std::lock_guard lock(_mutex);
    if (_fd < 0 || !scaleToPublished(bgra, width, height, _picture.data())) return;
    if (::write(_fd, _picture.data(), _picture.size()) < 0 && errno != EAGAIN)
        tlog("[CameraHost v4l2loopback] write failed: %s", std::strerror(errno));
}

}  // namespace tessura::camerahost
