#include "platform/capture/PixelConvert.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <vector>

namespace tessura::capture {

namespace {

inline std::uint8_t clampByte(int value)
{
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Fixed point, 8 fractional bits. For inputs of 0 to 255 every component stays within 15 to 241,
// so the row loops need no clamping and vectorise.
inline int lumaOf(int r, int g, int b)
{
    return 16 + ((47 * r + 157 * g + 16 * b + 128) >> 8);
}
inline int blueDiffOf(int r, int g, int b)
{
    return 128 + ((-26 * r - 87 * g + 113 * b + 128) >> 8);
}
inline int redDiffOf(int r, int g, int b)
{
    return 128 + ((113 * r - 103 * g - 10 * b + 128) >> 8);
}

// AVX2 and baseline copies of the row passes, chosen when the program loads. Not under
// ThreadSanitizer: its runtime is not up yet when the loader picks the copy, and the process dies.
#if defined(__SANITIZE_THREAD__)
#define TESSURA_SIMD_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSURA_SIMD_CLONES
#endif
#endif
#ifndef TESSURA_SIMD_CLONES
#define TESSURA_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// libyuv converts RGB to YUV with BT.601 weights only, while the screen-out caps leave the
// colorimetry to GStreamer's default for HD sizes, BT.709 (and receivers that ignore the stream's
// colour description assume the same). So the matrix step is ours: two row passes over 32-bit
// pixels that the compiler turns into SIMD (AVX2 where the processor has it); libyuv scales and
// packs the planes into UYVY.
TESSURA_SIMD_CLONES void lumaRow(const std::uint32_t* pixels, std::uint8_t* luma, int width)
{
    for (int i = 0; i < width; ++i) {
        std::uint32_t p = pixels[i];
        int b = static_cast<int>(p & 0xff), g = static_cast<int>((p >> 8) & 0xff), r = static_cast<int>((p >> 16) & 0xff);
        luma[i] = static_cast<std::uint8_t>(lumaOf(r, g, b));
    }
}

// One U and one V per pair of pixels, from the pair's average colour.
TESSURA_SIMD_CLONES void chromaRow(const std::uint32_t* pixels, std::uint8_t* u, std::uint8_t* v, int pairs)
{
    for (int i = 0; i < pairs; ++i) {
        std::uint32_t p0 = pixels[2 * i], p1 = pixels[2 * i + 1];
        int b = static_cast<int>((p0 & 0xff) + (p1 & 0xff) + 1) >> 1;
        int g = static_cast<int>(((p0 >> 8) & 0xff) + ((p1 >> 8) & 0xff) + 1) >> 1;
        int r = static_cast<int>(((p0 >> 16) & 0xff) + ((p1 >> 16) & 0xff) + 1) >> 1;
        u[i] = static_cast<std::uint8_t>(blueDiffOf(r, g, b));
        v[i] = static_cast<std::uint8_t>(redDiffOf(r, g, b));
    }
}

// Scratch memory of the calling thread (the capture session's), kept between frames.
struct Scratch {
    std::vector<std::uint8_t> scaled;
    std::vector<std::uint8_t> luma, u, v;
};
Scratch& scratch()
{
    static thread_local Scratch s;
    return s;
}

void convertRows(const ImageView& src, std::uint8_t* dst, int dstStride)
{
    Scratch& s = scratch();
    const int width = src.width & ~1;  // UYVY carries whole pairs
    const int pairs = width / 2;
    if (pairs == 0) return;
    s.luma.resize(static_cast<size_t>(width));
    s.u.resize(static_cast<size_t>(pairs));
    s.v.resize(static_cast<size_t>(pairs));
    for (int y = 0; y < src.height; ++y) {
        // X images and libyuv buffers have rows aligned to 4 bytes: reading them as words is safe.
        const auto* row = reinterpret_cast<const std::uint32_t*>(src.data + static_cast<long>(y) * src.stride);
        lumaRow(row, s.luma.data(), width);
        chromaRow(row, s.u.data(), s.v.data(), pairs);
        libyuv::I422ToUYVY(s.luma.data(), width, s.u.data(), pairs, s.v.data(), pairs,
                           dst + static_cast<long>(y) * dstStride, dstStride, width, 1);
    }
}

}  // namespace

Yuv rgbToYuv(int r, int g, int b)
{
    return {clampByte(lumaOf(r, g, b)), clampByte(blueDiffOf(r, g, b)), clampByte(redDiffOf(r, g, b))};
}

void bgrxToUyvy(const ImageView& src, std::uint8_t* dst, int dstWidth, int dstHeight, int dstStride)
{
    if (!src.data || src.width <= 0 || src.height <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
    if (src.width == dstWidth && src.height == dstHeight) {
        convertRows(src, dst, dstStride);
        return;
    }
    // Scale in RGB first, then convert: the conversion then runs over the smaller picture. The box
    // filter averages the area each output pixel covers, which keeps text legible when shrinking.
    Scratch& s = scratch();
    s.scaled.resize(static_cast<size_t>(dstWidth) * dstHeight * 4);
    libyuv::ARGBScale(src.data, src.stride, src.width, src.height, s.scaled.data(), dstWidth * 4, dstWidth, dstHeight,
                      libyuv::kFilterBox);
    convertRows({s.scaled.data(), dstWidth, dstHeight, dstWidth * 4}, dst, dstStride);
}

void blendPremultipliedArgb(std::uint8_t* bgrx, int width, int height, int stride, const std::uint32_t* argb,
                            int argbWidth, int argbHeight, int x, int y)
{
    // The part of the cursor that lands on the picture.
    int left = std::max(0, -x), top = std::max(0, -y);
    int right = std::min(argbWidth, width - x), bottom = std::min(argbHeight, height - y);
    if (left >= right || top >= bottom) return;
    const auto* cursor = reinterpret_cast<const std::uint8_t*>(argb + static_cast<long>(top) * argbWidth + left);
    std::uint8_t* under = bgrx + static_cast<long>(y + top) * stride + static_cast<long>(x + left) * 4;
    // libyuv's blend takes a premultiplied foreground, as the X server hands cursors out.
    libyuv::ARGBBlend(cursor, argbWidth * 4, under, stride, under, stride, right - left, bottom - top);
}

}  // namespace tessura::capture
