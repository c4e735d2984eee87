/*
 * Serves the camera's properties on a bus connection by answering raw messages. publish registers
 * the object and then the name; from then on incoming calls reach handleMessage, which answers
 * introspection, Get, GetAll and Set and passes values through the CameraProperties callbacks, so
 * no property value is stored here. The _registered and _named flags record what publish achieved,
 * and the destructor undoes exactly that.
 */
#include "platform/camerahost/CameraPropertiesBus.h"

#include "platform/log/Log.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusVariant>

namespace tessura::camerahost {

namespace {
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";
}  // namespace

CameraPropertiesBus::CameraPropertiesBus(CameraProperties properties, const QString& connectionName, QObject* parent)
    : QDBusVirtualObject(parent), _properties(std::move(properties)), _connectionName(connectionName)
{
}

// The flags keep this from giving up a name that this object never got, such as one held by
// another camera host.
CameraPropertiesBus::~CameraPropertiesBus()
{
    QDBusConnection connection = bus();
    if (_registered) connection.unregisterObject(kObject);
    if (_named) connection.unregisterService(kService);
}

QDBusConnection CameraPropertiesBus::bus() const
{
    // A name that no open connection carries gives a disconnected QDBusConnection, which publish
    // reports as a missing bus.
    return _connectionName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(_connectionName);
}

bool CameraPropertiesBus::publish()
{
    QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        tlogText("[CameraProperties publish] session bus not available");
        return false;
    }
    // The object goes first, so that a client that sees the name can already reach the object
    // behind it.
    _registered = connection.registerVirtualObject(kObject, this);
    if (!_registered) {
        tlogText("[CameraProperties publish] could not register the camera object");
        return false;
    }
    _named = connection.registerService(kService);
    if (!_named) tlogText("[CameraProperties publish] the camera's bus name is taken");
    return _named;
}

QString CameraPropertiesBus::introspect(const QString&) const
{
    return QStringLiteral("  <interface name=\"%1\">\n"
                          "    <property name=\"LinkAddress\" type=\"u\" access=\"readwrite\"/>\n"
                          "    <property name=\"Version\" type=\"s\" access=\"read\"/>\n"
                          "  </interface>\n")
        .arg(kInterface);
}

// True means a reply was sent; false leaves the message to the bus layer.
bool CameraPropertiesBus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() == kIntrospectable && message.member() == "Introspect") {
        const QString xml = QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                                           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
                            introspect(message.path()) + QStringLiteral("</node>\n");
        connection.send(message.createReply(xml));
        return true;
    }
    if (message.interface() != kPropertiesInterface) return false;
    const QList<QVariant> args = message.arguments();
    const auto invalid = [&](const QString& why) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), why));
        return true;
    };
    // An invalid QVariant stands for an unknown name, which is how Get detects one. An unset
    // callback still gives a value of the right type: 0 as a uint32, or an empty text.
    const auto value = [&](const QString& name) -> QVariant {
        if (name == "LinkAddress") return QVariant::fromValue(_properties.linkAddress ? _properties.linkAddress() : 0u);
        if (name == "Version") return QString::fromStdString(_properties.version ? _properties.version() : std::string());
        return {};
    };
    const QString iface = args.value(0).toString();
    // An empty interface name is accepted; the property name alone then decides.
    if (!iface.isEmpty() && iface != kInterface) return invalid(QStringLiteral("No such interface"));

    if (message.member() == "Get" && args.size() == 2) {
        const QVariant v = value(args[1].toString());
        if (!v.isValid()) return invalid(QStringLiteral("No such property"));
        // Get must answer with a variant, hence the wrapping; in GetAll the map's values go out as
        // variants by themselves.
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(v))));
        return true;
    }
    if (message.member() == "GetAll" && args.size() == 1) {
        QVariantMap all{{"LinkAddress", value("LinkAddress")}, {"Version", value("Version")}};
        connection.send(message.createReply(all));
        return true;
    }
    if (message.member() == "Set" && args.size() == 3) {
        const QString name = args[1].toString();
        if (name == "Version") {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                                     QStringLiteral("Version is read-only")));
            return true;
        }
        if (name != "LinkAddress") return invalid(QStringLiteral("No such property"));
        // An argument that is not a variant casts to an empty QDBusVariant, whose invalid content
        // fails the type check below.
        const QVariant given = qvariant_cast<QDBusVariant>(args[2]).variant();
        // The check is on the exact type, before any conversion: 7 sent as an int32 is refused
        // although it would fit.
        if (given.metaType() != QMetaType::fromType<uint>()) {
            tlog("[CameraProperties setLinkAddress] ignored a value of type %s", given.typeName() ? given.typeName() : "?");
            return invalid(QStringLiteral("LinkAddress takes a uint32"));
        }
        if (_properties.setLinkAddress) _properties.setLinkAddress(given.toUInt());
        connection.send(message.createReply());
        return true;
    }
    return false;
}

}  // namespace tessura::camerahost
