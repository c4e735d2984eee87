#pragma once
// One picture as its producer laid it out, and its conversion to the 32-bit B, G, R, x pixels that
// Qt paints.
//
// Decoders put out YUV 4:2:0; converting a whole 1080p picture to RGB costs milliseconds, while a
// view usually shows it smaller and never shows more pictures than it paints. So surfaces keep the
// decoder's own layout, and the conversion, scaled to the size painted, is done once per painted
// picture. All of it goes through libyuv (SIMD), in memory the caller keeps between pictures.

#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessura::surface {

struct VideoFrame {
    enum class Format {
        BGRA,  // one plane: B, G, R, A bytes
        BGRx,  // one plane: B, G, R and an unused byte
        I420,  // three planes: Y, then U and V at half width and half height (rounded up)
        NV12,  // two planes: Y, then U and V interleaved at half width and half height (rounded up)
    };
    // How Y, U and V map to R, G and B (YUV formats only).
    enum class Matrix { Bt601, Bt709, Bt2020 };

    Format format = Format::BGRx;
    Matrix matrix = Matrix::Bt709;
    bool fullRange = false;  // 0 to 255 rather than 16 to 235 (240 for U and V)
    int width = 0;
    int height = 0;
    std::array<const std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};  // bytes from one row of a plane to the next
    // Holds the memory the planes point into (a mapped pipeline buffer, an image's pixels).
    std::shared_ptr<const void> keep;

    bool isNull() const { return !planes[0] || width <= 0 || height <= 0; }
    QSize size() const { return {width, height}; }
    bool isRgb() const { return format == Format::BGRA || format == Format::BGRx; }

    // A frame sharing the image's pixels. Format_RGB32, Format_ARGB32 and
    // Format_ARGB32_Premultiplied are taken as they are; other formats are converted first.
    static VideoFrame fromImage(const QImage& image);
};

// Memory a conversion reuses from one picture to the next (reduced planes, converted pictures).
struct FrameScratch {
    std::vector<std::uint8_t> planes[2];
    std::vector<std::uint8_t> rgb;
};

// Writes `frame`, scaled to dstWidth x dstHeight (an area average where it shrinks to half or
// less, bilinear elsewhere), as B, G, R, A pixels (A 255 but for BGRA frames) into dst (dstStride
// bytes per row). Nothing for a null frame or an empty destination.
void convertFrame(const VideoFrame& frame, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                  FrameScratch& scratch);

// The part `area` of the frame (the whole frame when empty; clipped to it) at its own size, in an
// image of its own: Format_RGB32, or Format_ARGB32_Premultiplied for BGRA frames.
QImage frameToImage(const VideoFrame& frame, const QRect& area = QRect());

}  // namespace tessura::surface
