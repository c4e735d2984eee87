#pragma once
// Whether the desktop puts a window into full screen when asked. On X11 that is the window
// manager's job, and a desktop without one, or with one that does not do full screen, leaves the
// window as it was while Qt already counts it full screen: such a switch is refused. And what the
// window needs of the window manager around full screen that Qt does not give: the window's state
// as the manager holds it, whichever way it writes it, and a move of the window's frame.

class QMargins;
class QPoint;
class QWindow;

namespace tessura::ui {

// True on X11 when a running window manager names _NET_WM_STATE_FULLSCREEN among what it
// supports; true on every other windowing system.
bool windowManagerDoesFullScreen();

// From the first call on (once an application is enough; later calls do nothing), a shown
// window's state (_NET_WM_STATE) that the window manager deletes is read as an empty one, as it
// means: fluxbox deletes it when it takes a window out of full screen, where others empty it, and
// Qt 6.4 skips a deleted state. It then kept counting the window in full screen, and missed the
// next entry into full screen too, which it took for no change. On X11 only.
void readDeletedWindowStatesAsEmpty();

// Whether the window manager holds a window in full screen now: its _NET_WM_STATE, read from the
// X server, names _NET_WM_STATE_FULLSCREEN. False elsewhere than on X11.
bool desktopHoldsInFullScreen(const QWindow& window);

// Asks the desktop to move a shown window's frame (of the given margins around the window) to a
// point, as a window manager's own move would: on X11 straight to the X server, so that Qt goes on
// taking the window for one whose place the desktop chooses. Qt sends the place it last heard of
// with every size it asks for a window it has placed itself, and on the way out of full screen the
// place it last heard of is the full-screen one, which the window manager is still leaving.
void moveFrameTo(QWindow& window, const QPoint& frameTopLeft, const QMargins& frame);

}  // namespace tessura::ui
