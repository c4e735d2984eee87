/*
 * Turns a picture of four-byte B, G, R, x pixels into UYVY in plain integer arithmetic, as the
 * yardstick the capture tests hold the production converter to. Equal sizes go straight from
 * source pixels to macropixels. Other sizes first pass through a box average, one destination row
 * at a time, and both routes end in the same pair writer, so colour rounding is identical. No
 * state outlives a call.
 */
#include "tests/capture/ReferencePixelConvert.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessura::capture::reference {

namespace {

// Fixed point, 8 fractional bits.
inline int lumaOf(int r, int g, int b)
{
    // The weights add up to 220, so white gives 16 + (56228 >> 8) = 235 and black stays at 16; the
    // 128 rounds to nearest.
    return 16 + ((47 * r + 157 * g + 16 * b + 128) >> 8);
}
inline int blueDiffOf(int r, int g, int b)
{
    // The weights cancel out, as they do in redDiffOf, so any grey lands exactly on 128. The sum
    // can be negative, and the shift then rounds downwards.
    return 128 + ((-26 * r - 87 * g + 113 * b + 128) >> 8);
}
inline int redDiffOf(int r, int g, int b)
{
    return 128 + ((113 * r - 103 * g - 10 * b + 128) >> 8);
}

// Writes one UYVY macropixel from two RGB pixels. For inputs of 0 to 255 the coefficients keep
// every component within 15 to 241: no clamping, which lets the compiler vectorise the loops.
inline void putPair(std::uint8_t* out, int r0, int g0, int b0, int r1, int g1, int b1)
{
    // The two pixels share one chroma sample, taken from their rounded-up average, while each
    // keeps its own luma.
    int r = (r0 + r1 + 1) >> 1, g = (g0 + g1 + 1) >> 1, b = (b0 + b1 + 1) >> 1;
    out[0] = static_cast<std::uint8_t>(blueDiffOf(r, g, b));
    out[1] = static_cast<std::uint8_t>(lumaOf(r0, g0, b0));
    out[2] = static_cast<std::uint8_t>(redDiffOf(r, g, b));
    out[3] = static_cast<std::uint8_t>(lumaOf(r1, g1, b1));
}

void convertSameSize(const ImageView& src, std::uint8_t* dst, int width, int height, int dstStride)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = src.data + static_cast<long>(y) * src.stride;
        std::uint8_t* out = dst + static_cast<long>(y) * dstStride;
        // Pixels go in pairs, so with an odd width the last column is left unwritten.
        for (int x = 0; x + 1 < width; x += 2, in += 8, out += 4)
            putPair(out, in[2], in[1], in[0], in[6], in[5], in[4]);
    }
}

// The source span [begin, end) that one destination cell covers (at least one pixel).
struct Span {
    int begin, end;
};
std::vector<Span> spans(int srcSize, int dstSize)
{
    std::vector<Span> out(static_cast<size_t>(dstSize));
    for (int i = 0; i < dstSize; ++i) {
        int begin = static_cast<int>(static_cast<long long>(i) * srcSize / dstSize);
        // Each end equals the next cell's begin before clamping, so shrinking skips and repeats no
        // pixel: 100 to 86 gives cell 6 the span [6, 8). Enlarging 64 to 96 gives cell 0 an empty
        // [0, 0), which the clamp widens to [0, 1), the same pixel cell 1 reads.
        int end = static_cast<int>(static_cast<long long>(i + 1) * srcSize / dstSize);
        begin = std::min(begin, srcSize - 1);
        end = std::clamp(end, begin + 1, srcSize);
        out[static_cast<size_t>(i)] = {begin, end};
    }
    return out;
}

void convertScaled(const ImageView& src, std::uint8_t* dst, int dstWidth, int dstHeight, int dstStride)
{
    std::vector<Span> columns = spans(src.width, dstWidth);
    std::vector<Span> rows = spans(src.height, dstHeight);
    // Per source column, the sums of B, G and R over the rows of one destination row.
    std::vector<int> sums(static_cast<size_t>(src.width) * 3);
    std::vector<int> rgb(static_cast<size_t>(dstWidth) * 3);
    // Dividing by a cell's pixel count through a reciprocal: divisions would cost more than the
    // rest of the pass.
    int widest = 0, tallest = 0;
    for (const Span& s : columns) widest = std::max(widest, s.end - s.begin);
    for (const Span& s : rows) tallest = std::max(tallest, s.end - s.begin);
    std::vector<std::int64_t> reciprocals(static_cast<size_t>(widest * tallest) + 1, 0);
    // Entry 0 stays unused because every span holds at least one pixel.
    for (size_t n = 1; n < reciprocals.size(); ++n) reciprocals[n] = (std::int64_t(1) << 24) / static_cast<std::int64_t>(n);
    for (int y = 0; y < dstHeight; ++y) {
        const Span rowSpan = rows[static_cast<size_t>(y)];
        std::fill(sums.begin(), sums.end(), 0);
        for (int sy = rowSpan.begin; sy < rowSpan.end; ++sy) {
            const std::uint8_t* in = src.data + static_cast<long>(sy) * src.stride;
            int* s = sums.data();
            for (int sx = 0; sx < src.width; ++sx, in += 4, s += 3) {
                s[0] += in[0];
                s[1] += in[1];
                s[2] += in[2];
            }
        }
        int rowCount = rowSpan.end - rowSpan.begin;
        for (int x = 0; x < dstWidth; ++x) {
            const Span colSpan = columns[static_cast<size_t>(x)];
            std::int64_t b = 0, g = 0, r = 0;
            for (int sx = colSpan.begin; sx < colSpan.end; ++sx) {
                b += sums[static_cast<size_t>(sx) * 3];
                g += sums[static_cast<size_t>(sx) * 3 + 1];
                r += sums[static_cast<size_t>(sx) * 3 + 2];
            }
            std::int64_t reciprocal = reciprocals[static_cast<size_t>(rowCount * (colSpan.end - colSpan.begin))];
            int* out = &rgb[static_cast<size_t>(x) * 3];
            // Adding half of 1 << 24 rounds to nearest and also absorbs the truncated reciprocal:
            // three pixels of 255 sum to 765, and 765 * 5592405 >> 24 alone would give 254. The
            // order changes here from B, G, R to the R, G, B that putPair takes.
            out[0] = static_cast<int>((r * reciprocal + (1 << 23)) >> 24);
            out[1] = static_cast<int>((g * reciprocal + (1 << 23)) >> 24);
            out[2] = static_cast<int>((b * reciprocal + (1 << 23)) >> 24);
        }
        std::uint8_t* out = dst + static_cast<long>(y) * dstStride;
        for (int x = 0; x + 1 < dstWidth; x += 2, out += 4) {
            const int* p = &rgb[static_cast<size_t>(x) * 3];
            putPair(out, p[0], p[1], p[2], p[3], p[4], p[5]);
        }
    }
}

}  // namespace

void bgrxToUyvy(const ImageView& src, std::uint8_t* dst, int dstWidth, int dstHeight, int dstStride)
{
    // Empty sizes must stop here, since spans divides by the destination size; dst is then left
    // untouched.
    if (!src.data || src.width <= 0 || src.height <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
    if (src.width == dstWidth && src.height == dstHeight) convertSameSize(src, dst, dstWidth, dstHeight, dstStride);
    else convertScaled(src, dst, dstWidth, dstHeight, dstStride);
}

}  // namespace tessura::capture::reference
