#include "platform/camerahost/PictureFormat.h"

#include <libyuv.h>

namespace tessura::camerahost {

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
    const CropRect crop = cropFor(width, height, size);
    const int srcStride = width * 4;
    const std::uint8_t* src = bgra + static_cast<std::size_t>(crop.y) * srcStride + static_cast<std::size_t>(crop.x) * 4;
    const int w = size.width, h = size.height;

    if (format == PictureFormat::BGRx) {
        if (crop.width == w && crop.height == h) return libyuv::ARGBCopy(src, srcStride, out, w * 4, w, h) == 0;
        return libyuv::ARGBScale(src, srcStride, crop.width, crop.height, out, w * 4, w, h, libyuv::kFilterBilinear) ==
               0;
    }
    // A scale first, into the scratch picture, when the cropped part is not already the size.
    int stride = srcStride;
    if (crop.width != w || crop.height != h) {
        _scaled.resize(static_cast<std::size_t>(w) * h * 4);
        if (libyuv::ARGBScale(src, srcStride, crop.width, crop.height, _scaled.data(), w * 4, w, h,
                              libyuv::kFilterBilinear) != 0)
            return false;
        src = _scaled.data();
        stride = w * 4;
    }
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

}  // namespace tessura::camerahost
