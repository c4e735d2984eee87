#include "platform/camerahost/PictureFormat.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>

namespace tessura::camerahost {

namespace {

// libyuv writes YUV from RGB with BT.601's weights only. Its colour matrix takes any weights (in
// steps of 1/64) but adds no constant, so the constants of limited range come from an alpha
// channel set to kAlpha: 211 * 5 / 64 is the luma's 16 and the half step that rounds, 211 * 39 / 64
// the chroma's 128 and the same half step. Rows for the bytes V, U, Y, nothing, each weighing B,
// G, R, A; the chroma weights add up to nothing, so grey stays without colour. Every component
// lands within three steps of the exact BT.709 value.
constexpr std::uint8_t kAlpha = 211;
constexpr std::int8_t kBt709[16] = {
    -3, -25, 28, 39,  // V
    28, -22, -6, 39,  // U
    4,  39,  12, 5,   // Y
    0,  0,   0,  0,
};

}  // namespace

PictureMatrix pictureMatrix(PictureSize size)
{
    return size.height >= 720 ? PictureMatrix::Bt709 : PictureMatrix::Bt601;
}

const char* formatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::I420: return "I420";
    case PictureFormat::NV12: return "NV12";
    case PictureFormat::YUY2: return "YUY2";
    case PictureFormat::UYVY: return "UYVY";
    case PictureFormat::BGRx: return "BGRx";
    }
    return "?";
}

std::optional<PictureFormat> formatFromName(const std::string& name)
{
    for (PictureFormat format : kOfferedFormats)
        if (name == formatName(format)) return format;
    return std::nullopt;
}

PictureLayout pictureLayout(PictureFormat format, PictureSize size)
{
    const auto pixels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    switch (format) {
    case PictureFormat::I420:
    case PictureFormat::NV12: return {pixels * 3 / 2, size.width};
    case PictureFormat::YUY2:
    case PictureFormat::UYVY: return {pixels * 2, size.width * 2};
    case PictureFormat::BGRx: return {pixels * 4, size.width * 4};
    }
    return {};
}

CropRect cropFor(int width, int height, PictureSize size)
{
    if (width <= 0 || height <= 0 || size.width <= 0 || size.height <= 0) return {};
    const long long wide = static_cast<long long>(width) * size.height;
    const long long tall = static_cast<long long>(height) * size.width;
    if (wide > tall) {
        // Wider than the size: the full height, the sides cut.
        const int cropped = static_cast<int>(static_cast<long long>(height) * size.width / size.height);
        return {(width - cropped) / 2, 0, cropped, height};
    }
    if (tall > wide) {
        const int cropped = static_cast<int>(static_cast<long long>(width) * size.height / size.width);
        return {0, (height - cropped) / 2, width, cropped};
    }
    return {0, 0, width, height};
}

bool PictureConverter::convert(const std::uint8_t* bgra, int width, int height, PictureFormat format,
                               PictureSize size, std::uint8_t* out, std::size_t outBytes)
{
    if (!bgra || !out || width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    const PictureLayout layout = pictureLayout(format, size);
    if (layout.bytes == 0 || outBytes < layout.bytes) return false;
#ifdef TESSURA_CAMERA_COPY_ONLY
    // The camera benchmark's baseline build of the camera host: the link's bytes as they come, as
    // many as the format takes, so that its cost against this build is the making of the picture.
    std::memcpy(out, bgra, std::min(layout.bytes, static_cast<std::size_t>(width) * height * 4));
    return true;
#endif
    const CropRect crop = cropFor(width, height, size);
    const int srcStride = width * 4;
    const std::uint8_t* src = bgra + static_cast<std::size_t>(crop.y) * srcStride + static_cast<std::size_t>(crop.x) * 4;
    const int w = size.width, h = size.height;

    if (format == PictureFormat::BGRx) {
        if (crop.width == w && crop.height == h) return libyuv::ARGBCopy(src, srcStride, out, w * 4, w, h) == 0;
        return libyuv::ARGBScale(src, srcStride, crop.width, crop.height, out, w * 4, w, h, libyuv::kFilterBilinear) ==
               0;
    }
    // A scale first, into the scratch picture, when the cropped part is not already the size. BT.709
    // works on the scratch picture in any case: it writes into the picture's alpha.
    const bool bt709 = pictureMatrix(size) == PictureMatrix::Bt709;
    int stride = srcStride;
    if (crop.width != w || crop.height != h || bt709) {
        _scaled.resize(static_cast<std::size_t>(w) * h * 4);
        const int made = crop.width == w && crop.height == h
                             ? libyuv::ARGBCopy(src, srcStride, _scaled.data(), w * 4, w, h)
                             : libyuv::ARGBScale(src, srcStride, crop.width, crop.height, _scaled.data(), w * 4, w,
                                                 h, libyuv::kFilterBilinear);
        if (made != 0) return false;
        src = _scaled.data();
        stride = w * 4;
    }
    if (bt709) return convertBt709(format, size, out);
    std::uint8_t* y = out;
    const std::size_t lumaBytes = static_cast<std::size_t>(w) * h;
    switch (format) {
    case PictureFormat::I420: {
        std::uint8_t* u = y + lumaBytes;
        std::uint8_t* v = u + lumaBytes / 4;
        return libyuv::ARGBToI420(src, stride, y, w, u, w / 2, v, w / 2, w, h) == 0;
    }
    case PictureFormat::NV12: return libyuv::ARGBToNV12(src, stride, y, w, y + lumaBytes, w, w, h) == 0;
    case PictureFormat::YUY2: return libyuv::ARGBToYUY2(src, stride, out, w * 2, w, h) == 0;
    case PictureFormat::UYVY: return libyuv::ARGBToUYVY(src, stride, out, w * 2, w, h) == 0;
    case PictureFormat::BGRx: break;
    }
    return false;
}

bool PictureConverter::convertBt709(PictureFormat format, PictureSize size, std::uint8_t* out)
{
    const int w = size.width, h = size.height;
    std::uint8_t* picture = _scaled.data();
    // One row of the constant serves every row.
    _alpha.assign(static_cast<std::size_t>(w), kAlpha);
    if (libyuv::ARGBCopyYToAlpha(_alpha.data(), 0, picture, w * 4, w, h) != 0 ||
        libyuv::ARGBColorMatrix(picture, w * 4, picture, w * 4, kBt709, w, h) != 0)
        return false;
    // The components at full size, one plane each (luma straight into the output where it has a
    // plane of its own), then the chroma halved: averaged over 2 x 2 pixels for 4:2:0, over pairs
    // of a row for 4:2:2.
    const std::size_t lumaBytes = static_cast<std::size_t>(w) * h;
    const bool packed = format == PictureFormat::YUY2 || format == PictureFormat::UYVY;
    _planes.resize(lumaBytes * (packed ? 3 : 2));
    std::uint8_t* u = _planes.data();
    std::uint8_t* v = u + lumaBytes;
    std::uint8_t* y = packed ? v + lumaBytes : out;
    libyuv::SplitARGBPlane(picture, w * 4, y, w, u, w, v, w, nullptr, 0, w, h);
    std::uint8_t* chroma = out + lumaBytes;
    const int half = w / 2;
    switch (format) {
    case PictureFormat::I420:
        libyuv::ScalePlane(u, w, w, h, chroma, half, half, h / 2, libyuv::kFilterBox);
        libyuv::ScalePlane(v, w, w, h, chroma + lumaBytes / 4, half, half, h / 2, libyuv::kFilterBox);
        return true;
    case PictureFormat::NV12: libyuv::HalfMergeUVPlane(u, w, v, w, chroma, w, w, h); return true;
    case PictureFormat::YUY2:
    case PictureFormat::UYVY: {
        _halved.resize(lumaBytes);
        std::uint8_t* halfU = _halved.data();
        std::uint8_t* halfV = halfU + lumaBytes / 2;
        libyuv::ScalePlane(u, w, w, h, halfU, half, half, h, libyuv::kFilterBox);
        libyuv::ScalePlane(v, w, w, h, halfV, half, half, h, libyuv::kFilterBox);
        const auto pack = format == PictureFormat::YUY2 ? libyuv::I422ToYUY2 : libyuv::I422ToUYVY;
        return pack(y, w, halfU, half, halfV, half, out, w * 2, w, h) == 0;
    }
    case PictureFormat::BGRx: break;
    }
    return false;
}

}  // namespace tessura::camerahost
