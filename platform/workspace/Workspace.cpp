#include "platform/workspace/Workspace.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/layer/ReplaceableLayer.h"
#include "platform/log/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessura {

namespace {
using Layer = ReplaceableLayer<Workspace, DesktopWorkspace>;
// A file manager that is being started may take a while to answer; nobody waits for it meanwhile.
constexpr int kRevealAnswerMs = 10000;

bool startDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    QStringList args;
    for (const auto& argument : arguments) args << QString::fromStdString(argument);
    const bool started = QProcess::startDetached(QString::fromStdString(program), args);
    if (!started) tlog("[Workspace launchApplication] cannot start %s", program.c_str());
    return started;
}

// The URL as xdg-open takes it, or nothing for a text that is no URL.
std::optional<QString> desktopUrlArgument(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        tlogText("[Workspace openUrl] not a URL");
        return std::nullopt;
    }
    // The URL goes to xdg-open as one argument; a URL beginning with '-' cannot be taken for an
    // option because it starts with its scheme.
    return parsed.toString(QUrl::FullyEncoded);
}

bool openWithDesktop(const std::string& url)
{
    const std::optional<QString> argument = desktopUrlArgument(url);
    return argument && startDetached("xdg-open", {argument->toStdString()});
}

}  // namespace

Workspace& Workspace::shared() { return Layer::get(); }
void Workspace::setShared(std::shared_ptr<Workspace> layer) { Layer::set(std::move(layer)); }

void Workspace::openUrl(const std::string& url, std::function<void(bool opened)> opened)
{
    const bool result = openUrl(url);
    dispatch::mainQueue().async([opened = std::move(opened), result] {
        if (opened) opened(result);
    });
}

bool DesktopWorkspace::openUrl(const std::string& url) { return openWithDesktop(url); }

void DesktopWorkspace::openUrl(const std::string& url, std::function<void(bool opened)> opened)
{
    // The process and its answer live on the main thread, whose event loop reports its end.
    dispatch::mainQueue().async([url, opened = std::move(opened)] {
        const auto answer = [opened](bool ok) {
            if (opened) opened(ok);
        };
        const std::optional<QString> argument = desktopUrlArgument(url);
        if (!argument) {
            answer(false);
            return;
        }
        // xdg-open ends once the desktop's opener took the link, and fails when the desktop has
        // no program for its scheme. Where it runs the browser itself it ends with the browser,
        // so the answer may come late; it matters only when nothing opened the link.
        auto* process = new QProcess;
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(process, &QProcess::finished, process, [process, answer](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            const bool ok = status == QProcess::NormalExit && code == 0;
            if (!ok) tlog("[Workspace openUrl] xdg-open failed (exit code %d)", code);
            answer(ok);
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            process->deleteLater();
            tlogText("[Workspace openUrl] cannot start xdg-open");
            answer(false);
        });
        process->start(QStringLiteral("xdg-open"), {*argument});
    });
}

DesktopWorkspace::DesktopWorkspace(std::string busAddress) : _busAddress(std::move(busAddress)) {}

void DesktopWorkspace::revealFile(const std::string& path, std::function<void(bool shown)> shown)
{
    // The call and its answer live on the main thread, whose event loop delivers D-Bus replies.
    dispatch::mainQueue().async([busAddress = _busAddress, path, shown = std::move(shown)] {
        const QFileInfo info(QString::fromStdString(path));
        if (!info.exists()) {
            if (shown) shown(false);
            return;
        }
        const QDBusConnection bus = busAddress.empty()
                                        ? QDBusConnection::sessionBus()
                                        : QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                                        QString::fromStdString("tessura-workspace " + busAddress));
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRevealAnswerMs));
        const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, folder, shown](QDBusPendingCallWatcher*) {
                             watcher->deleteLater();
                             if (!watcher->isError()) {
                                 if (shown) shown(true);
                                 return;
                             }
                             tlog("[Workspace revealFile] No file manager took the file: %s",
                                  watcher->error().name().toUtf8().constData());
                             // No file manager on the bus: its folder, at least, where the desktop can.
                             openWithDesktop(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toStdString());
                             if (shown) shown(false);
                         });
    });
}

bool DesktopWorkspace::launchApplication(const std::string& program, const std::vector<std::string>& arguments)
{
    return startDetached(program, arguments);
}

}  // namespace tessura
