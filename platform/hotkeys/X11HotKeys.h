#pragma once
// Global hot keys on an X11 desktop (and on Wayland through XWayland).
//
// A connection of its own to the X server, read on the main thread as its socket becomes
// readable. A combination is a passive grab of its key on the root window (XGrabKey), once for
// each state of Caps Lock and Num Lock, so that the lock keys do not turn the hot keys off. The
// X server gives the grabbing client the whole keyboard from the key's press to its release: the
// hot key fires on the release of the key it grabbed (the modifiers may be let go first, and
// then that release carries none). Auto-repeat is made detectable, so a held key repeats its
// press and is released once.
//
// A combination another client holds is refused by the server (BadAccess): the registration
// reports it and the others go on. Under Wayland the grab only sees keys while an X11 window has
// the focus, which is logged once; with no X display nothing is registered, which is logged once.
//
// Main thread only; the handler runs from the main event loop.

#include "platform/hotkeys/HotKeys.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace tessura {

class X11HotKeys : public HotKeys {
public:
    // Connects to the named display; an empty name means $DISPLAY.
    explicit X11HotKeys(const std::string& displayName = {});
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    bool isConnected() const { return _display != nullptr; }

    void setHandler(Handler handler) override { _handler = std::move(handler); }
    Ref registerHotKey(const HotKey& key, std::uint32_t id, HotKeyResult* result = nullptr) override;
    void unregisterHotKey(Ref ref) override;

private:
    struct Grab {
        std::uint32_t id;
        unsigned int keycode;
        unsigned int modifiers;
    };
    // The lock-key states each combination is grabbed under.
    unsigned int lockVariants(unsigned int index) const;
    void ungrab(const Grab& grab, unsigned int variants);
    void readEvents();
    void scheduleRead();

    Display* _display = nullptr;
    unsigned int _numLockMask = 0;
    std::unique_ptr<QSocketNotifier> _notifier;
    Handler _handler;
    std::map<Ref, Grab> _grabs;
    Ref _nextRef = 1;
    // The grabbed key that was pressed, and its hot key, until the key is let go.
    struct Pressed {
        unsigned int keycode;
        std::uint32_t id;
    };
    std::optional<Pressed> _pressed;
};

}  // namespace tessura
