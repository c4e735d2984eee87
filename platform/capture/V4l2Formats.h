#pragma once
// Reading a V4L2 device's formats: pixel formats (VIDIOC_ENUM_FMT), their frame sizes
// (VIDIOC_ENUM_FRAMESIZES) and frame intervals (VIDIOC_ENUM_FRAMEINTERVALS), as camera formats.
// The ioctl is a parameter, so a recorded table of a device's answers can stand in for the device.

#include "platform/capture/CameraCapture.h"

#include <functional>
#include <string>
#include <vector>

namespace tessura::capture {

// ioctl(fd, request, arg): 0, or -1 with errno set (EINVAL ends an enumeration).
using V4l2Ioctl = std::function<int(unsigned long request, void* arg)>;

std::vector<CameraFormat> readV4l2Formats(const V4l2Ioctl& ioctl);

// The media subtype of a V4L2 pixel format: UYVY "2vuy", NV12 "420v", YUYV "yuvs", MJPEG "dmb1",
// others their own four characters.
std::string mediaSubtypeOfV4l2(std::uint32_t pixelFormat);

}  // namespace tessura::capture
