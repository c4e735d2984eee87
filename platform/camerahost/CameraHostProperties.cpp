/*
 * Reads and writes the camera host's two properties with blocking method calls on the session bus.
 * Both functions build a call to the standard properties interface by hand, wait for the reply and
 * sort what comes back: setLinkAddress into a WriteResult outcome, readVersion into a text or
 * nothing. They share noService, which tells an absent camera host from one that answered with an
 * error, and keep no state of their own between calls.
 */
#include "platform/camerahost/CameraHostProperties.h"

#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace tessura::camerahost {

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// UnknownObject counts too: the name has an owner then, but nothing answers at kPath, which is the
// same to a caller.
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
    // Set takes its value as a variant, hence the QDBusVariant around it. The inner type must stay
    // uint: the camera host compares types exactly and refuses even a small number sent as int.
    call << QString::fromLatin1(kInterface) << QString::fromLatin1(kLinkAddressProperty)
         << QVariant::fromValue(QDBusVariant(QVariant::fromValue<uint>(number)));
    // A timeout comes back as an error message too, so it ends as Failed below.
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
    if (!QCoreApplication::instance()) return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kProperties, "Get");
    call << QString::fromLatin1(kInterface) << QString::fromLatin1(kVersionProperty);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kVersionTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // No camera host is no fault: it simply is not installed or not running.
        if (!noService(reply.errorName()))
            tlog("[AppHelpers installedCameraExtensionVersion] error getting property property data size (%s)",
                 (reply.errorName() + ": " + reply.errorMessage()).toUtf8().constData());
        return std::nullopt;
    }
    QVariant value = reply.arguments().value(0);
    // Get wraps the value in a variant. A reply without arguments gives an invalid QVariant here,
    // which the type check below turns away.
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::QString) {
        tlog("[AppHelpers installedCameraExtensionVersion] error setting property property data (%s)",
             value.typeName() ? value.typeName() : "no value");
        return std::nullopt;
    }
    const std::string version = value.toString().toStdString();
    if (version.empty()) return std::nullopt;
    return version;
}

}  // namespace tessura::camerahost
