#include "platform/surface/VideoSurface.h"

#include <QPainter>

#include <map>

namespace tessura::surface {

void VideoSurface::pushFrame(QImage frame)
{
    QImage old;
    {
        std::lock_guard lock(_mutex);
        old = std::exchange(_frame, std::move(frame));
        ++_count;
    }
    // `old` (and the pipeline buffer it may wrap) is released here, outside the lock.
    emit frameArrived();
}

QImage VideoSurface::currentFrame() const
{
    std::lock_guard lock(_mutex);
    return _frame;
}

std::uint64_t VideoSurface::frameCount() const
{
    std::lock_guard lock(_mutex);
    return _count;
}

void VideoSurface::clear()
{
    QImage old;
    {
        std::lock_guard lock(_mutex);
        old = std::exchange(_frame, QImage());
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
    return it == registry().surfaces.end() ? nullptr : it->second.lock();
}

VideoSurfaceWidget::VideoSurfaceWidget(QWidget* parent)
    : QWidget(parent), _surface(std::make_shared<VideoSurface>())
{
    _handle = registerSurface(_surface);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(_surface.get(), &VideoSurface::frameArrived, this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

VideoSurfaceWidget::~VideoSurfaceWidget()
{
    unregisterSurface(_handle);
}

QRect VideoSurfaceWidget::pictureRect(const QSize& frame, const QSize& area, bool keepAspectRatio)
{
    if (!keepAspectRatio || frame.isEmpty() || area.isEmpty()) return QRect(QPoint(0, 0), area);
    QSize fitted = frame.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

void VideoSurfaceWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    QImage frame = _surface->currentFrame();
    if (frame.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(frame.size(), size(), _surface->keepAspectRatio()), frame);
}

}  // namespace tessura::surface
