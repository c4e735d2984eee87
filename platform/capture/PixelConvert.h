#pragma once
// Conversion of desktop pictures (32-bit B, G, R, x in memory) to the 4:2:2 UYVY the screen-out
// source announces, scaled to the capture size (an area average when shrinking, so text stays
// legible). BT.709 coefficients, limited range. Scaling, packing and blending go through libyuv.
// Rows of the source must start on 4-byte boundaries (X images and our buffers do).

#include <cstdint>

namespace tessura::capture {

struct ImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
};

// dst has dstWidth x dstHeight pixels (dstWidth even) and dstStride bytes per row.
void bgrxToUyvy(const ImageView& src, std::uint8_t* dst, int dstWidth, int dstHeight, int dstStride);

// BT.709 limited-range components of one colour, as the conversion computes them.
struct Yuv {
    int y, u, v;
};
Yuv rgbToYuv(int r, int g, int b);

// Blends premultiplied ARGB pixels (as the X server hands out cursor images) onto a BGRx picture at
// (x, y); parts outside the picture are skipped.
void blendPremultipliedArgb(std::uint8_t* bgrx, int width, int height, int stride, const std::uint32_t* argb,
                            int argbWidth, int argbHeight, int x, int y);

}  // namespace tessura::capture
