#include "platform/hotkeys/X11HotKeys.h"

#include "platform/keycodes/MacKeyCodes.h"
#include "platform/log/Log.h"

#include <QSocketNotifier>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace tessura {

namespace {

// Errors of our own requests are caught around them: Xlib's error handler belongs to the whole
// process (the screen capture installs one of its own), so ours is in place only while a grab
// waits for the server's answer, and passes on errors of other connections.
Display* g_trapDisplay = nullptr;
int g_trapError = 0;
XErrorHandler g_previousHandler = nullptr;

int trapError(Display* display, XErrorEvent* event)
{
    if (display == g_trapDisplay) {
        if (g_trapError == 0) g_trapError = event->error_code;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

// Runs requests and waits for the server's answer; the first error they caused, or 0.
template <typename Requests>
int trapped(Display* display, Requests requests)
{
    g_trapDisplay = display;
    g_trapError = 0;
    g_previousHandler = XSetErrorHandler(trapError);
    requests();
    XSync(display, False);
    // Put the previous handler back, unless another was installed meanwhile.
    XErrorHandler current = XSetErrorHandler(g_previousHandler);
    if (current != trapError) XSetErrorHandler(current);
    g_trapDisplay = nullptr;
    return g_trapError;
}

bool onWayland()
{
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || session == "wayland";
}

}  // namespace

X11HotKeys::X11HotKeys(const std::string& displayName)
{
    // Xlib connections are used from several threads in this process (screen capture).
    XInitThreads();
    _display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!_display) {
        static bool logged = false;
        if (!logged) tlog("[HotKeys] No X display: the global keyboard shortcuts are off");
        logged = true;
        return;
    }
    if (onWayland()) {
        static bool logged = false;
        if (!logged)
            tlog("[HotKeys] Wayland session: the global keyboard shortcuts work only while an X11 window has the focus");
        logged = true;
    }

    Bool supported = False;
    XkbSetDetectableAutoRepeat(_display, True, &supported);
    if (!supported) tlog("[HotKeys] The X server cannot make auto-repeat detectable: a held key may fire again");

    _numLockMask = XkbKeysymToModifiers(_display, XK_Num_Lock);
    if (_numLockMask == 0) _numLockMask = Mod2Mask;

    _notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(_display), QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    XFlush(_display);
}

X11HotKeys::~X11HotKeys()
{
    _notifier.reset();
    if (!_display) return;
    for (const auto& [ref, grab] : _grabs) ungrab(grab, 4);
    XCloseDisplay(_display);
}

unsigned int X11HotKeys::lockVariants(unsigned int index) const
{
    const unsigned int variants[] = {0, LockMask, _numLockMask, LockMask | _numLockMask};
    return variants[index];
}

HotKeys::Ref X11HotKeys::registerHotKey(const HotKey& key, std::uint32_t id, HotKeyResult* result)
{
    auto report = [result](HotKeyResult r) {
        if (result) *result = r;
    };
    if (!_display) {
        report(HotKeyResult::Unavailable);
        return 0;
    }
    const std::optional<unsigned char> keycode = keycodes::toXKeyCode(key.keyCode);
    if (!keycode) {
        report(HotKeyResult::NoSuchKey);
        return 0;
    }
    const unsigned int modifiers = (key.control ? ControlMask : 0) | (key.shift ? ShiftMask : 0);
    // The server would take a second grab of ours silently and free both with the first release.
    for (const auto& [ref, grab] : _grabs) {
        if (grab.keycode == *keycode && grab.modifiers == modifiers) {
            report(HotKeyResult::AlreadyRegistered);
            return 0;
        }
    }

    const Window root = DefaultRootWindow(_display);
    Grab grab{id, *keycode, modifiers};
    for (unsigned int i = 0; i < 4; ++i) {
        const int error = trapped(_display, [&] {
            XGrabKey(_display, static_cast<int>(grab.keycode), modifiers | lockVariants(i), root, False,
                     GrabModeAsync, GrabModeAsync);
        });
        if (error != 0) {
            // All or nothing: a hot key that works only with the lock keys in one state would
            // seem to come and go.
            ungrab(grab, i);
            scheduleRead();
            report(error == BadAccess ? HotKeyResult::TakenByAnotherProgram : HotKeyResult::NoSuchKey);
            return 0;
        }
    }
    const Ref ref = _nextRef++;
    _grabs.emplace(ref, grab);
    // Waiting for the server may have queued events that the socket will not announce again.
    scheduleRead();
    report(HotKeyResult::Registered);
    return ref;
}

void X11HotKeys::unregisterHotKey(Ref ref)
{
    auto it = _grabs.find(ref);
    if (it == _grabs.end()) return;
    if (_pressed && _pressed->keycode == it->second.keycode) _pressed.reset();
    ungrab(it->second, 4);
    _grabs.erase(it);
    XSync(_display, False);
    scheduleRead();
}

void X11HotKeys::ungrab(const Grab& grab, unsigned int variants)
{
    const Window root = DefaultRootWindow(_display);
    for (unsigned int i = 0; i < variants; ++i)
        XUngrabKey(_display, static_cast<int>(grab.keycode), grab.modifiers | lockVariants(i), root);
}

void X11HotKeys::scheduleRead()
{
    if (_notifier) QTimer::singleShot(0, _notifier.get(), [this] { readEvents(); });
}

void X11HotKeys::readEvents()
{
    if (!_display) return;
    const unsigned int locks = LockMask | _numLockMask;
    while (XPending(_display) > 0) {
        XEvent event;
        XNextEvent(_display, &event);
        if (event.type == KeyPress) {
            const unsigned int modifiers = event.xkey.state & ~locks & 0xFFu;
            for (const auto& [ref, grab] : _grabs) {
                if (grab.keycode == event.xkey.keycode && grab.modifiers == modifiers) {
                    _pressed = Pressed{grab.keycode, grab.id};
                    break;
                }
            }
        } else if (event.type == KeyRelease) {
            // The modifiers' releases come here too while the keyboard is ours; only the grabbed
            // key's own release fires, whatever modifiers are still down by then.
            if (_pressed && _pressed->keycode == event.xkey.keycode) {
                const std::uint32_t id = _pressed->id;
                _pressed.reset();
                if (_handler) _handler(id);
                // The handler may have changed the registrations (and so the connection's queue).
                if (!_display) return;
            }
        }
    }
}

}  // namespace tessura
