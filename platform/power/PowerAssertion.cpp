/*
 * Asks the desktop's screen saver over the session bus to hold off, and gives callers one
 * process-wide layer that can be exchanged. create returns the cookie of the Inhibit call, and
 * release passes it back in UnInhibit. The D-Bus layer keeps no record of it, so the caller must
 * hold on to the identifier until release.
 */
#include "platform/power/PowerAssertion.h"

#include "platform/layer/ReplaceableLayer.h"
#include "platform/log/Log.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace tessura {

namespace {

const char* kService = "org.freedesktop.ScreenSaver";
const char* kPath = "/org/freedesktop/ScreenSaver";
const char* kInterface = "org.freedesktop.ScreenSaver";

}  // namespace

using SharedPowerAssertion = ReplaceableLayer<PowerAssertion, DBusPowerAssertion>;

PowerAssertion& PowerAssertion::shared()
{
    return SharedPowerAssertion::get();
}

void PowerAssertion::setShared(std::shared_ptr<PowerAssertion> layer)
{
    SharedPowerAssertion::set(std::move(layer));
}

std::uint32_t DBusPowerAssertion::create(const std::string& type, int level, const std::string& name)
{
    // Any other type or level gets 0 before the bus is touched, the same answer as a failed call.
    if (type != "NoDisplaySleepAssertion" || level != 255) return 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    QDBusInterface screenSaver(kService, kPath, kInterface, bus);
    if (!screenSaver.isValid()) return 0;
    QDBusReply<uint> reply = screenSaver.call("Inhibit", QStringLiteral("tessura"), QString::fromStdString(name));
    if (!reply.isValid()) return 0;
    // A cookie of 0 would read as "no assertion"; the screen saver services never hand it out.
    return reply.value();
}

bool DBusPowerAssertion::release(std::uint32_t id)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface screenSaver(kService, kPath, kInterface, bus);
    if (!screenSaver.isValid()) return false;
    QDBusMessage reply = screenSaver.call("UnInhibit", id);
    // No value is read from the answer: an error message, which a timeout produces too, gives
    // false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace tessura
