#include "tests/support/TestDesktop.h"

#include "tests/support/HelperLifetime.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessura::test {

namespace {

// Reads one line the child writes to a pipe of ours (Xvfb's -displayfd, dbus-daemon's address).
bool readLineFrom(int fd, std::string& line, int timeoutMs)
{
    line.clear();
    const bool found = waitUntil(
        [&] {
            char c;
            ssize_t n;
            while ((n = ::read(fd, &c, 1)) == 1) {
                if (c == '\n') return true;
                line += c;
            }
            return false;
        },
        timeoutMs);
    return found && !line.empty();
}

void endProcess(std::unique_ptr<QProcess>& process)
{
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

// Errors of the requests of one of our connections, caught around them: Xlib's error handler is
// the process's, and its default one ends the process (a window that went away is no reason to).
Display* g_trapDisplay = nullptr;
int g_trapError = 0;

template <typename Requests>
int trapped(Display* display, Requests requests)
{
    g_trapDisplay = display;
    g_trapError = 0;
    const XErrorHandler previous = XSetErrorHandler([](Display* d, XErrorEvent* e) {
        if (d == g_trapDisplay && g_trapError == 0) g_trapError = e->error_code;
        return 0;
    });
    requests();
    XSync(display, False);
    XSetErrorHandler(previous);
    g_trapDisplay = nullptr;
    return g_trapError;
}

// The 32-bit values of a window's property of the given type (empty when it is unset or the window
// is gone).
std::vector<unsigned long> values(Display* display, ::Window window, const char* property, Atom type)
{
    std::vector<unsigned long> result;
    if (window == 0) return result;
    trapped(display, [&] {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4096, False, type,
                               &actualType, &format, &count, &after, &data) == Success &&
            data && actualType == type && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            result.assign(items, items + count);
        }
        if (data) XFree(data);
    });
    return result;
}

// Whether a window manager runs that does full screen: the root names its check window, the check
// window names itself (what a manager that ended left on the root does not), and the root's list
// of what the manager supports has the full-screen state.
bool fullScreenManagerRuns(Display* display)
{
    const ::Window root = DefaultRootWindow(display);
    const std::vector<unsigned long> check = values(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty() || values(display, check.front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != check) return false;
    const std::vector<unsigned long> supported = values(display, root, "_NET_SUPPORTED", XA_ATOM);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    return std::find(supported.begin(), supported.end(), fullScreen) != supported.end();
}

// Waits for the root window's properties to change (or the time to pass).
void waitForRootChange(Display* display, int timeoutMs)
{
    if (XPending(display) == 0) {
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, timeoutMs);
    }
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

// Sends a client message about a window to the root, where window managers listen for requests.
void sendToRoot(Display* display, ::Window window, const char* type, std::initializer_list<long> data)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    std::copy(data.begin(), data.end(), event.xclient.data.l);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// Reads the connection's events until one matches (or the time is up).
template <typename Matches>
bool waitForEvent(Display* display, Matches matches, int timeoutMs)
{
    return waitUntil(
        [&] {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (matches(event)) return true;
            }
            return false;
        },
        timeoutMs);
}

}  // namespace

TestDesktop::TestDesktop(Options options) : _options(options) {}

TestDesktop::~TestDesktop()
{
    if (_probeDisplay) XCloseDisplay(_probeDisplay);
    endProcess(_tray);
    endProcess(_windowManager);
    endProcess(_bus);
    endProcess(_xserver);
}

bool TestDesktop::start()
{
    // The X server tells its display number on a pipe once it accepts clients.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK) != 0) {
        _error = "no pipe";
        return false;
    }
    _xserver = std::make_unique<QProcess>();
    _xserver->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _xserver->setStandardOutputFile(QProcess::nullDevice());
    const int writeEnd = pipeFds[1];
    followTestProgram(*_xserver, [writeEnd] { ::fcntl(writeEnd, F_SETFD, 0); });
    _xserver->start("Xvfb", {"-displayfd", QString::number(writeEnd), "-screen", "0",
                             QStringLiteral("%1x%2x24").arg(_options.width).arg(_options.height), "-nolisten", "tcp",
                             "-noreset"});
    std::string line;
    const bool started = _xserver->waitForStarted(5000) && readLineFrom(pipeFds[0], line, 10000);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (!started) {
        _error = "Xvfb did not start";
        return false;
    }
    _display = QStringLiteral(":%1").arg(QString::fromStdString(line).trimmed());

    _bus = std::make_unique<QProcess>();
    followTestProgram(*_bus);
    _bus->start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    // Read without the event loop too: a test may start its desktop before its application.
    if (!_bus->waitForStarted(5000) ||
        !waitUntil([&] { return _bus->canReadLine() || (_bus->waitForReadyRead(10) && _bus->canReadLine()); }, 10000)) {
        _error = "dbus-daemon did not start";
        return false;
    }
    _busAddress = QString::fromUtf8(_bus->readLine()).trimmed();

    // The manager first: the tray, like every window after it, is then one it manages.
    if (_options.windowManager != WindowManager::NoManager && !startWindowManager()) return false;

    if (_options.tray) {
        _tray = std::make_unique<QProcess>();
        followTestProgram(*_tray);
        _tray->setProcessEnvironment(environment());
        _tray->setProcessChannelMode(QProcess::ForwardedChannels);
        _tray->start("trayer", {"--edge", QString::fromLatin1(_options.trayEdge), "--align", "right", "--widthtype", "request", "--height", "24",
                                "--transparent", "false", "--expand", "true"});
        // The tray is there once its manager selection is owned.
        const bool trayUp = _tray->waitForStarted(5000) && waitUntil([&] { return trayWindow().has_value(); }, 10000);
        if (!trayUp) {
            _error = "trayer did not start";
            return false;
        }
    }
    return true;
}

const char* windowManagerName(WindowManager manager)
{
    switch (manager) {
    case WindowManager::NoManager: return "none";
    case WindowManager::Openbox: return "openbox";
    case WindowManager::Fluxbox: return "fluxbox";
    case WindowManager::IceWM: return "icewm";
    }
    return "?";
}

bool TestDesktop::startWindowManager()
{
    const char* name = windowManagerName(_options.windowManager);
    if (!_windowManagerHome.isValid()) {
        _error = "no home for the window manager";
        return false;
    }
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) {
        _error = "no connection to the test's X server";
        return false;
    }
    // Every change of the root's properties wakes the wait below: the manager announces itself
    // there.
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSync(display, False);

    // Debian's own configuration, whatever the user running the tests has made of theirs: the
    // manager's home is empty, and fluxbox makes its files there from Debian's.
    const QString home = _windowManagerHome.path();
    QProcessEnvironment env = environment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("ICEWM_PRIVCFG", home + "/.icewm");
    _windowManager = std::make_unique<QProcess>();
    _windowManager->setProcessEnvironment(env);
    _windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _windowManager->setStandardOutputFile(QProcess::nullDevice());
    followTestProgram(*_windowManager);
    switch (_options.windowManager) {
    case WindowManager::Openbox:
        _windowManager->start("openbox", {"--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"});
        break;
    case WindowManager::Fluxbox:
        // It names every setting its configuration leaves to the default, a line each: into a
        // file of its own.
        _windowManager->setProcessChannelMode(QProcess::SeparateChannels);
        _windowManager->setStandardErrorFile(home + "/fluxbox.log");
        _windowManager->start("fluxbox", {});
        break;
    case WindowManager::IceWM:
        _windowManager->start("icewm", {});
        break;
    case WindowManager::NoManager:
        break;
    }
    bool up = _windowManager->waitForStarted(5000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto ended = [&] {
        // A manager that ended will never announce itself.
        return _windowManager->waitForFinished(0) || _windowManager->state() == QProcess::NotRunning ||
               std::chrono::steady_clock::now() > deadline;
    };
    while (up && !fullScreenManagerRuns(display)) {
        if (ended()) up = false;
        else waitForRootChange(display, 100);
    }
    XCloseDisplay(display);
    // The manager announces itself before its start-up is over, and a request that reaches it
    // meanwhile goes unanswered (openbox does not say when it is over): it runs once it manages a
    // window, the probe that every barrier after this asks it about, which each attempt makes
    // anew.
    while (up && !probeManaged(250)) {
        if (ended()) up = false;
    }
    if (!up) {
        _error = std::string(name) + " did not start (scripts/install-deps installs it)";
        return false;
    }
    return true;
}

QProcessEnvironment TestDesktop::environment(const QProcessEnvironment& base) const
{
    QProcessEnvironment env = base;
    env.insert("DISPLAY", _display);
    env.insert("DBUS_SESSION_BUS_ADDRESS", _busAddress);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XAUTHORITY");
    return env;
}

std::string TestDesktop::run(const QString& program, const QStringList& arguments, bool* ok) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    const bool finished = process.waitForStarted(5000) && process.waitForFinished(10000);
    if (ok) *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput().toStdString();
}

QRect TestDesktop::geometryOf(const QString& id) const
{
    // Through Xlib, not xdotool: xdotool's place of a window in a window manager's frame is off by
    // the frame's left and top borders (it takes the window's place in the frame for a place in
    // the window itself).
    QRect geometry;
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return geometry;
    const ::Window window = id.trimmed().toULong();
    trapped(display, [&] {
        XWindowAttributes attributes{};
        ::Window child = 0;
        int x = 0, y = 0;
        if (XGetWindowAttributes(display, window, &attributes) &&
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
            geometry = QRect(x, y, attributes.width, attributes.height);
    });
    XCloseDisplay(display);
    return geometry;
}

std::vector<TestDesktop::WindowInfo> TestDesktop::windowsOf(qint64 pid) const
{
    std::vector<WindowInfo> windows;
    const QString ids =
        QString::fromStdString(run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", ""}));
    // xdotool takes either condition by default, and every window matches the empty name: the
    // process's own windows are those that name it as their owner (a window manager's frames, the
    // root and other programs' windows do not).
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return windows;
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        const std::vector<unsigned long> owner = values(display, id.trimmed().toULong(), "_NET_WM_PID", XA_CARDINAL);
        if (owner.empty() || owner.front() != static_cast<unsigned long>(pid)) continue;
        const QRect geometry = geometryOf(id);
        const QString name = QString::fromStdString(run("xdotool", {"getwindowname", id})).trimmed();
        windows.push_back({id.trimmed(), name, geometry});
    }
    XCloseDisplay(display);
    return windows;
}

bool TestDesktop::closeWindow(const QString& windowId) const
{
    // Through Xlib, which reaches this desktop's server by its abstract socket, as xdotool and the
    // client do. A client that takes /tmp/.X11-unix/X<n> first (python3-xlib) may reach another
    // server: X servers started with -displayfd in other network namespaces (other test runs on the
    // machine) take display numbers of their own choosing and replace that shared file. The request
    // then went to a window of the same number on that server, or to none, and nothing said so.
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId.toULong();
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = 0;
    // A window the server does not know fails the request instead of passing unseen.
    const int error = trapped(display, [&] { sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event); });
    XCloseDisplay(display);
    return sent != 0 && error == 0;
}

std::optional<TestDesktop::WindowInfo> TestDesktop::trayWindow() const
{
    bool ok = false;
    const QString ids = QString::fromStdString(run("xdotool", {"search", "--onlyvisible", "--class", "trayer"}, &ok));
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        const QRect geometry = geometryOf(id);
        if (geometry.width() > 0 && geometry.height() > 0) return WindowInfo{id.trimmed(), "trayer", geometry};
    }
    return std::nullopt;
}

std::vector<std::string> TestDesktop::windowState(const QString& windowId) const
{
    std::vector<std::string> names;
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return names;
    for (unsigned long atom : values(display, windowId.toULong(), "_NET_WM_STATE", XA_ATOM)) {
        char* name = nullptr;
        trapped(display, [&] { name = XGetAtomName(display, atom); });
        if (name) names.emplace_back(name);
        if (name) XFree(name);
    }
    XCloseDisplay(display);
    return names;
}

QRect TestDesktop::workArea() const
{
    const QRect screen(0, 0, _options.width, _options.height);
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return screen;
    // x, y, width, height for each workspace; the first is the one shown.
    const std::vector<unsigned long> area = values(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL);
    XCloseDisplay(display);
    if (area.size() < 4) return screen;
    return QRect(static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]), static_cast<int>(area[3]));
}

QRect TestDesktop::frameOf(const QString& windowId) const
{
    const QRect geometry = geometryOf(windowId);
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return geometry;
    // Left, right, top, bottom.
    const std::vector<unsigned long> extents = values(display, windowId.toULong(), "_NET_FRAME_EXTENTS", XA_CARDINAL);
    XCloseDisplay(display);
    if (extents.size() < 4) return geometry;
    return geometry.marginsAdded(QMargins(static_cast<int>(extents[0]), static_cast<int>(extents[2]),
                                          static_cast<int>(extents[1]), static_cast<int>(extents[3])));
}

bool TestDesktop::stackedAbove(const QString& windowId, const QString& belowId) const
{
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return false;
    const ::Window root = DefaultRootWindow(display);
    // The child of the root that holds a window: the window itself, or the frame around it.
    const auto topLevel = [&](::Window window) -> ::Window {
        while (window != 0) {
            ::Window windowRoot = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;
            Status status = 0;
            trapped(display, [&] { status = XQueryTree(display, window, &windowRoot, &parent, &children, &count); });
            if (children) XFree(children);
            if (status == 0) return 0;
            if (parent == root) return window;
            window = parent;
        }
        return 0;
    };
    const ::Window upper = topLevel(windowId.toULong());
    const ::Window lower = topLevel(belowId.toULong());
    // The root's children, bottom first.
    ::Window windowRoot = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    int upperIndex = -1, lowerIndex = -1;
    if (upper != 0 && lower != 0 && XQueryTree(display, root, &windowRoot, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            if (children[i] == upper) upperIndex = static_cast<int>(i);
            if (children[i] == lower) lowerIndex = static_cast<int>(i);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return upperIndex >= 0 && lowerIndex >= 0 && upperIndex > lowerIndex;
}

bool TestDesktop::keyIsFree(const std::string& keysym) const
{
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return false;
    const int keycode = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    const ::Window root = DefaultRootWindow(display);
    const int error = trapped(display, [&] { XGrabKey(display, keycode, 0, root, False, GrabModeAsync, GrabModeAsync); });
    XCloseDisplay(display);
    return keycode != 0 && error == 0;
}

bool TestDesktop::keyReachesAnotherProgram(const std::string& keysym) const
{
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return false;
    const int keycode = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    const ::Window root = DefaultRootWindow(display);
    const int error = trapped(display, [&] { XGrabKey(display, keycode, 0, root, False, GrabModeAsync, GrabModeAsync); });
    bool received = false;
    if (keycode != 0 && error == 0 && key(keysym)) {
        // The press comes to this connection alone: the grab gives it the keyboard until the release.
        received = waitForEvent(
            display, [&](const XEvent& e) { return e.type == KeyPress && static_cast<int>(e.xkey.keycode) == keycode; },
            5000);
    }
    XCloseDisplay(display);
    return received;
}

bool TestDesktop::ownerCaughtUp(const QString& windowId) const
{
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return false;
    const ::Window window = windowId.toULong();
    const ::Window root = DefaultRootWindow(display);
    // The answer goes to the root window.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(window);
    trapped(display, [&] { XSendEvent(display, window, False, NoEventMask, &event); });
    const bool answered = waitForEvent(
        display,
        [&](const XEvent& answer) {
            return answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                   static_cast<Atom>(answer.xclient.data.l[0]) == ping &&
                   static_cast<::Window>(answer.xclient.data.l[2]) == window;
        },
        10000);
    XCloseDisplay(display);
    return answered;
}

bool TestDesktop::probeManaged(int timeoutMs)
{
    if (!_probeDisplay) _probeDisplay = XOpenDisplay(_display.toUtf8().constData());
    Display* display = _probeDisplay;
    if (!display) return false;
    // A probe asked for before: the manager let the request go, or may yet take it (and would then
    // show a probe that is asked for again, as if it were called back from its icon).
    if (_probe != 0) XDestroyWindow(display, _probe);
    _probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, _probe, PropertyChangeMask);
    // Iconic from the start and out of every task bar and pager: never seen, never given the focus.
    Atom skip[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                   XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    XChangeProperty(display, _probe, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(skip), 2);
    XWMHints hints{};
    hints.flags = StateHint;
    hints.initial_state = IconicState;
    XSetWMHints(display, _probe, &hints);
    XStoreName(display, _probe, "test desktop probe");
    XMapWindow(display, _probe);
    XSync(display, False);
    // A manager sets WM_STATE on every window it manages.
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    return waitForEvent(
        display,
        [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == _probe && e.xproperty.atom == wmState &&
                   e.xproperty.state == PropertyNewValue;
        },
        timeoutMs);
}

bool TestDesktop::windowManagerCaughtUp() const
{
    if (!_windowManager) return true;
    Display* display = _probeDisplay;
    if (!display) return false;
    // Put the probe below other windows and back, by turns: the manager's answer, the probe's
    // state written anew, comes once it has handled everything that reached it before.
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom below = XInternAtom(display, "_NET_WM_STATE_BELOW", False);
    const bool wasBelow = [&] {
        const std::vector<unsigned long> now = values(display, _probe, "_NET_WM_STATE", XA_ATOM);
        return std::find(now.begin(), now.end(), below) != now.end();
    }();
    // What came before the request is not its answer.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    // Remove 0, add 1; source 2.
    sendToRoot(display, _probe, "_NET_WM_STATE", {wasBelow ? 0L : 1L, static_cast<long>(below), 0L, 2L});
    return waitForEvent(
        display,
        [&](const XEvent& e) {
            if (e.type != PropertyNotify || e.xproperty.window != _probe || e.xproperty.atom != state) return false;
            const std::vector<unsigned long> now = values(display, _probe, "_NET_WM_STATE", XA_ATOM);
            return (std::find(now.begin(), now.end(), below) != now.end()) != wasBelow;
        },
        10000);
}

bool TestDesktop::askWindowManagerForFullScreen(const QString& windowId, bool fullScreen) const
{
    if (!_windowManager) return false;
    Display* display = XOpenDisplay(_display.toUtf8().constData());
    if (!display) return false;
    // Remove 0, add 1; source 2: a pager or another tool acting for the person.
    sendToRoot(display, windowId.toULong(), "_NET_WM_STATE",
               {fullScreen ? 1L : 0L, static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False)), 0L, 2L});
    XCloseDisplay(display);
    return true;
}

bool TestDesktop::screenshot(const std::string& path) const
{
    bool ok = false;
    run("gst-launch-1.0", {"-q", "ximagesrc", QStringLiteral("display-name=%1").arg(_display), "num-buffers=1", "!",
                           "videoconvert", "!", "pngenc", "!", "filesink", QStringLiteral("location=%1").arg(QString::fromStdString(path))},
        &ok);
    return ok;
}

bool TestDesktop::moveTo(int x, int y) const
{
    // Not --sync: it waits for a motion that never comes when the pointer is there already.
    bool ok = false;
    run("xdotool", {"mousemove", QString::number(x), QString::number(y), "sleep", "0.1"}, &ok);
    return ok;
}

bool TestDesktop::click(int x, int y, int button) const
{
    bool ok = false;
    run("xdotool", {"mousemove", QString::number(x), QString::number(y), "sleep", "0.1", "click", QString::number(button)},
        &ok);
    return ok;
}

bool TestDesktop::type(const std::string& text) const
{
    bool ok = false;
    run("xdotool", {"type", "--delay", "40", QString::fromStdString(text)}, &ok);
    return ok;
}

bool TestDesktop::key(const std::string& keys) const
{
    bool ok = false;
    run("xdotool", {"key", QString::fromStdString(keys)}, &ok);
    return ok;
}

}  // namespace tessura::test
