#include "platform/surface/VideoFrame.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace tessura::surface {

namespace {

const libyuv::YuvConstants* constantsFor(const VideoFrame& frame)
{
    switch (frame.matrix) {
    case VideoFrame::Matrix::Bt601: return frame.fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    case VideoFrame::Matrix::Bt2020: return frame.fullRange ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    case VideoFrame::Matrix::Bt709: break;
    }
    return frame.fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
}

int half(int length) { return (length + 1) / 2; }

std::uint8_t* scratchOf(FrameScratch& scratch, std::size_t bytes)
{
    // Grows only: the same painted size comes back picture after picture.
    if (scratch.bytes.size() < bytes) scratch.bytes.resize(bytes);
    return scratch.bytes.data();
}

}  // namespace

VideoFrame VideoFrame::fromImage(const QImage& image)
{
    if (image.isNull()) return {};
    QImage kept = image;
    VideoFrame frame;
    switch (kept.format()) {
    case QImage::Format_RGB32: frame.format = Format::BGRx; break;
    case QImage::Format_ARGB32_Premultiplied: frame.format = Format::BGRA; break;
    case QImage::Format_ARGB32:
        kept = kept.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        frame.format = Format::BGRA;
        break;
    default:
        kept = kept.convertToFormat(QImage::Format_RGB32);
        frame.format = Format::BGRx;
        break;
    }
    auto owner = std::make_shared<const QImage>(std::move(kept));
    frame.width = owner->width();
    frame.height = owner->height();
    frame.planes[0] = owner->constBits();
    frame.strides[0] = static_cast<int>(owner->bytesPerLine());
    frame.keep = std::move(owner);
    return frame;
}

void convertFrame(const VideoFrame& frame, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight,
                  FrameScratch& scratch)
{
    if (frame.isNull() || !dst || dstWidth <= 0 || dstHeight <= 0) return;
    const int w = frame.width, h = frame.height;
    const bool sameSize = w == dstWidth && h == dstHeight;
    // libyuv takes the box filter where a picture shrinks to less than half and bilinear elsewhere.
    const libyuv::FilterMode filter = libyuv::kFilterBox;
    const auto& p = frame.planes;
    const auto& s = frame.strides;
    switch (frame.format) {
    case VideoFrame::Format::BGRA:
    case VideoFrame::Format::BGRx:
        if (sameSize)
            libyuv::ARGBCopy(p[0], s[0], dst, dstStride, w, h);
        else
            libyuv::ARGBScale(p[0], s[0], w, h, dst, dstStride, dstWidth, dstHeight, filter);
        return;
    case VideoFrame::Format::I420: {
        if (sameSize) {
            libyuv::I420ToARGBMatrix(p[0], s[0], p[1], s[1], p[2], s[2], dst, dstStride, constantsFor(frame), w, h);
            return;
        }
        // Scale the planes first: the conversion then runs over the painted size only.
        const int cw = half(dstWidth), ch = half(dstHeight);
        const std::size_t luma = static_cast<std::size_t>(dstWidth) * dstHeight;
        const std::size_t chroma = static_cast<std::size_t>(cw) * ch;
        std::uint8_t* y = scratchOf(scratch, luma + 2 * chroma);
        std::uint8_t* u = y + luma;
        std::uint8_t* v = u + chroma;
        libyuv::I420Scale(p[0], s[0], p[1], s[1], p[2], s[2], w, h, y, dstWidth, u, cw, v, cw, dstWidth, dstHeight,
                          filter);
        libyuv::I420ToARGBMatrix(y, dstWidth, u, cw, v, cw, dst, dstStride, constantsFor(frame), dstWidth, dstHeight);
        return;
    }
    case VideoFrame::Format::NV12: {
        if (sameSize) {
            libyuv::NV12ToARGBMatrix(p[0], s[0], p[1], s[1], dst, dstStride, constantsFor(frame), w, h);
            return;
        }
        // libyuv's scaling of interleaved chroma loses about one level in a hundred; so U and V are
        // parted first (half a picture's worth of bytes at 4:2:0) and scaled as planes.
        const int sw = half(w), sh = half(h), cw = half(dstWidth), ch = half(dstHeight);
        const std::size_t parted = static_cast<std::size_t>(sw) * sh;
        const std::size_t luma = static_cast<std::size_t>(dstWidth) * dstHeight;
        const std::size_t chroma = static_cast<std::size_t>(cw) * ch;
        std::uint8_t* su = scratchOf(scratch, 2 * parted + luma + 2 * chroma);
        std::uint8_t* sv = su + parted;
        std::uint8_t* y = sv + parted;
        std::uint8_t* u = y + luma;
        std::uint8_t* v = u + chroma;
        libyuv::SplitUVPlane(p[1], s[1], su, sw, sv, sw, sw, sh);
        libyuv::I420Scale(p[0], s[0], su, sw, sv, sw, w, h, y, dstWidth, u, cw, v, cw, dstWidth, dstHeight, filter);
        libyuv::I420ToARGBMatrix(y, dstWidth, u, cw, v, cw, dst, dstStride, constantsFor(frame), dstWidth, dstHeight);
        return;
    }
    }
}

QImage frameToImage(const VideoFrame& frame, const QRect& area)
{
    if (frame.isNull()) return {};
    const QRect whole(QPoint(0, 0), frame.size());
    const QRect wanted = area.isEmpty() ? whole : area.intersected(whole);
    if (wanted.isEmpty()) return {};
    // 4:2:0 chroma covers pixel pairs: the part converted starts at even coordinates.
    const int x0 = frame.isRgb() ? wanted.x() : wanted.x() & ~1;
    const int y0 = frame.isRgb() ? wanted.y() : wanted.y() & ~1;
    VideoFrame part = frame;
    part.width = wanted.right() + 1 - x0;
    part.height = wanted.bottom() + 1 - y0;
    const auto offset = [](int stride, int x, int y) { return static_cast<std::ptrdiff_t>(y) * stride + x; };
    switch (frame.format) {
    case VideoFrame::Format::BGRA:
    case VideoFrame::Format::BGRx: part.planes[0] += offset(frame.strides[0], 4 * x0, y0); break;
    case VideoFrame::Format::I420:
        part.planes[0] += offset(frame.strides[0], x0, y0);
        part.planes[1] += offset(frame.strides[1], x0 / 2, y0 / 2);
        part.planes[2] += offset(frame.strides[2], x0 / 2, y0 / 2);
        break;
    case VideoFrame::Format::NV12:
        part.planes[0] += offset(frame.strides[0], x0, y0);
        part.planes[1] += offset(frame.strides[1], x0, y0 / 2);
        break;
    }
    QImage out(part.width, part.height,
               frame.format == VideoFrame::Format::BGRA ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    FrameScratch unused;
    convertFrame(part, out.bits(), static_cast<int>(out.bytesPerLine()), part.width, part.height, unused);
    if (x0 != wanted.x() || y0 != wanted.y()) return out.copy(wanted.translated(-x0, -y0));
    return out;
}

}  // namespace tessura::surface
