#pragma once
// A desktop of the test's own for driving the real program as a person would: a private X server
// (Xvfb), a private session bus, optionally a system tray (trayer), and XTest input through
// xdotool. Nothing here touches the display or bus the suite itself runs under, so such tests can
// run beside any other.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessura::test {

class TestDesktop {
public:
    struct Options {
        bool tray = false;
        // The screen edge the tray sits on: "top" or "bottom".
        const char* trayEdge = "top";
        int width = 1280;
        int height = 800;
    };
    explicit TestDesktop(Options options);
    TestDesktop() : TestDesktop(Options{}) {}
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // Starts the X server, the bus and the tray. False (see lastError) when one did not come up.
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
    // Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW).
    bool closeWindow(const QString& windowId) const;

    // Writes a PNG of the whole screen (for a failing test's record); false when it could not.
    bool screenshot(const std::string& path) const;

    // Runs xdotool (or another X client) on this desktop; its standard output.
    std::string run(const QString& program, const QStringList& arguments, bool* ok = nullptr) const;

private:
    QRect geometryOf(const QString& windowId) const;

    Options _options;
    std::string _error;
    QString _display;
    QString _busAddress;
    std::unique_ptr<QProcess> _xserver;
    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _tray;
};

}  // namespace tessura::test
