// Converting a surface's frame for painting: every format, odd sizes, padded rows, each YUV matrix
// and range, at its own size and scaled up, down (by halves and otherwise) and out of proportion;
// and parts of a frame converted on their own.

#include "platform/surface/VideoFrame.h"
#include "tests/surface/TestPictures.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessura::surface {
namespace {

using Format = VideoFrame::Format;
using Matrix = VideoFrame::Matrix;
using test::quadrantPicture;
using test::showsQuadrants;

struct Encoding {
    Matrix matrix;
    bool fullRange;
    int tolerance = 8;  // per component
};

TEST(FrameConversion, EveryFormatSizeAndRowPaddingComesOutAsTheQuadrantsAtAnySize)
{
    const Format formats[] = {Format::I420, Format::NV12, Format::BGRx, Format::BGRA};
    const QSize sizes[] = {{64, 36}, {63, 35}, {33, 25}};
    const int paddings[] = {0, 13, 64};
    // A conversion that ignored the matrix or the range would be off by more than the tolerance.
    // libyuv's BT.2020 constants come out up to 13 levels short on the blue quadrant.
    const std::vector<Encoding> yuvEncodings = {{Matrix::Bt709, false},
                                                {Matrix::Bt601, false},
                                                {Matrix::Bt601, true},
                                                {Matrix::Bt709, true},
                                                {Matrix::Bt2020, false, 14}};
    const std::vector<Encoding> rgbEncoding = {{Matrix::Bt709, false}};  // not read for RGB
    FrameScratch scratch;  // one for all, as a view keeps it: sizes and formats change under it
    for (Format format : formats) {
        const bool rgb = format == Format::BGRx || format == Format::BGRA;
        for (const Encoding& encoding : rgb ? rgbEncoding : yuvEncodings) {
            for (QSize size : sizes) {
                for (int padding : paddings) {
                    const test::Picture picture = quadrantPicture(format, size.width(), size.height(), padding,
                                                                  encoding.matrix, encoding.fullRange);
                    // Its own size, halved (exactly, for even sizes), quartered, a third, grown, out of proportion.
                    const QSize targets[] = {size,     size / 2, size / 4, size / 3, size * 3,
                                             {size.width() * 3 / 2, size.height() / 2}};
                    for (QSize target : targets) {
                        SCOPED_TRACE(testing::Message()
                                     << test::formatName(format) << " "
                                     << test::matrixName(encoding.matrix, encoding.fullRange) << " " << size.width()
                                     << "x" << size.height() << " padded by " << padding << " to " << target.width()
                                     << "x" << target.height());
                        QImage out(target, QImage::Format_RGB32);
                        out.fill(Qt::magenta);
                        convertFrame(picture.frame, out.bits(), static_cast<int>(out.bytesPerLine()), target.width(),
                                     target.height(), scratch);
                        EXPECT_TRUE(showsQuadrants(out, out.rect(), encoding.tolerance));
                        // The corners too: nothing of the padding, nothing left unwritten.
                        EXPECT_TRUE(test::showsCorners(out, encoding.tolerance));
                    }
                }
            }
        }
    }
}

TEST(FrameConversion, APartOfAFrameIsThatPartOfTheWholeConversion)
{
    for (Format format : {Format::I420, Format::NV12, Format::BGRx}) {
        SCOPED_TRACE(test::formatName(format));
        const test::Picture picture = quadrantPicture(format, 63, 35, 7);
        const QImage whole = frameToImage(picture.frame);
        ASSERT_EQ(whole.size(), QSize(63, 35));
        EXPECT_TRUE(showsQuadrants(whole, whole.rect(), 8));
        // Odd and even corners, across the quadrants' borders, and one running off the frame.
        for (QRect area : {QRect(0, 0, 20, 16), QRect(5, 3, 40, 21), QRect(30, 16, 4, 4), QRect(31, 17, 1, 1),
                           QRect(50, 30, 40, 40)}) {
            SCOPED_TRACE(testing::Message() << area.x() << "," << area.y() << " " << area.width() << "x"
                                            << area.height());
            const QRect clipped = area.intersected(whole.rect());
            const QImage part = frameToImage(picture.frame, area);
            ASSERT_EQ(part.size(), clipped.size());
            int differ = 0;
            for (int y = 0; y < part.height(); ++y)
                for (int x = 0; x < part.width(); ++x)
                    differ += part.pixel(x, y) != whole.pixel(clipped.topLeft() + QPoint(x, y));
            EXPECT_EQ(differ, 0) << "pixels differ from the whole frame's";
        }
        EXPECT_TRUE(frameToImage(picture.frame, QRect(70, 0, 10, 10)).isNull()) << "an area outside the frame";
    }
    EXPECT_TRUE(frameToImage(VideoFrame()).isNull());
}

}  // namespace
}  // namespace tessura::surface
