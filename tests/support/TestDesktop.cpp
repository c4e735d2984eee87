#include "tests/support/TestDesktop.h"

#include "tests/support/HelperLifetime.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

TestDesktop::TestDesktop(Options options) : _options(options) {}

TestDesktop::~TestDesktop()
{
    endProcess(_tray);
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
    const QString shell = QString::fromStdString(run("xdotool", {"getwindowgeometry", "--shell", id}));
    QRect geometry;
    const QRegularExpression field("^(X|Y|WIDTH|HEIGHT)=(-?\\d+)$", QRegularExpression::MultilineOption);
    for (auto it = field.globalMatch(shell); it.hasNext();) {
        const auto match = it.next();
        const int value = match.captured(2).toInt();
        const QString name = match.captured(1);
        if (name == "X") geometry.moveLeft(value);
        if (name == "Y") geometry.moveTop(value);
        if (name == "WIDTH") geometry.setWidth(value);
        if (name == "HEIGHT") geometry.setHeight(value);
    }
    return geometry;
}

std::vector<TestDesktop::WindowInfo> TestDesktop::windowsOf(qint64 pid) const
{
    std::vector<WindowInfo> windows;
    const QString ids =
        QString::fromStdString(run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", ""}));
    for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        const QRect geometry = geometryOf(id);
        const QString name = QString::fromStdString(run("xdotool", {"getwindowname", id})).trimmed();
        windows.push_back({id.trimmed(), name, geometry});
    }
    return windows;
}

bool TestDesktop::closeWindow(const QString& windowId) const
{
    // Debian's interpreter, which has python3-xlib (another python3 on PATH may not).
    static const char* const script = R"(
import sys
from Xlib import X, display, protocol
d = display.Display()
w = d.create_resource_object('window', int(sys.argv[1]))
protocols = d.intern_atom('WM_PROTOCOLS')
delete = d.intern_atom('WM_DELETE_WINDOW')
w.send_event(protocol.event.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])))
d.flush()
)";
    bool ok = false;
    run("/usr/bin/python3", {"-c", QString::fromLatin1(script), windowId}, &ok);
    return ok;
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
