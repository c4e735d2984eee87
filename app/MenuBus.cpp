/*
 * Lets a second start of the client reach the running one over the D-Bus session bus. The running
 * copy stores a callback, exports its object and claims the service name; the second copy's
 * blocking call then arrives in ShowMenu, which runs the callback.
 */
#include "app/MenuBus.h"

#include "platform/log/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tessura {

bool MenuBus::registerService(std::function<void()> showMenu)
{
    _showMenu = std::move(showMenu);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        tlog("[MenuBus registerService] No session bus: a second start cannot open the menu");
        return false;
    }
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots)) {
        tlog("[MenuBus registerService] Unable to register the menu object");
        return false;
    }
    // Claimed last, so whoever finds the name also finds the object. A failed claim withdraws the
    // object again.
    if (!bus.registerService(kService)) {
        tlog("[MenuBus registerService] The name is taken: a second start cannot open the menu");
        bus.unregisterObject(kPath);
        return false;
    }
    return true;
}

void MenuBus::ShowMenu()
{
    tlog("[MenuBus ShowMenu] Asked by a second start");
    if (_showMenu) _showMenu();
}

bool MenuBus::askRunningCopyToShowMenu()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("com.varnesk.Tessura.Menu"),
                                                       QStringLiteral("ShowMenu"));
    // Waits at most 3000 ms. A timeout or an error reply is not a ReplyMessage, so both give
    // false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace tessura
