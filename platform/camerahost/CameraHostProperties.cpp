#include "platform/camerahost/CameraHostProperties.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace tessura::camerahost {

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

bool noService(const QString& errorName)
{
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
}

}  // namespace

WriteResult setLinkAddress(std::uint32_t number)
{
    WriteResult result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        result.outcome = WriteResult::NoCameraHost;
        result.error = "no session bus";
        return result;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kProperties, "Set");
    call << QString::fromLatin1(kInterface) << QString::fromLatin1(kLinkAddressProperty)
         << QVariant::fromValue(QDBusVariant(QVariant::fromValue<uint>(number)));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        result.outcome = WriteResult::Written;
        return result;
    }
    const QString name = reply.errorName();
    result.error = (name + ": " + reply.errorMessage()).toStdString();
    if (noService(name)) result.outcome = WriteResult::NoCameraHost;
    else if (name == QLatin1String("org.freedesktop.DBus.Error.PropertyReadOnly")) result.outcome = WriteResult::ReadOnly;
    else result.outcome = WriteResult::Failed;
    return result;
}

std::optional<std::string> readVersion()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kProperties, "Get");
    call << QString::fromLatin1(kInterface) << QString::fromLatin1(kVersionProperty);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    QVariant value = reply.arguments().first();
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

}  // namespace tessura::camerahost
