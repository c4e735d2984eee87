// Camera capture without a camera: the V4L2 format reading against a recorded table of a device's
// answers, the conversion of padded camera rows to UYVY, and the synthetic cameras.

#include "platform/capture/CameraCapture.h"
#include "platform/capture/SyntheticScreen.h"
#include "platform/capture/V4l2Formats.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace tessura::capture {
namespace {

// A device's answers, as a USB camera gave them: per pixel format, its sizes, and per size its
// intervals. Anything past the end of a list answers EINVAL, as the driver does.
struct RecordedSize {
    // Its index and pixel_format stay zero in the record; the device fills them in from the
    // question when it answers.
    v4l2_frmsizeenum size;
    std::vector<v4l2_frmivalenum> intervals;
};
struct RecordedFormat {
    __u32 pixelformat;
    __u32 flags;
    std::vector<RecordedSize> sizes;
};

// The braces zero the whole structure, so the fields not set here hold no stray values.
v4l2_frmsizeenum discreteSize(__u32 w, __u32 h)
{
    v4l2_frmsizeenum s{};
    s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    s.discrete = {w, h};
    return s;
}
// An interval is seconds per frame as a fraction, the inverse of a rate: 1/30 means 30 frames a
// second.
v4l2_frmivalenum discreteInterval(__u32 num, __u32 den)
{
    v4l2_frmivalenum i{};
    i.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    i.discrete = {num, den};
    return i;
}

// Takes the place of the ioctl call on a device. A caller enumerates as with a driver: it raises
// the index from 0 until the answer is -1, first over formats, then over the sizes of a format,
// then over the intervals of a size. The calls are const and only read the table, so the same
// question gets the same answer each time.
class RecordedDevice {
public:
    explicit RecordedDevice(std::vector<RecordedFormat> formats) : _formats(std::move(formats)) {}

    int operator()(unsigned long request, void* arg) const
    {
        if (request == VIDIOC_ENUM_FMT) {
            auto* d = static_cast<v4l2_fmtdesc*>(arg);
            if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= _formats.size()) return fail();
            d->pixelformat = _formats[d->index].pixelformat;
            d->flags = _formats[d->index].flags;
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMESIZES) {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            const RecordedFormat* f = find(s->pixel_format);
            if (!f || s->index >= f->sizes.size()) return fail();
            // The next line overwrites the whole structure, including the two fields that carried
            // the question. They are saved first and put back, since a driver returns them
            // unchanged.
            __u32 index = s->index, pixelFormat = s->pixel_format;
            *s = f->sizes[index].size;
            s->index = index;
            s->pixel_format = pixelFormat;
            return 0;
        }
        if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
            auto* i = static_cast<v4l2_frmivalenum*>(arg);
            const RecordedFormat* f = find(i->pixel_format);
            if (!f) return fail();
            for (const RecordedSize& size : f->sizes) {
                // Intervals are asked for the sizes the device listed (for a range, any size on it).
                bool matches = size.size.type == V4L2_FRMSIZE_TYPE_DISCRETE
                                   ? size.size.discrete.width == i->width && size.size.discrete.height == i->height
                                   : i->width <= size.size.stepwise.max_width && i->height <= size.size.stepwise.max_height;
                if (!matches) continue;
                // The first size that matches decides: once its intervals run out the answer is
                // EINVAL, and later sizes are not tried.
                if (i->index >= size.intervals.size()) return fail();
                // A copy, so that filling in the question's fields does not alter the recorded
                // table.
                v4l2_frmivalenum answer = size.intervals[i->index];
                answer.index = i->index;
                answer.pixel_format = i->pixel_format;
                answer.width = i->width;
                answer.height = i->height;
                *i = answer;
                return 0;
            }
            return fail();
        }
        return fail();
    }

private:
    // Fails the way ioctl does, with -1 and the reason in errno.
    static int fail()
    {
        errno = EINVAL;
        return -1;
    }
    // The pointer leads into _formats, which is not changed after construction, so it stays valid
    // as long as the device does. Null means the format is not listed.
    const RecordedFormat* find(__u32 pixelformat) const
    {
        for (const RecordedFormat& f : _formats)
            if (f.pixelformat == pixelformat) return &f;
        return nullptr;
    }
    std::vector<RecordedFormat> _formats;
};

TEST(V4l2Formats, ReadsFormatsSizesAndIntervalsFromTheDevice)
{
    v4l2_frmsizeenum range{};
    range.type = V4L2_FRMSIZE_TYPE_STEPWISE;
    // Smallest, largest and step, first for the width, then for the height. 848 x 480 lies on this
    // grid: (848 - 320) / 16 = 33 and (480 - 180) / 4 = 75, both whole.
    range.stepwise = {320, 1280, 16, 180, 720, 4};
    v4l2_frmivalenum variable{};
    variable.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
    // The shortest interval is the highest rate: from 1/30 s to 1/5 s becomes the range of 5 to 30
    // frames a second expected below.
    variable.stepwise.min = {1, 30};
    variable.stepwise.max = {1, 5};
    variable.stepwise.step = {1, 1};

    RecordedDevice device({
        {V4L2_PIX_FMT_YUYV, 0,
         {{discreteSize(1280, 720), {discreteInterval(1, 30), discreteInterval(1, 15)}},
          {discreteSize(848, 480), {discreteInterval(1001, 30000)}}}},
        {V4L2_PIX_FMT_MJPEG, V4L2_FMT_FLAG_COMPRESSED, {{discreteSize(1920, 1080), {discreteInterval(1, 30)}}}},
        // Converted by the helper library, not the device: not a native format.
        {V4L2_PIX_FMT_NV12, V4L2_FMT_FLAG_EMULATED, {{discreteSize(1280, 720), {discreteInterval(1, 30)}}}},
        {V4L2_PIX_FMT_UYVY, 0, {{range, {variable}}}},
    });
    // std::cref passes the device by reference, so its table is not copied along with the
    // callable.
    std::vector<CameraFormat> formats = readV4l2Formats(std::cref(device));

    const double ntsc = 30000.0 / 1001.0;
    // Formats come in the device's order, and the sizes picked from a range from the largest down.
    // NV12 is missing because the device marks it as emulated.
    std::vector<CameraFormat> expected = {
        {"yuvs", V4L2_PIX_FMT_YUYV, 1280, 720, {{30, 30}, {15, 15}}},
        // A listed 1001/30000 s interval is the fixed rate 29.97.
        {"yuvs", V4L2_PIX_FMT_YUYV, 848, 480, {{ntsc, ntsc}}},
        {"dmb1", V4L2_PIX_FMT_MJPEG, 1920, 1080, {{30, 30}}},
        // A size range offers its largest size and the usual sizes on its grid.
        {"2vuy", V4L2_PIX_FMT_UYVY, 1280, 720, {{5, 30}}},
        {"2vuy", V4L2_PIX_FMT_UYVY, 960, 540, {{5, 30}}},
        {"2vuy", V4L2_PIX_FMT_UYVY, 848, 480, {{5, 30}}},
        {"2vuy", V4L2_PIX_FMT_UYVY, 640, 480, {{5, 30}}},
        {"2vuy", V4L2_PIX_FMT_UYVY, 640, 360, {{5, 30}}},
        {"2vuy", V4L2_PIX_FMT_UYVY, 352, 288, {{5, 30}}},
        {"2vuy", V4L2_PIX_FMT_UYVY, 320, 240, {{5, 30}}},
        {"2vuy", V4L2_PIX_FMT_UYVY, 320, 180, {{5, 30}}},
    };
    // Stops the test on a difference in length, since the loop below indexes both lists.
    ASSERT_EQ(formats.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(formats[i], expected[i]) << i;

    // Naming a format does not depend on the device offering it: NV12 has its subtype although it
    // was left out above. RGB3 comes back as its own four characters.
    EXPECT_EQ(mediaSubtypeOfV4l2(V4L2_PIX_FMT_NV12), "420v");
    EXPECT_EQ(mediaSubtypeOfV4l2(v4l2_fourcc('R', 'G', 'B', '3')), "RGB3");
}

TEST(V4l2Formats, ADeviceThatAnswersNothingHasNoFormats)
{
    // With an empty table the very first question, format index 0, already fails.
    RecordedDevice device({});
    EXPECT_TRUE(readV4l2Formats(std::cref(device)).empty());
}

// YUYV 848 pixels wide comes with 1728 bytes a line (1696 used): the padding must not shift rows.
TEST(CameraConversion, PaddedRowsConvertRowByRow)
{
    // A row uses 848 * 2 = 1696 bytes, which leaves 32 of padding in the source and 96 in the
    // target. The two strides differ, so using one in place of the other shifts every row after
    // the first.
    const int width = 848, height = 6, srcStride = 1728, dstStride = 1792;
    std::vector<std::uint8_t> src(static_cast<size_t>(srcStride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // Luma and V depend on the row and U on the column, so a swapped row, a shifted column
            // or a wrong byte order shows up as a wrong value.
            std::uint8_t* p = &src[y * srcStride + x * 4];
            p[0] = static_cast<std::uint8_t>(16 + y);       // Y0
            p[1] = static_cast<std::uint8_t>(x & 0xff);     // U
            p[2] = static_cast<std::uint8_t>(200 - y);      // Y1
            p[3] = static_cast<std::uint8_t>(100 + y);      // V
        }
    std::vector<std::uint8_t> dst(static_cast<size_t>(dstStride) * height, 0x55);
    ASSERT_TRUE(convertCameraFrameToUyvy(V4L2_PIX_FMT_YUYV, src.data(), srcStride, width, height, dst.data(), dstStride));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            // UYVY swaps the bytes of each pair. In row 2 at x = 300 the source holds 18, 44, 198,
            // 102 (300 & 0xff is 44) and the target must hold 44, 18, 102, 198.
            const std::uint8_t* p = &dst[y * dstStride + x * 4];
            ASSERT_EQ(p[0], x & 0xff) << y << "," << x;
            ASSERT_EQ(p[1], 16 + y);
            ASSERT_EQ(p[2], 100 + y);
            ASSERT_EQ(p[3], 200 - y);
        }
        // The row's padding is left as it was.
        EXPECT_EQ(dst[y * dstStride + width * 2], 0x55);
    }

    // UYVY rows are copied as they are.
    std::vector<std::uint8_t> copy(static_cast<size_t>(dstStride) * height, 0);
    // The same source bytes are now declared as UYVY. What they depict does not matter, as only
    // the 1696 used bytes of each row are compared.
    ASSERT_TRUE(convertCameraFrameToUyvy(V4L2_PIX_FMT_UYVY, src.data(), srcStride, width, height, copy.data(), dstStride));
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(0, std::memcmp(&copy[y * dstStride], &src[y * srcStride], width * 2)) << y;

    // MJPEG is compressed and has no rows to convert, so the call has to report failure.
    EXPECT_FALSE(convertCameraFrameToUyvy(V4L2_PIX_FMT_MJPEG, src.data(), srcStride, width, height, dst.data(), dstStride));
}

TEST(CameraConversion, Nv12WithPaddedLinesBecomesUyvy)
{
    // 16 * 4 = 64 bytes of luma and two chroma rows of 16 bytes make 96 in all; chroma starts at
    // byte 64.
    const int width = 8, height = 4, stride = 16;
    // Luma rows of 8 used bytes in 16, then the interleaved chroma rows with the same line length.
    std::vector<std::uint8_t> src(static_cast<size_t>(stride) * height * 3 / 2, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) src[y * stride + x] = static_cast<std::uint8_t>(50 + y * 10);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            src[stride * height + y * stride + x * 2] = 90;       // U
            src[stride * height + y * stride + x * 2 + 1] = 170;  // V
        }
    std::vector<std::uint8_t> dst(static_cast<size_t>(width) * 2 * height, 0);
    ASSERT_TRUE(convertCameraFrameToUyvy(V4L2_PIX_FMT_NV12, src.data(), stride, width, height, dst.data(), width * 2));
    // Each chroma row serves two picture rows, so all four rows show the same U and V while the
    // luma climbs from 50 to 80. The target has no padding: 16 bytes a row.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) {
            const std::uint8_t* p = &dst[y * width * 2 + x * 4];
            EXPECT_EQ(p[0], 90);
            EXPECT_EQ(p[1], 50 + y * 10);
            EXPECT_EQ(p[2], 170);
            EXPECT_EQ(p[3], 50 + y * 10);
        }
}

TEST(SyntheticCameras, ScriptedListWithRatesAndMalformedEntriesSkipped)
{
    // Cameras are separated by semicolons and hold an id, a name and a list of formats. A format
    // is subtype:WIDTHxHEIGHT@rates, with plus signs between rates and a dash for a range. The
    // second entry lacks a height and the third an id; both are dropped without costing the valid
    // entry after them.
    auto cameras = parseSyntheticCameras(
        "cam-a|Desk Camera|2vuy:1280x720@15-30+30000/1001,yuvs:848x480@25;"
        "broken|No Size|2vuy:1280@30;"
        "|No Id|2vuy:640x480@30;"
        "cam-b|Tessura|420v:640x360@30");
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].first, (CameraDeviceInfo{"cam-a", "Desk Camera", ""}));
    ASSERT_EQ(cameras[0].second.size(), 2u);
    const double ntsc = 30000.0 / 1001.0;
    // 15-30 becomes one range; a single rate such as 30000/1001 becomes a range whose two ends are
    // equal.
    EXPECT_EQ(cameras[0].second[0], (CameraFormat{"2vuy", V4L2_PIX_FMT_UYVY, 1280, 720, {{15, 30}, {ntsc, ntsc}}}));
    EXPECT_EQ(cameras[0].second[1], (CameraFormat{"yuvs", V4L2_PIX_FMT_YUYV, 848, 480, {{25, 25}}}));
    EXPECT_EQ(cameras[1].first.localizedName, "Tessura");
}

// Offers one scripted camera with two formats through the environment. The variables belong to the
// whole process, so TearDown removes them again before other tests run.
class SyntheticCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TESSURA_CAPTURE", "synthetic", 1);
        setenv("TESSURA_SYNTHETIC_CAMERAS", "cam-a|Desk Camera|yuvs:848x480@30,2vuy:1280x720@30", 1);
    }
    void TearDown() override
    {
        unsetenv("TESSURA_SYNTHETIC_CAMERAS");
        unsetenv("TESSURA_CAPTURE");
    }
};

TEST_F(SyntheticCamera, TheLockIsExclusiveUntilReleased)
{
    std::vector<CameraDeviceInfo> devices = cameraDevices();
    ASSERT_EQ(devices.size(), 1u);
    auto first = CameraLock::lockForConfiguration(devices[0]);
    ASSERT_TRUE(first);
    EXPECT_FALSE(CameraLock::lockForConfiguration(devices[0]));
    // Giving up the lock object is what frees the camera; the next attempt succeeds only because
    // of it.
    first.reset();
    EXPECT_TRUE(CameraLock::lockForConfiguration(devices[0]));
    // A device that is not in the list cannot be locked, even though nobody holds it.
    EXPECT_FALSE(CameraLock::lockForConfiguration(CameraDeviceInfo{"unknown", "Nobody", ""}));
}

// A session holds the camera from its start to its stop, not from its making: one made and never
// started (a start that failed further on) leaves the camera to everyone else.
TEST_F(SyntheticCamera, ASessionHoldsTheCameraOnlyWhileItStreams)
{
    const CameraDeviceInfo device = cameraDevices().at(0);
    const CameraFormat format = cameraFormats(device).at(0);
    // Two sessions for one camera may exist side by side; making them claims nothing.
    auto first = CameraCaptureSession::make(device, format, 30, 1, [](const auto&) {});
    auto second = CameraCaptureSession::make(device, format, 30, 1, [](const auto&) {});
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(synthetic::cameraStreams("cam-a"));

    ASSERT_TRUE(first->start());
    EXPECT_TRUE(synthetic::cameraStreams("cam-a"));
    EXPECT_FALSE(second->start()) << "two sessions stream one camera";
    first->stop();
    EXPECT_FALSE(synthetic::cameraStreams("cam-a"));

    // The second session was refused a moment ago and can start now, so a failed start does not
    // spoil a session for later.
    ASSERT_TRUE(second->start());
    // Destroying a streaming session without calling stop() must release the camera as well.
    second.reset();
    EXPECT_FALSE(synthetic::cameraStreams("cam-a"));
    first.reset();
}

TEST_F(SyntheticCamera, DeliversCountedFramesWithTheirRealStride)
{
    CameraDeviceInfo device = cameraDevices().at(0);
    std::vector<CameraFormat> formats = cameraFormats(device);
    ASSERT_EQ(formats.size(), 2u);

    // Declared before the session, so they are destroyed after it and outlive the callback that
    // uses them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<const CapturedFrame>> frames;
    auto session = CameraCaptureSession::make(device, formats[0], 30, 1, [&](const auto& frame) {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        arrived.notify_all();
    });
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->isRunning());
    ASSERT_TRUE(session->start());
    {
        // The inner block gives the mutex back before stop() is called. A callback still waiting
        // for it could otherwise never finish, and a stop that waits for the callback would hang.
        std::unique_lock lock(mutex);
        // The condition is checked before waiting, so frames that arrived earlier count; five
        // seconds is only the limit for a failure.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return frames.size() >= 3; }));
    }
    session->stop();
    EXPECT_FALSE(session->isRunning());
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < frames.size(); ++i) {
        const CapturedFrame& f = *frames[i];
        EXPECT_EQ(f.width, 848);
        EXPECT_EQ(f.height, 480);
        // 848 x 2 = 1696 bytes of picture in a 1728-byte row.
        EXPECT_EQ(f.bytesPerRow, 1728);
        // The counter equals the position in the list, so frames start at 0 and none is lost,
        // repeated or out of order.
        EXPECT_EQ(synthetic::readCounter(f.data, f.bytesPerRow), i);
    }

    // A format the camera does not offer is refused.
    EXPECT_FALSE(CameraCaptureSession::make(device, CameraFormat{"2vuy", 0, 320, 180, {{30, 30}}}, 30, 1,
                                            [](const auto&) {}));
}

}  // namespace
}  // namespace tessura::capture
