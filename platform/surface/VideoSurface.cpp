/*
 * Passes video frames from producers to a widget that paints the newest one. pushFrame() swaps the
 * stored frame under the surface's lock and emits frameArrived(), which queues an update of the
 * widget. paintEvent() takes the current frame with its number and, unless it can draw the frame's
 * memory directly, converts it when the number, size or format changed. Frames replaced between
 * two paints are not shown. The handle registry lets other code reach a surface by number without
 * keeping it alive.
 */
#include "platform/surface/VideoSurface.h"

#include <QPainter>

#include <map>

namespace tessura::surface {

void VideoSurface::pushFrame(VideoFrame frame)
{
    VideoFrame old;
    {
        std::lock_guard lock(_mutex);
        old = std::exchange(_frame, std::move(frame));
        _frameNumber = ++_count;
    }
    // `old` (and the pipeline buffer it may hold) is released here, outside the lock.
    emit frameArrived();
}

void VideoSurface::pushFrame(const QImage& frame)
{
    pushFrame(VideoFrame::fromImage(frame));
}

VideoFrame VideoSurface::currentVideoFrame(std::uint64_t* number) const
{
    std::lock_guard lock(_mutex);
    // Read under the same lock as the frame, so number and picture belong together.
    if (number) *number = _frameNumber;
    return _frame;
}

QImage VideoSurface::currentFrame() const
{
    VideoFrame frame = currentVideoFrame();
    if (frame.isNull() || !frame.isRgb()) return frameToImage(frame);
    // The image shares the frame's memory, which it holds until its last copy goes.
    auto* keep = new std::shared_ptr<const void>(std::move(frame.keep));
    return QImage(frame.planes[0], frame.width, frame.height, frame.strides[0],
                  frame.format == VideoFrame::Format::BGRA ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32,
                  [](void* held) { delete static_cast<std::shared_ptr<const void>*>(held); }, keep);
}

std::uint64_t VideoSurface::frameCount() const
{
    std::lock_guard lock(_mutex);
    return _count;
}

void VideoSurface::clear()
{
    VideoFrame old;
    {
        std::lock_guard lock(_mutex);
        old = std::exchange(_frame, VideoFrame());
        // _count is left running: when three frames came before the clear, the next is number 4,
        // so it cannot be taken for a picture converted earlier.
        _frameNumber = 0;
    }
    emit frameArrived();
}

void VideoSurface::setKeepAspectRatio(bool keep)
{
    std::lock_guard lock(_mutex);
    _keepAspectRatio = keep;
}

bool VideoSurface::keepAspectRatio() const
{
    std::lock_guard lock(_mutex);
    return _keepAspectRatio;
}

namespace {

struct Registry {
    std::mutex mutex;
    SurfaceHandle next = 1;
    // Weak, so a handle does not keep its surface alive; surfaceForHandle() gives null once the
    // surface is gone.
    std::map<SurfaceHandle, std::weak_ptr<VideoSurface>> surfaces;
};

Registry& registry()
{
    static Registry* r = new Registry;  // streaming threads may still ask while statics go away
    return *r;
}

}  // namespace

SurfaceHandle registerSurface(const std::shared_ptr<VideoSurface>& surface)
{
    if (!surface) return 0;
    std::lock_guard lock(registry().mutex);
    SurfaceHandle handle = registry().next++;
    registry().surfaces[handle] = surface;
    return handle;
}

void unregisterSurface(SurfaceHandle handle)
{
    std::lock_guard lock(registry().mutex);
    registry().surfaces.erase(handle);
}

std::shared_ptr<VideoSurface> surfaceForHandle(SurfaceHandle handle)
{
    std::lock_guard lock(registry().mutex);
    auto it = registry().surfaces.find(handle);
    // lock() gives the caller shared ownership, so the surface cannot go away while it is in use.
    return it == registry().surfaces.end() ? nullptr : it->second.lock();
}

VideoSurfaceWidget::VideoSurfaceWidget(QWidget* parent)
    : QWidget(parent), _surface(std::make_shared<VideoSurface>())
{
    _handle = registerSurface(_surface);
    // Qt then leaves the background alone, so paintEvent() has to fill the whole widget itself,
    // bars included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Queued, so that update() runs on the widget's thread even when a frame is pushed from
    // another; Qt also merges repeated updates into one paint.
    connect(_surface.get(), &VideoSurface::frameArrived, this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

VideoSurfaceWidget::~VideoSurfaceWidget()
{
    unregisterSurface(_handle);
}

QRect VideoSurfaceWidget::pictureRect(const QSize& frame, const QSize& area, bool keepAspectRatio)
{
    if (!keepAspectRatio || frame.isEmpty() || area.isEmpty()) return QRect(QPoint(0, 0), area);
    // A 1920 x 1080 frame in an 800 x 600 area fits as 800 x 450, placed at (0, 75).
    QSize fitted = frame.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

void VideoSurfaceWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    std::uint64_t number = 0;
    // Held until the paint ends: the memory the picture is read from stays valid meanwhile.
    const VideoFrame frame = _surface->currentVideoFrame(&number);
    if (frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        _painted = QImage();
        return;
    }
    const QRect picture = pictureRect(frame.size(), size(), _surface->keepAspectRatio());
    // The bars around the picture; the picture covers the rest.
    const QRect area = rect();
    // bottom() and right() are the last row and column inside. With an 800 x 450 picture at (0,
    // 75) in 800 x 600, the lower bar starts at 525 and is 599 - 524 = 75 high; the side bars are
    // 0 wide and get skipped.
    const QRect bars[] = {
        {area.left(), area.top(), area.width(), picture.top() - area.top()},
        {area.left(), picture.bottom() + 1, area.width(), area.bottom() - picture.bottom()},
        {area.left(), picture.top(), picture.left() - area.left(), picture.height()},
        {picture.right() + 1, picture.top(), area.right() - picture.right(), picture.height()},
    };
    for (const QRect& bar : bars)
        if (!bar.isEmpty()) painter.fillRect(bar, Qt::black);
    if (picture.isEmpty()) return;
    if (frame.format == VideoFrame::Format::BGRA) painter.fillRect(picture, Qt::black);  // what shows through

    // Converted and scaled to the device pixels it covers, so that drawing copies it as it is.
    const qreal ratio = devicePixelRatioF();
    // 800 x 450 at a ratio of 1.5 is 1200 x 675 device pixels; the lower bound of 1 keeps a tiny
    // picture from rounding to nothing.
    const QSize pixels(qMax(1, qRound(picture.width() * ratio)), qMax(1, qRound(picture.height() * ratio)));
    // Already the right size: drawn straight from the frame's memory, which `frame` holds, with no
    // conversion.
    if (frame.isRgb() && frame.size() == pixels) {
        const QImage image(frame.planes[0], frame.width, frame.height, frame.strides[0],
                           frame.format == VideoFrame::Format::BGRA ? QImage::Format_ARGB32_Premultiplied
                                                                    : QImage::Format_RGB32);
        painter.drawImage(picture, image);
        return;
    }
    const QImage::Format format =
        frame.format == VideoFrame::Format::BGRA ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (_painted.size() != pixels || _painted.format() != format) {
        _painted = QImage(pixels, format);
        // The new image has no content yet, so the number is reset to force the conversion below.
        _paintedNumber = 0;
    }
    // A repaint without a new frame, such as after being uncovered, reuses the converted picture.
    if (_paintedNumber != number) {
        convertFrame(frame, _painted.bits(), static_cast<int>(_painted.bytesPerLine()), pixels.width(), pixels.height(),
                     _scratch);
        _paintedNumber = number;
    }
    // Lets a 1200 x 675 image at ratio 1.5 draw at 800 x 450 logical units, one image pixel to
    // each device pixel.
    _painted.setDevicePixelRatio(ratio);
    painter.drawImage(picture.topLeft(), _painted);
}

}  // namespace tessura::surface
