#pragma once
// Whether the desktop puts a window into full screen when asked. On X11 that is the window
// manager's job, and a desktop without one, or with one that does not do full screen, leaves the
// window as it was while Qt already counts it full screen: such a switch is refused. And the
// window's state as the window manager holds it, whichever way the manager writes it.

namespace tessura::ui {

// True on X11 when a running window manager names _NET_WM_STATE_FULLSCREEN among what it
// supports; true on every other windowing system.
bool windowManagerDoesFullScreen();

// From the first call on (once an application is enough; later calls do nothing), a shown window's state
// (_NET_WM_STATE) that the window manager deletes is read as an empty one, as it means: fluxbox
// deletes it when it takes a window out of full screen, where others empty it, and Qt 6.4 skips a
// deleted state. It then kept counting the window in full screen, and missed the next entry into
// full screen too, which it took for no change. On X11 only.
void readDeletedWindowStatesAsEmpty();

}  // namespace tessura::ui
