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

bool openWithDesktop(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        tlogText("[Workspace openUrl] not a URL");
        return false;
    }
    // The URL goes to xdg-open as one argument; a URL beginning with '-' cannot be taken for an
    // option because it starts with its scheme.
    return startDetached("xdg-open", {parsed.toString(QUrl::FullyEncoded).toStdString()});
}

}  // namespace

Workspace& Workspace::shared() { return Layer::get(); }
void Workspace::setShared(std::shared_ptr<Workspace> layer) { Layer::set(std::move(layer)); }

bool DesktopWorkspace::openUrl(const std::string& url) { return openWithDesktop(url); }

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
