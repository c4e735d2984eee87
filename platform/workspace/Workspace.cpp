#include "platform/workspace/Workspace.h"

#include "platform/layer/ReplaceableLayer.h"
#include "platform/log/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace tessura {

namespace {
using Layer = ReplaceableLayer<Workspace, DesktopWorkspace>;
}

Workspace& Workspace::shared() { return Layer::get(); }
void Workspace::setShared(std::shared_ptr<Workspace> layer) { Layer::set(std::move(layer)); }

bool DesktopWorkspace::openUrl(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) {
        tlogText("[Workspace openUrl] not a URL");
        return false;
    }
    // The URL goes to xdg-open as one argument; a URL beginning with '-' cannot be taken for an
    // option because it starts with its scheme.
    return launchApplication("xdg-open", {parsed.toString(QUrl::FullyEncoded).toStdString()});
}

bool DesktopWorkspace::revealFile(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) return false;
    const QString file = QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{file} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
    // No file manager on the bus: its folder, at least.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return openUrl(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toStdString());
}

bool DesktopWorkspace::launchApplication(const std::string& program, const std::vector<std::string>& arguments)
{
    QStringList args;
    for (const auto& argument : arguments) args << QString::fromStdString(argument);
    const bool started = QProcess::startDetached(QString::fromStdString(program), args);
    if (!started) tlog("[Workspace launchApplication] cannot start %s", program.c_str());
    return started;
}

}  // namespace tessura
