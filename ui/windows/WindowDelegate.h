#pragma once
// What a window tells its delegate (the application object for every client window and popover).
// All calls come on the main thread; the defaults do nothing and allow the close.

namespace tessura::ui {

class Window;

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;

    // The user (or performClose) asks to close the window; false keeps it open.
    virtual bool windowShouldClose(Window*) { return true; }
    virtual void windowWillClose(Window*) {}

    virtual void windowDidBecomeKey(Window*) {}
    virtual void windowDidResignKey(Window*) {}

    virtual void windowDidResize(Window*) {}
    // A resize by the user: the desktop reports a run of sizes, ended by a short pause.
    virtual void windowWillStartLiveResize(Window*) {}
    virtual void windowDidEndLiveResize(Window*) {}

    virtual void windowWillEnterFullScreen(Window*) {}
    virtual void windowDidEnterFullScreen(Window*) {}
    virtual void windowWillExitFullScreen(Window*) {}
    virtual void windowDidExitFullScreen(Window*) {}
    // The desktop did not put the window into full screen, which the window still counts itself
    // in: it is the delegate's to make it fill a screen (fillScreen) or leave it.
    virtual void windowDidFailToEnterFullScreen(Window*) {}
};

}  // namespace tessura::ui
