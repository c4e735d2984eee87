#pragma once
// Whether the desktop puts a window into full screen when asked. On X11 that is the window
// manager's job, and a desktop without one, or with one that does not do full screen, leaves the
// window as it was while Qt already counts it full screen: such a switch is refused.

namespace tessura::ui {

// True on X11 when a running window manager names _NET_WM_STATE_FULLSCREEN among what it
// supports; true on every other windowing system.
bool windowManagerDoesFullScreen();

}  // namespace tessura::ui
