// Screen capture from the X server: the display's rectangle of the root window through a shared
// memory image (XShm, one copy by the server), the cursor from XFixes blended in when asked, then
// one pass that converts and scales into the frame pool's memory.

#include "platform/capture/Displays.h"
#include "platform/capture/PixelConvert.h"
#include "platform/capture/ScreenSource.h"
#include "platform/capture/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <vector>

namespace tessura::capture {

namespace {

class X11ScreenSource final : public ScreenSource {
public:
    X11ScreenSource(const DisplayInfo& display, bool capturesCursor)
        : _display(display), _capturesCursor(capturesCursor)
    {
    }

    ~X11ScreenSource() override { release(); }

    bool open()
    {
        Display* dpy = _connection.get();
        if (!dpy || !XShmQueryExtension(dpy)) return false;
        int screen = DefaultScreen(dpy);
        Visual* visual = DefaultVisual(dpy, screen);
        int depth = DefaultDepth(dpy, screen);
        // The conversion reads B, G, R, x bytes: a 24- or 32-bit true-colour visual in that order.
        if (depth < 24 || visual->red_mask != 0xff0000 || visual->green_mask != 0x00ff00 ||
            visual->blue_mask != 0x0000ff)
            return false;
        _image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &_shm,
                                 static_cast<unsigned>(_display.width), static_cast<unsigned>(_display.height));
        if (!_image || _image->bits_per_pixel != 32) return false;
        _shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(_image->bytes_per_line) * _image->height,
                            IPC_CREAT | 0600);
        if (_shm.shmid < 0) return false;
        _shm.shmaddr = _image->data = static_cast<char*>(shmat(_shm.shmid, nullptr, 0));
        // Marked for removal now: the segment goes away with its last user, even after a crash.
        shmctl(_shm.shmid, IPC_RMID, nullptr);
        if (_shm.shmaddr == reinterpret_cast<char*>(-1)) {
            _shm.shmaddr = _image->data = nullptr;
            return false;
        }
        _shm.readOnly = False;
        // A server that cannot reach our memory (another host, another IPC namespace) answers with
        // an error rather than a failure of the call.
        unsigned long errorsBefore = X11Connection::errorCount();
        if (!XShmAttach(dpy, &_shm)) return false;
        XSync(dpy, False);
        _attached = true;
        if (X11Connection::errorCount() != errorsBefore) return false;
        int fixesEvent = 0, fixesError = 0;
        _hasFixes = XFixesQueryExtension(dpy, &fixesEvent, &fixesError);
        return true;
    }

    std::shared_ptr<CapturedFrame> grab(FramePool& pool, int width, int height, std::uint64_t sequence) override
    {
        Display* dpy = _connection.get();
        if (!_attached) return nullptr;
        std::int64_t taken = monotonicNs();
        if (!XShmGetImage(dpy, DefaultRootWindow(dpy), _image, _display.x, _display.y, AllPlanes)) return nullptr;
        auto* pixels = reinterpret_cast<std::uint8_t*>(_image->data);
        if (_capturesCursor && _hasFixes) drawCursor(dpy, pixels);
        FramePool::Writable out = pool.acquire(width, height);
        ImageView view{pixels, _image->width, _image->height, _image->bytes_per_line};
        bgrxToUyvy(view, out.pixels, width, height, out.frame->bytesPerRow);
        out.frame->captureTimeNs = taken;
        out.frame->sequence = sequence;
        return out.frame;
    }

private:
    void drawCursor(Display* dpy, std::uint8_t* pixels)
    {
        XFixesCursorImage* cursor = XFixesGetCursorImage(dpy);
        if (!cursor) return;
        // Xlib hands the pixels out as longs; the picture wants 32-bit words.
        size_t count = static_cast<size_t>(cursor->width) * cursor->height;
        _cursorPixels.resize(count);
        for (size_t i = 0; i < count; ++i) _cursorPixels[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
        blendPremultipliedArgb(pixels, _image->width, _image->height, _image->bytes_per_line, _cursorPixels.data(),
                               cursor->width, cursor->height, cursor->x - cursor->xhot - _display.x,
                               cursor->y - cursor->yhot - _display.y);
        XFree(cursor);
    }

    void release()
    {
        Display* dpy = _connection.get();
        if (_attached && dpy) {
            XShmDetach(dpy, &_shm);
            XSync(dpy, False);
        }
        if (_image) {
            _image->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(_image);
        }
        if (_shm.shmaddr) shmdt(_shm.shmaddr);
    }

    const DisplayInfo _display;
    const bool _capturesCursor;
    X11Connection _connection;
    XShmSegmentInfo _shm{};
    XImage* _image = nullptr;
    bool _attached = false;
    bool _hasFixes = false;
    std::vector<std::uint32_t> _cursorPixels;
};

}  // namespace

std::unique_ptr<ScreenSource> makeX11ScreenSource(const DisplayInfo& display, bool capturesCursor)
{
    auto source = std::make_unique<X11ScreenSource>(display, capturesCursor);
    if (!source->open()) return nullptr;
    return source;
}

}  // namespace tessura::capture
