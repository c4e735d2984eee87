// The pictures the camera makes of the room's picture: every offered format and size, from each
// size the link carries, read back as a consumer does (with the matrix announced for the size) and
// looked at where the room's parts must land.
#include "platform/camerahost/PictureFormat.h"
#include "tests/camera/CameraConsumer.h"
#include "tests/camera/LinkWriter.h"
#include "tests/camera/PictureNumber.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

using namespace tessura::camerahost;
using tessura::test::PictureNumberRead;

namespace {

using Rgb = std::array<int, 3>;

// The room: its outer eighths at each side in a colour of their own (a 4:3 picture cuts them
// away), its middle in four quarters.
constexpr Rgb kSides{200, 40, 200};
constexpr Rgb kQuarters[4] = {{200, 60, 50}, {50, 180, 60}, {60, 70, 190}, {190, 190, 60}};

std::vector<std::uint8_t> roomPicture(int width, int height)
{
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    const int side = width / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb c = kSides;
            if (x >= side && x < width - side) {
                const int right = (x - side) * 2 >= width - 2 * side ? 1 : 0;
                const int bottom = y * 2 >= height ? 1 : 0;
                c = kQuarters[bottom * 2 + right];
            }
            std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(c[2]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(c[0]);
            p[3] = 255;
        }
    return bgra;
}

// Back to BGRA as a consumer would, with the matrix the camera announces for the size.
std::vector<std::uint8_t> readBack(const std::vector<std::uint8_t>& picture, PictureFormat format, PictureSize size)
{
    const int w = size.width, h = size.height;
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    const PictureLayout layout = pictureLayout(format, size);
    tessura::test::Planes planes;
    planes.data[0] = picture.data();
    planes.stride[0] = layout.stride;
    planes.data[1] = picture.data() + luma;
    planes.stride[1] = format == PictureFormat::I420 ? w / 2 : w;
    planes.data[2] = picture.data() + luma + luma / 4;
    planes.stride[2] = w / 2;
    tessura::test::Sample sample;
    EXPECT_TRUE(tessura::test::toBgrx(format, w, h, planes, pictureMatrix(size), sample));
    return sample.pixels;
}

::testing::AssertionResult looksLike(const std::vector<std::uint8_t>& bgra, PictureSize size, int x, int y, Rgb want)
{
    const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * size.width + x) * 4;
    const Rgb got{p[2], p[1], p[0]};
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > 8)
            return ::testing::AssertionFailure() << "(" << x << "," << y << ") is " << got[0] << "," << got[1] << ","
                                                 << got[2] << ", not " << want[0] << "," << want[1] << "," << want[2];
    return ::testing::AssertionSuccess();
}

TEST(PictureFormat, EveryOfferedPictureShowsTheRoomCroppedToItsShape)
{
    const PictureSize linkSizes[] = {{1280, 720}, {1920, 1080}, {640, 360}};
    PictureConverter converter;  // one for all: its scratch picture changes size between the cases
    for (PictureSize link : linkSizes) {
        const std::vector<std::uint8_t> room = roomPicture(link.width, link.height);
        for (PictureFormat format : kOfferedFormats) {
            for (PictureSize size : kOfferedSizes) {
                SCOPED_TRACE(testing::Message() << link.width << "x" << link.height << " to " << formatName(format)
                                                << " " << size.width << "x" << size.height);
                const PictureLayout layout = pictureLayout(format, size);
                std::vector<std::uint8_t> out(layout.bytes);
                ASSERT_TRUE(converter.convert(room.data(), link.width, link.height, format, size, out.data(),
                                              out.size()));
                const std::vector<std::uint8_t> seen = readBack(out, format, size);
                const int w = size.width, h = size.height;
                // A 16:9 picture keeps the whole room; 4:3 loses the sides, so the quarters fill it.
                const bool wide = w * 10 > h * 17;  // 16:9, or near it (848 x 480)
                const int inner = wide ? w - 2 * (w / 8) : w;
                const int left = wide ? w / 8 : 0;
                // Near the edges, out of the scaler's reach across the cut.
                EXPECT_TRUE(looksLike(seen, size, w / 32, h * 3 / 4, wide ? kSides : kQuarters[2]));
                EXPECT_TRUE(looksLike(seen, size, w - 1 - w / 32, h * 3 / 4, wide ? kSides : kQuarters[3]));
                for (int q = 0; q < 4; ++q)
                    EXPECT_TRUE(looksLike(seen, size, left + inner * (q % 2 ? 3 : 1) / 4, h * (q / 2 ? 3 : 1) / 4,
                                          kQuarters[q]))
                        << "quarter " << q;
            }
        }
    }
}

// GStreamer's PipeWire source passes on no colorimetry, so a GStreamer program reads the camera's
// YUV with GStreamer's default for the size: the matrix written must be that one.
TEST(PictureFormat, EachSizeIsWrittenWithTheMatrixGStreamerAssumes)
{
    for (PictureFormat format : kOfferedFormats) {
        if (format == PictureFormat::BGRx) continue;
        for (PictureSize size : kOfferedSizes) {
            SCOPED_TRACE(testing::Message() << formatName(format) << " " << size.width << "x" << size.height);
            GstVideoInfo info;
            ASSERT_TRUE(gst_video_info_set_format(&info, gst_video_format_from_string(formatName(format)),
                                                  static_cast<guint>(size.width), static_cast<guint>(size.height)));
            EXPECT_EQ(pictureMatrix(size) == PictureMatrix::Bt709, info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709);
            EXPECT_EQ(info.colorimetry.range, GST_VIDEO_COLOR_RANGE_16_235);
        }
    }
}

::testing::AssertionResult readsAs(const std::vector<std::uint8_t>& bgrx, PictureSize size, std::uint16_t number)
{
    const PictureNumberRead read = tessura::test::readPictureNumber(bgrx.data(), size.width, size.height);
    if (read.result == PictureNumberRead::Result::Read && read.number == number) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "number " << number << " ";
    if (read.result == PictureNumberRead::Result::Read) return failure << "read as " << read.number;
    return failure << (read.result == PictureNumberRead::Result::Unclear ? "unclear" : "failed its check");
}

// The camera benchmark times each picture by its number: the link's test picture (a gradient in
// green, a colour in red) with the number's blocks, through every format and size the camera makes,
// read back as a consumer reads it. A counter in blue was read wrong here in every YUV format.
TEST(PictureFormat, ALinkPicturesNumberReadsBackFromEveryOfferedPicture)
{
    using tessura::videolink::FrameSize;
    PictureConverter converter;
    for (FrameSize link : {FrameSize{1280, 720}, FrameSize{1920, 1080}, FrameSize{640, 360}}) {
        for (std::uint16_t number : {0x0000, 0xFFFF, 0x5A3C, 0x0108}) {
            std::vector<std::uint8_t> picture = tessura::test::makePicture(link, number);
            tessura::test::drawPictureNumber(picture.data(), link, number);
            for (PictureFormat format : kOfferedFormats)
                for (PictureSize size : kOfferedSizes) {
                    SCOPED_TRACE(testing::Message() << link.width << "x" << link.height << " to " << formatName(format)
                                                    << " " << size.width << "x" << size.height);
                    std::vector<std::uint8_t> out(pictureLayout(format, size).bytes);
                    ASSERT_TRUE(converter.convert(picture.data(), link.width, link.height, format, size, out.data(),
                                                  out.size()));
                    EXPECT_TRUE(readsAs(readBack(out, format, size), size, number));
                }
        }
    }
}

// A consumer's picture made of two (the top of one, the rest of the next, cut at any row) reads
// as one of the two numbers or as none, never as a third; cut between the number and its check,
// it reads as none. Neighbouring numbers differ in one block: the hardest case.
TEST(PictureFormat, APictureMadeOfTwoNeverReadsAsAThirdNumber)
{
    const PictureSize size{1280, 720};
    const tessura::videolink::FrameSize link{1280, 720};
    const std::uint16_t numbers[2] = {0x1234, 0x1235};
    std::vector<std::uint8_t> seen[2];
    PictureConverter converter;
    for (int i = 0; i < 2; ++i) {
        std::vector<std::uint8_t> picture = tessura::test::makePicture(link, numbers[i]);
        tessura::test::drawPictureNumber(picture.data(), link, numbers[i]);
        std::vector<std::uint8_t> out(pictureLayout(PictureFormat::I420, size).bytes);
        ASSERT_TRUE(converter.convert(picture.data(), 1280, 720, PictureFormat::I420, size, out.data(), out.size()));
        seen[i] = readBack(out, PictureFormat::I420, size);
    }
    for (int cut = 0; cut <= size.height; cut += 5) {
        SCOPED_TRACE(testing::Message() << "cut at row " << cut);
        std::vector<std::uint8_t> mixed = seen[1];
        std::copy_n(seen[0].begin(), static_cast<std::size_t>(cut) * size.width * 4, mixed.begin());
        const PictureNumberRead read = tessura::test::readPictureNumber(mixed.data(), size.width, size.height);
        if (read.result == PictureNumberRead::Result::Read) {
            EXPECT_TRUE(read.number == numbers[0] || read.number == numbers[1]) << "read as " << read.number;
        }
        // The blocks are 60 rows high; rows 240..359 hold the number, 360..479 its check.
        if (cut == 360) {
            EXPECT_EQ(read.result, PictureNumberRead::Result::CheckFailed);
        }
    }
    // A picture without blocks has no number.
    std::vector<std::uint8_t> plain(pictureLayout(PictureFormat::I420, size).bytes);
    const std::vector<std::uint8_t> unnumbered = tessura::test::makePicture(link, 7);
    ASSERT_TRUE(converter.convert(unnumbered.data(), 1280, 720, PictureFormat::I420, size, plain.data(), plain.size()));
    EXPECT_NE(tessura::test::readPictureNumber(readBack(plain, PictureFormat::I420, size).data(), 1280, 720).result,
              PictureNumberRead::Result::Read);
}

TEST(PictureFormat, LayoutsAreTightAndTooSmallOutputsAreRefused)
{
    struct Case {
        PictureFormat format;
        std::size_t bytes;
        int stride;
    };
    // 640 x 480: planes one after the other, rows without padding.
    for (const Case& c : {Case{PictureFormat::I420, 460800, 640}, Case{PictureFormat::NV12, 460800, 640},
                          Case{PictureFormat::YUY2, 614400, 1280}, Case{PictureFormat::UYVY, 614400, 1280},
                          Case{PictureFormat::BGRx, 1228800, 2560}}) {
        SCOPED_TRACE(formatName(c.format));
        const PictureLayout layout = pictureLayout(c.format, {640, 480});
        EXPECT_EQ(layout.bytes, c.bytes);
        EXPECT_EQ(layout.stride, c.stride);
        EXPECT_EQ(formatFromName(formatName(c.format)), c.format);
        PictureConverter converter;
        const std::vector<std::uint8_t> room = roomPicture(1280, 720);
        std::vector<std::uint8_t> out(layout.bytes);
        EXPECT_FALSE(converter.convert(room.data(), 1280, 720, c.format, {640, 480}, out.data(), out.size() - 1));
        EXPECT_FALSE(converter.convert(nullptr, 1280, 720, c.format, {640, 480}, out.data(), out.size()));
        EXPECT_FALSE(converter.convert(room.data(), 0, 720, c.format, {640, 480}, out.data(), out.size()));
    }
}

}  // namespace
