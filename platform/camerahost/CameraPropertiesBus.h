#pragma once
// The camera's own properties on the session bus, which the client reads and writes:
//
//   service   com.varnesk.Tessura.Camera
//   object    /com/varnesk/Tessura/Camera
//   interface com.varnesk.Tessura.Camera
//     LinkAddress  uint32, read/write: the number of the client's video link ("video.<number>")
//     Version      string, read: the camera host's version
//
// A value of another type is refused by the bus layer and changes nothing. Runs on the thread of
// the QObject that owns it (the main thread); the callbacks run there.

#include <QObject>
#include <QString>
#include <QtDBus/QDBusAbstractAdaptor>

#include <cstdint>
#include <functional>
#include <string>

namespace tessura::camerahost {

struct CameraProperties {
    std::function<std::uint32_t()> linkAddress;
    std::function<void(std::uint32_t)> setLinkAddress;
    std::function<std::string()> version;  // "" leaves the property empty
};

class CameraPropertiesAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.varnesk.Tessura.Camera")
    Q_PROPERTY(uint LinkAddress READ linkAddress WRITE setLinkAddress)
    Q_PROPERTY(QString Version READ version)
public:
    CameraPropertiesAdaptor(QObject* parent, CameraProperties properties);

    uint linkAddress() const;
    void setLinkAddress(uint address);
    QString version() const;

private:
    CameraProperties _properties;
};

class CameraPropertiesBus : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "com.varnesk.Tessura.Camera";
    static constexpr const char* kObject = "/com/varnesk/Tessura/Camera";
    static constexpr const char* kInterface = "com.varnesk.Tessura.Camera";

    explicit CameraPropertiesBus(CameraProperties properties, QObject* parent = nullptr);
    ~CameraPropertiesBus() override;

    // Registers the object and takes the service name. False when the bus is missing or another
    // camera host already holds the name.
    bool publish();

private:
    bool _registered = false;
    bool _named = false;
};

}  // namespace tessura::camerahost
