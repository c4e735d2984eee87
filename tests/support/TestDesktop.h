#pragma once
// A desktop of the test's own for driving the real program as a person would: a private X server
// (Xvfb), a private session bus, optionally a window manager (openbox, fluxbox or icewm) and a
// system tray (trayer), and XTest input through xdotool. Nothing here touches the display or bus
// the suite itself runs under, so such tests can run beside any other.

#include <QMargins>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace tessura::test {

// The EWMH window managers a desktop can run, each with Debian's own configuration (a home of its
// own, empty): they frame the windows, place them, give the focus and put them into full screen,
// as most people's desktops do, each in its own way. fluxbox and icewm have a task bar (which
// takes a strip of the screen off the usable area) with a system tray in it; openbox has neither.
enum class WindowManager { NoManager, Openbox, Fluxbox, IceWM };
const char* windowManagerName(WindowManager manager);

class TestDesktop {
public:
    struct Options {
        bool tray = false;
        // The screen edge the tray sits on: "top" or "bottom".
        const char* trayEdge = "top";
        int width = 1280;
        int height = 800;
        // Without a window manager nothing frames, places, focuses or puts into full screen a
        // window but the window itself.
        WindowManager windowManager = WindowManager::NoManager;
    };
    explicit TestDesktop(Options options);
    TestDesktop() : TestDesktop(Options{}) {}
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // Starts the X server, the bus, the window manager and the tray. False (see lastError) when one
    // did not come up.
    bool start();
    const std::string& lastError() const { return _error; }
    QString display() const { return _display; }
    // The environment of a program on this desktop: DISPLAY, the bus, and the X11 platform.
    QProcessEnvironment environment(const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;

    struct WindowInfo {
        QString id;
        QString name;
        QRect geometry;
    };
    // The visible top-level windows of a process, as the X server reports them.
    std::vector<WindowInfo> windowsOf(qint64 pid) const;
    // The tray's window (with the icons it holds), when there is a tray.
    std::optional<WindowInfo> trayWindow() const;

    // XTest input.
    bool click(int x, int y, int button = 1) const;
    bool moveTo(int x, int y) const;
    bool type(const std::string& text) const;
    bool key(const std::string& keys) const;
    // Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW); true once
    // this desktop's server took the request for that window.
    bool closeWindow(const QString& windowId) const;

    // A window's state as the window manager reports it: the names of the atoms in its
    // _NET_WM_STATE ("_NET_WM_STATE_FULLSCREEN", ...); empty when it has none or is gone.
    std::vector<std::string> windowState(const QString& windowId) const;
    // The part of the screen that windows may take (the window manager's _NET_WORKAREA: without
    // its task bar), the whole screen where nobody tells it.
    QRect workArea() const;
    // A window's frame: its geometry with the borders and title bar the window manager drew around
    // it (its _NET_FRAME_EXTENTS; none without a window manager).
    QRect frameOf(const QString& windowId) const;
    // Whether the first window is shown above the second: the top-level window that holds it (the
    // frame a window manager put around it) is higher in the screen's stacking order.
    bool stackedAbove(const QString& windowId, const QString& belowId) const;
    // Whether another program may take a key (a keysym name such as "Escape", without modifiers)
    // for itself: its passive grab of the key on the root window is not refused because someone
    // holds the key already.
    bool keyIsFree(const std::string& keysym) const;
    // Whether a key pressed on the desktop reaches another program that waits for it: a client of
    // the test's own takes the key (as keyIsFree) and the key is pressed with XTest. False when
    // the key is held by someone else or the press never arrives.
    bool keyReachesAnotherProgram(const std::string& keysym) const;

    // Barriers, for a test that must know a change has come to rest before it looks. The owner of
    // a window has read everything sent to it before and sent what it had to send: it answers a
    // ping (_NET_WM_PING) of that window. The window manager has handled everything sent to it
    // before: it answers a request about a window of the test's own that it manages (at once true
    // without a window manager).
    bool ownerCaughtUp(const QString& windowId) const;
    bool windowManagerCaughtUp() const;
    // Asks the window manager to put a window into full screen or out of it, as a task bar or a
    // key binding of the desktop does (a _NET_WM_STATE request); false without a window manager.
    bool askWindowManagerForFullScreen(const QString& windowId, bool fullScreen) const;

    // Writes a PNG of the whole screen (for a failing test's record); false when it could not.
    bool screenshot(const std::string& path) const;

    // Runs xdotool (or another X client) on this desktop; its standard output.
    std::string run(const QString& program, const QStringList& arguments, bool* ok = nullptr) const;

private:
    QRect geometryOf(const QString& windowId) const;
    bool startWindowManager();
    // The window the barrier asks the window manager about: one of the test's own, which the
    // manager manages, iconic and out of its task bar. probeManaged makes a new one, asks the
    // manager to map it and waits for the manager to take it.
    bool probeManaged(int timeoutMs);

    Options _options;
    std::string _error;
    // The window manager's home: where it reads (and writes) its configuration.
    QTemporaryDir _windowManagerHome;
    QString _display;
    QString _busAddress;
    std::unique_ptr<QProcess> _xserver;
    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _windowManager;
    std::unique_ptr<QProcess> _tray;
    // The probe's connection: the window lives as long as it does.
    Display* _probeDisplay = nullptr;
    unsigned long _probe = 0;
};

}  // namespace tessura::test
