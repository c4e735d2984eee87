/*
 * Walks three nested enumerations through the caller's ioctl: the pixel formats, the frame sizes
 * of each, and the frame intervals of each size. Every pair of pixel format and size becomes one
 * CameraFormat carrying its own frame rates. Each level counts an index up from zero until a query
 * fails, so a failure shortens the result rather than being reported. The functions share no
 * state.
 */
#include "platform/capture/V4l2Formats.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <utility>

namespace tessura::capture {

namespace {

// Sizes offered for a device that describes its sizes as a range rather than a list: the usual
// camera sizes that lie on its grid, and its largest size.
constexpr std::pair<int, int> kRangeSizes[] = {{1920, 1080}, {1280, 720}, {1120, 630}, {960, 540}, {848, 480},
                                               {640, 480},   {640, 360},  {352, 288},  {320, 240}, {320, 180}};

// The grid starts at min, not at zero: with min 120 and step 16, 360 fits (240 is 15 steps) but
// 480 does not (360 leaves 8). The range test comes first so that the unsigned subtraction cannot
// wrap, and a step of 0 never reaches the remainder.
bool onGrid(int value, __u32 min, __u32 max, __u32 step)
{
    if (value < static_cast<int>(min) || value > static_cast<int>(max)) return false;
    return step <= 1 || (static_cast<__u32>(value) - min) % step == 0;
}

std::vector<std::pair<int, int>> frameSizes(const V4l2Ioctl& ioctl, __u32 pixelFormat)
{
    std::vector<std::pair<int, int>> sizes;
    for (__u32 index = 0;; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = pixelFormat;
        if (ioctl(VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(size.discrete.width, size.discrete.height);
            continue;
        }
        const v4l2_frmsize_stepwise& s = size.stepwise;
        // The largest size goes in first without a grid test; the loop skips it, so a 1280x720
        // maximum is listed once.
        sizes.emplace_back(s.max_width, s.max_height);
        for (auto [w, h] : kRangeSizes)
            if ((w != static_cast<int>(s.max_width) || h != static_cast<int>(s.max_height)) &&
                onGrid(w, s.min_width, s.max_width, s.step_width) && onGrid(h, s.min_height, s.max_height, s.step_height))
                sizes.emplace_back(w, h);
        break;  // a range is the only entry
    }
    return sizes;
}

// V4L2 gives seconds per frame, so the rate is the fraction inverted. A zero numerator yields 0,
// which frameRates drops.
double framesPerSecond(const v4l2_fract& interval)
{
    return interval.numerator == 0 ? 0.0 : static_cast<double>(interval.denominator) / interval.numerator;
}

std::vector<FrameRateRange> frameRates(const V4l2Ioctl& ioctl, __u32 pixelFormat, int width, int height)
{
    std::vector<FrameRateRange> ranges;
    for (__u32 index = 0;; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = static_cast<__u32>(width);
        interval.height = static_cast<__u32>(height);
        if (ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // A listed interval is one fixed rate: 1001/30000 s is 29.97 frames per second.
            double fps = framesPerSecond(interval.discrete);
            if (fps > 0) ranges.push_back({fps, fps});
            continue;
        }
        // The shortest interval is the highest rate.
        double high = framesPerSecond(interval.stepwise.min);
        // Intervals from 1/30 s to 1/5 s become the range 5 to 30. If either end has no usable
        // rate, the whole range is left out.
        double low = framesPerSecond(interval.stepwise.max);
        if (high > 0 && low > 0) ranges.push_back({low, high});
        break;
    }
    return ranges;
}

}  // namespace

std::string mediaSubtypeOfV4l2(std::uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_UYVY: return kSubtype2vuy;
    case V4L2_PIX_FMT_NV12: return kSubtype420v;
    case V4L2_PIX_FMT_YUYV: return kSubtypeYuvs;
    case V4L2_PIX_FMT_MJPEG: return "dmb1";
    default: break;
    }
    std::string code(4, ' ');
    // A V4L2 code holds its first character in the lowest byte: for GREY, shift 0 gives 'G' and
    // shift 24 gives 'Y'.
    for (int i = 0; i < 4; ++i) code[i] = static_cast<char>((pixelFormat >> (8 * i)) & 0xff);
    return code;
}

std::vector<CameraFormat> readV4l2Formats(const V4l2Ioctl& ioctl)
{
    std::vector<CameraFormat> formats;
    for (__u32 index = 0;; ++index) {
        // Cleared afresh on each pass, because V4L2 wants the reserved fields zero.
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl(VIDIOC_ENUM_FMT, &description) != 0) break;
        // Emulated formats are converted in the driver's helper library, not by the device.
        if (description.flags & V4L2_FMT_FLAG_EMULATED) continue;
        // A pixel format without sizes adds nothing, while a size without rates is still listed,
        // with empty ranges.
        for (auto [width, height] : frameSizes(ioctl, description.pixelformat)) {
            CameraFormat format;
            format.mediaSubtype = mediaSubtypeOfV4l2(description.pixelformat);
            format.pixelFormat = description.pixelformat;
            format.width = width;
            format.height = height;
            format.frameRateRanges = frameRates(ioctl, description.pixelformat, width, height);
            formats.push_back(std::move(format));
        }
    }
    return formats;
}

}  // namespace tessura::capture
