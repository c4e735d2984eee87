#pragma once
// Video surfaces: where a pipeline's pictures are shown.
//
// A VideoSurface keeps the newest frame that any thread handed it, in the layout it came in (BGRA,
// or the decoder's YUV); a VideoSurfaceWidget paints it, keeping the picture's aspect ratio (black
// bars around it), converting and scaling it to the painted size only when it paints. Pipelines
// reach a surface through its handle (SurfaceHandle), which settings dictionaries carry in place
// of a view, since views die with their windows while streams live on their own threads.

#include "platform/surface/VideoFrame.h"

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

    // Any thread. The frame's memory stays valid while the surface or a painter holds its `keep`.
    void pushFrame(VideoFrame frame);
    // Any thread: the image's pixels as they are (see VideoFrame::fromImage).
    void pushFrame(const QImage& frame);
    // The newest frame as it came, and the number of frames pushed up to it (0: none yet).
    VideoFrame currentVideoFrame(std::uint64_t* number = nullptr) const;
    // The newest frame as an image: its own pixels for BGRA and BGRx frames, a conversion of the
    // whole picture for the others (for those that look at pixels rather than paint).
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
    VideoFrame _frame;
    std::uint64_t _count = 0;
    std::uint64_t _frameNumber = 0;  // _count when _frame came; 0 after clear()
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
    // The last picture converted for painting, kept while neither the frame nor the painted size
    // changes (an expose repaints it without converting again), and its memory reused otherwise.
    QImage _painted;
    std::uint64_t _paintedNumber = 0;
    FrameScratch _scratch;
};

}  // namespace tessura::surface
