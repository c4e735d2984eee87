#pragma once
// Video surfaces: where a pipeline's pictures are shown.
//
// A VideoSurface keeps the newest BGRA frame that any thread handed it; a VideoSurfaceWidget paints
// it, keeping the picture's aspect ratio (black bars around it). Pipelines reach a surface through
// its handle (SurfaceHandle), which settings dictionaries carry in place of a view, since views die
// with their windows while streams live on their own threads.

#include <QImage>
#include <QObject>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>

namespace tessura::surface {

using SurfaceHandle = std::uint64_t;  // 0 is no surface

class VideoSurface : public QObject {
    Q_OBJECT
public:
    VideoSurface() = default;

    // Any thread. The image must stay valid while the surface holds it: Format_ARGB32 or
    // Format_RGB32 (B, G, R, A/x bytes in memory), possibly wrapping a pipeline buffer.
    void pushFrame(QImage frame);
    QImage currentFrame() const;
    std::uint64_t frameCount() const;
    // Forget the picture (the widget shows black again).
    void clear();

    void setKeepAspectRatio(bool keep);
    bool keepAspectRatio() const;

signals:
    // Emitted on the pushing thread; connect with a queued connection from the GUI thread.
    void frameArrived();

private:
    mutable std::mutex _mutex;
    QImage _frame;
    std::uint64_t _count = 0;
    bool _keepAspectRatio = true;
};

// The registry of surfaces by handle. Registering keeps a weak reference only.
SurfaceHandle registerSurface(const std::shared_ptr<VideoSurface>& surface);
void unregisterSurface(SurfaceHandle handle);
std::shared_ptr<VideoSurface> surfaceForHandle(SurfaceHandle handle);

// A widget that shows a surface of its own, registered for its lifetime.
class VideoSurfaceWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurfaceWidget(QWidget* parent = nullptr);
    ~VideoSurfaceWidget() override;

    SurfaceHandle handle() const { return _handle; }
    const std::shared_ptr<VideoSurface>& surface() const { return _surface; }

    // Where the picture is drawn inside a widget of the given size (the whole area when the aspect
    // ratio is not kept).
    static QRect pictureRect(const QSize& frame, const QSize& area, bool keepAspectRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<VideoSurface> _surface;
    SurfaceHandle _handle = 0;
};

}  // namespace tessura::surface
