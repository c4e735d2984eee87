/*
 * Wraps images as frames and converts frames, RGB or YUV 4:2:0, to 32-bit pixels at a wanted size.
 * convertFrame() copies or scales RGB directly; a YUV frame is first halved as far as the target
 * allows, then converted by yuvToArgb(), and scaled as RGB only if its size still differs. The
 * reduced planes and the intermediate picture live in the caller's FrameScratch, so two
 * conversions must not use one at the same time. frameToImage() cuts out a part by moving the
 * plane pointers and runs the same conversion.
 */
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

// Rounds up, so an odd length keeps a chroma sample for its last pixel: 5 pixels need 3, 4 need 2.
int half(int length) { return (length + 1) / 2; }

std::uint8_t* grown(std::vector<std::uint8_t>& bytes, std::size_t size)
{
    // Grows only: the same sizes come back picture after picture.
    if (bytes.size() < size) bytes.resize(size);
    return bytes.data();
}

// The YUV frame at half its width and height, in `into`: an average of each 2 x 2 block.
VideoFrame halved(const VideoFrame& frame, std::vector<std::uint8_t>& into)
{
    // The copy carries over format, matrix, range and keep; planes and strides are replaced below.
    // The new planes point into `into`, which keep does not hold, so the result lasts only while
    // that vector is left unchanged.
    VideoFrame out = frame;
    out.width = frame.width / 2;
    out.height = frame.height / 2;
    const int cw = half(out.width), ch = half(out.height);
    const std::size_t luma = static_cast<std::size_t>(out.width) * out.height;
    const std::size_t chroma = static_cast<std::size_t>(cw) * ch;
    // One block holds all planes: for 960 x 540 output, luma takes 518400 bytes and each chroma
    // part 480 x 270 = 129600, 777600 in total. NV12 uses the two chroma parts as one interleaved
    // plane.
    std::uint8_t* y = grown(into, luma + 2 * chroma);
    const auto& p = frame.planes;
    const auto& s = frame.strides;
    if (frame.format == VideoFrame::Format::I420) {
        libyuv::I420Scale(p[0], s[0], p[1], s[1], p[2], s[2], frame.width, frame.height, y, out.width, y + luma, cw,
                          y + luma + chroma, cw, out.width, out.height, libyuv::kFilterBox);
        out.planes = {y, y + luma, y + luma + chroma};
        out.strides = {out.width, cw, cw};
    } else {
        libyuv::NV12Scale(p[0], s[0], p[1], s[1], frame.width, frame.height, y, out.width, y + luma, 2 * cw, out.width,
                          out.height, libyuv::kFilterBox);
        out.planes = {y, y + luma, nullptr};
        out.strides = {out.width, 2 * cw, 0};
    }
    return out;
}

void yuvToArgb(const VideoFrame& frame, std::uint8_t* dst, int dstStride)
{
    const auto& p = frame.planes;
    const auto& s = frame.strides;
    if (frame.format == VideoFrame::Format::I420)
        libyuv::I420ToARGBMatrix(p[0], s[0], p[1], s[1], p[2], s[2], dst, dstStride, constantsFor(frame), frame.width,
                                 frame.height);
    else
        libyuv::NV12ToARGBMatrix(p[0], s[0], p[1], s[1], dst, dstStride, constantsFor(frame), frame.width,
                                 frame.height);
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
        // BGRA frames are later wrapped as premultiplied images, so straight alpha is multiplied
        // in first.
        kept = kept.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        frame.format = Format::BGRA;
        break;
    default:
        kept = kept.convertToFormat(QImage::Format_RGB32);
        frame.format = Format::BGRx;
        break;
    }
    // The image moves to the heap under shared ownership: planes[0] points into its pixels, and
    // copies of the frame hold them through `keep`. constBits() reads them without the deep copy
    // that bits() makes of shared pixels.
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
    const bool sameSize = frame.width == dstWidth && frame.height == dstHeight;
    // libyuv takes an area average where a picture shrinks to less than half, bilinear elsewhere.
    const libyuv::FilterMode filter = libyuv::kFilterBox;
    if (frame.isRgb()) {
        if (sameSize)
            libyuv::ARGBCopy(frame.planes[0], frame.strides[0], dst, dstStride, dstWidth, dstHeight);
        else
            libyuv::ARGBScale(frame.planes[0], frame.strides[0], frame.width, frame.height, dst, dstStride, dstWidth,
                              dstHeight, filter);
        return;
    }
    // Halved while it stays at least as large as the painted picture (libyuv averages 2 x 2 blocks
    // of the planes at memory speed where the chroma planes halve exactly too), converted, and
    // scaled the rest of the way as RGB: at other ratios libyuv scales a converted picture faster
    // than its planes (1080p to 720p: by a fifth here), and it loses a level in a hundred scaling
    // interleaved chroma so.
    VideoFrame picture = frame;
    // The two plane buffers take turns, since each further halving reads the buffer the last one
    // wrote.
    int next = 0;
    // Multiples of 4 leave even sizes after halving, so chroma halves exactly. 1920 x 1080 for a
    // 400 x 225 target goes to 960 x 540, then 480 x 270, and stops there; that picture is
    // converted and scaled the rest of the way.
    while (picture.width % 4 == 0 && picture.height % 4 == 0 && picture.width / 2 >= dstWidth &&
           picture.height / 2 >= dstHeight) {
        picture = halved(picture, scratch.planes[next]);
        next = 1 - next;
    }
    if (picture.width == dstWidth && picture.height == dstHeight) {
        yuvToArgb(picture, dst, dstStride);
        return;
    }
    const int rgbStride = 4 * picture.width;
    std::uint8_t* rgb = grown(scratch.rgb, static_cast<std::size_t>(rgbStride) * picture.height);
    yuvToArgb(picture, rgb, rgbStride);
    libyuv::ARGBScale(rgb, rgbStride, picture.width, picture.height, dst, dstStride, dstWidth, dstHeight, filter);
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
    // QRect::right() is the last column inside, hence the 1. With x 5 and width 10, right() is 14
    // and x0 is 4, so 11 columns are converted; the copy at the end takes 10 of them from column
    // 1.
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
        // A U and V pair takes two bytes for two pixels, so the byte offset is the even x0 itself,
        // while rows still halve.
        part.planes[1] += offset(frame.strides[1], x0, y0 / 2);
        break;
    }
    QImage out(part.width, part.height,
               frame.format == VideoFrame::Format::BGRA ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // Equal sizes rule out halving and scaling, so the scratch stays empty.
    FrameScratch unused;
    convertFrame(part, out.bits(), static_cast<int>(out.bytesPerLine()), part.width, part.height, unused);
    if (x0 != wanted.x() || y0 != wanted.y()) return out.copy(wanted.translated(-x0, -y0));
    return out;
}

}  // namespace tessura::surface
