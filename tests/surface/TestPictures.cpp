/*
 * Builds pictures of four flat colours in memory, as packed RGB or as YUV planes, and checks
 * converted or painted images against such colours. quadrantPicture lays out the planes with their
 * padding, allocates one buffer for them, points the frame into it and fills it, using encode for
 * YUV. showsQuadrants and showsCorners each pick four points and leave the comparison to showsAt.
 * Building and checking number the colours in the same order, so an index means the same quadrant
 * in both.
 */
#include "tests/surface/TestPictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessura::test {

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// Rounds before limiting: full-range chroma of pure blue is 128 + 127.5 = 255.5, which rounds to
// 256 and would wrap to 0 in a byte without the limit.
std::uint8_t clamp(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// E'y = Kr R + (1 - Kr - Kb) G + Kb B; Pb and Pr the scaled differences, then quantised to the
// range's levels.
Yuv encode(QRgb colour, VideoFrame::Matrix matrix, bool fullRange)
{
    double kr = 0.2126, kb = 0.0722;
    if (matrix == VideoFrame::Matrix::Bt601) kr = 0.299, kb = 0.114;
    if (matrix == VideoFrame::Matrix::Bt2020) kr = 0.2627, kb = 0.0593;
    const double r = qRed(colour) / 255.0, g = qGreen(colour) / 255.0, b = qBlue(colour) / 255.0;
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    // Dividing by 2 * (1 - K) brings both differences into -0.5..0.5. Grey has none: 220,220,220
    // gives y = 0.863, so limited range stores 16 + 188.9 = 205, with u and v at 128.
    const double pb = (b - y) / (2 * (1 - kb)), pr = (r - y) / (2 * (1 - kr));
    if (fullRange) return {clamp(255 * y), clamp(128 + 255 * pb), clamp(128 + 255 * pr)};
    return {clamp(16 + 219 * y), clamp(128 + 224 * pb), clamp(128 + 224 * pr)};
}

}  // namespace

// The sink tests also put these names into GStreamer caps, so they must stay spelled as GStreamer
// spells its formats.
const char* formatName(VideoFrame::Format format)
{
    switch (format) {
    case VideoFrame::Format::BGRA: return "BGRA";
    case VideoFrame::Format::BGRx: return "BGRx";
    case VideoFrame::Format::I420: return "I420";
    case VideoFrame::Format::NV12: return "NV12";
    }
    return "?";
}

std::string matrixName(VideoFrame::Matrix matrix, bool fullRange)
{
    const char* name = matrix == VideoFrame::Matrix::Bt601   ? "BT.601"
                       : matrix == VideoFrame::Matrix::Bt709 ? "BT.709"
                                                             : "BT.2020";
    return std::string(name) + (fullRange ? " full" : " limited");
}

Picture quadrantPicture(VideoFrame::Format format, int width, int height, int padding, VideoFrame::Matrix matrix,
                        bool fullRange, const QRgb (&colours)[4])
{
    // The right and lower halves take the odd pixel: at width 63 the border is at 31, leaving 31
    // columns on the left and 32 on the right.
    const auto colourAt = [&](int x, int y) { return colours[(x >= width / 2 ? 1 : 0) + (y >= height / 2 ? 2 : 0)]; };
    // Rounded up, so that the last column and row of an odd size have chroma too: 63 x 35 gives 32
    // x 18.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    struct Plane {
        int rowBytes, rows;
    };
    std::vector<Plane> planes;
    switch (format) {
    case VideoFrame::Format::BGRA:
    case VideoFrame::Format::BGRx: planes = {{4 * width, height}}; break;
    case VideoFrame::Format::I420: planes = {{width, height}, {cw, ch}, {cw, ch}}; break;
    case VideoFrame::Format::NV12: planes = {{width, height}, {2 * cw, ch}}; break;
    }
    Picture picture;
    std::size_t total = 0;
    // I420 at 63 x 35 with padding 7: luma takes 70 * 35 = 2450 bytes and each chroma plane 39 *
    // 18 = 702, so the offsets are 0, 2450 and 3152.
    for (const Plane& plane : planes) {
        picture.offsets.push_back(total);
        total += static_cast<std::size_t>(plane.rowBytes + padding) * plane.rows;
    }
    // Sized once, before any plane pointer is taken: growing the vector later could leave those
    // pointers dangling.
    picture.bytes = std::make_shared<std::vector<std::uint8_t>>(total, 0xee);
    VideoFrame& frame = picture.frame;
    frame.format = format;
    frame.matrix = matrix;
    frame.fullRange = fullRange;
    frame.width = width;
    frame.height = height;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        frame.planes[i] = picture.bytes->data() + picture.offsets[i];
        frame.strides[i] = planes[i].rowBytes + padding;
    }
    frame.keep = picture.bytes;
    const auto row = [&](int plane, int y) {
        return picture.bytes->data() + picture.offsets[plane] + static_cast<std::size_t>(y) * frame.strides[plane];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb c = colourAt(x, y);
            if (frame.isRgb()) {
                std::uint8_t* p = row(0, y) + 4 * x;
                p[0] = static_cast<std::uint8_t>(qBlue(c));
                p[1] = static_cast<std::uint8_t>(qGreen(c));
                p[2] = static_cast<std::uint8_t>(qRed(c));
                p[3] = 255;
            } else {
                row(0, y)[x] = encode(c, matrix, fullRange).y;
            }
        }
    }
    if (!frame.isRgb()) {
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                // Where the border is odd, as at 31, the block over columns 30 and 31 takes the
                // left colour, so column 31 has right-hand luma with left-hand chroma.
                const Yuv c = encode(colourAt(2 * x, 2 * y), matrix, fullRange);
                if (format == VideoFrame::Format::I420) {
                    row(1, y)[x] = c.u;
                    row(2, y)[x] = c.v;
                } else {
                    row(1, y)[2 * x] = c.u;
                    row(1, y)[2 * x + 1] = c.v;
                }
            }
        }
    }
    return picture;
}

namespace {

::testing::AssertionResult showsAt(const QImage& picture, const QPoint (&points)[4], int tolerance,
                                   const QRgb (&colours)[4])
{
    for (int i = 0; i < 4; ++i) {
        // pixel() needs a point inside the image, so a rectangle reaching too far becomes a test
        // failure here.
        if (!picture.rect().contains(points[i]))
            return ::testing::AssertionFailure() << "quadrant " << i << " lies outside the " << picture.width() << "x"
                                                 << picture.height() << " picture";
        const QRgb seen = picture.pixel(points[i]), wanted = colours[i];
        if (std::abs(qRed(seen) - qRed(wanted)) > tolerance || std::abs(qGreen(seen) - qGreen(wanted)) > tolerance ||
            std::abs(qBlue(seen) - qBlue(wanted)) > tolerance)
            return ::testing::AssertionFailure()
                   << "quadrant " << i << " at " << points[i].x() << "," << points[i].y() << " is " << qRed(seen) << ","
                   << qGreen(seen) << "," << qBlue(seen) << " instead of " << qRed(wanted) << "," << qGreen(wanted)
                   << "," << qBlue(wanted);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult showsQuadrants(const QImage& picture, const QRect& where, int tolerance,
                                          const QRgb (&colours)[4])
{
    // For a 400 x 225 rectangle at 0,87 the points lie at x 100 and 300, y 143 and 255.
    const QPoint middles[4] = {{where.x() + where.width() / 4, where.y() + where.height() / 4},
                               {where.x() + where.width() * 3 / 4, where.y() + where.height() / 4},
                               {where.x() + where.width() / 4, where.y() + where.height() * 3 / 4},
                               {where.x() + where.width() * 3 / 4, where.y() + where.height() * 3 / 4}};
    return showsAt(picture, middles, tolerance, colours);
}

::testing::AssertionResult showsCorners(const QImage& picture, int tolerance, const QRgb (&colours)[4])
{
    const int right = picture.width() - 1, bottom = picture.height() - 1;
    const QPoint corners[4] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
    return showsAt(picture, corners, tolerance, colours);
}

}  // namespace tessura::test
