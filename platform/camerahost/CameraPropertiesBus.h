#pragma once
// The camera's own properties on the session bus, which the client reads and writes:
//
//   service   com.varnesk.Tessura.Camera
//   object    /com/varnesk/Tessura/Camera
//   interface com.varnesk.Tessura.Camera
//     LinkAddress  uint32, read/write: the number of the client's video link ("video.<number>")
//     Version      string, read: the camera host's version
//
// The properties interface is answered here rather than by the bus layer's property adaptor,
// which would quietly turn a negative or fractional number, or a text of digits, into a link
// address: a value that is not a uint32 is answered with InvalidArgs and changes nothing.
//
// The callbacks may run on the bus layer's own thread: keep them thread-safe.

#include <QObject>
#include <QString>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusVirtualObject>

#include <cstdint>
#include <functional>
#include <string>

namespace tessura::camerahost {

struct CameraProperties {
    std::function<std::uint32_t()> linkAddress;
    std::function<void(std::uint32_t)> setLinkAddress;
    std::function<std::string()> version;  // "" leaves the property empty
};

class CameraPropertiesBus : public QDBusVirtualObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "com.varnesk.Tessura.Camera";
    static constexpr const char* kObject = "/com/varnesk/Tessura/Camera";
    static constexpr const char* kInterface = "com.varnesk.Tessura.Camera";

    // On the named bus connection (the session bus when empty).
    explicit CameraPropertiesBus(CameraProperties properties, const QString& connectionName = {},
                                 QObject* parent = nullptr);
    ~CameraPropertiesBus() override;

    // Registers the object and takes the service name. False when the bus is missing or another
    // camera host already holds the name.
    bool publish();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusConnection bus() const;

    CameraProperties _properties;
    QString _connectionName;
    bool _registered = false;
    bool _named = false;
};

}  // namespace tessura::camerahost
