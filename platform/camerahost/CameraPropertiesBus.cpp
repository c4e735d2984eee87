#include "platform/camerahost/CameraPropertiesBus.h"

#include "platform/log/Log.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

namespace tessura::camerahost {

CameraPropertiesAdaptor::CameraPropertiesAdaptor(QObject* parent, CameraProperties properties)
    : QDBusAbstractAdaptor(parent), _properties(std::move(properties))
{
}

uint CameraPropertiesAdaptor::linkAddress() const
{
    return _properties.linkAddress ? _properties.linkAddress() : 0;
}

void CameraPropertiesAdaptor::setLinkAddress(uint address)
{
    if (_properties.setLinkAddress) _properties.setLinkAddress(address);
}

QString CameraPropertiesAdaptor::version() const
{
    return _properties.version ? QString::fromStdString(_properties.version()) : QString();
}

CameraPropertiesBus::CameraPropertiesBus(CameraProperties properties, QObject* parent) : QObject(parent)
{
    new CameraPropertiesAdaptor(this, std::move(properties));  // owned by this object
}

CameraPropertiesBus::~CameraPropertiesBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (_registered) bus.unregisterObject(kObject);
    if (_named) bus.unregisterService(kService);
}

bool CameraPropertiesBus::publish()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        tlogText("[CameraProperties publish] session bus not available");
        return false;
    }
    _registered = bus.registerObject(kObject, this, QDBusConnection::ExportAdaptors);
    if (!_registered) {
        tlogText("[CameraProperties publish] could not register the camera object");
        return false;
    }
    _named = bus.registerService(kService);
    if (!_named) tlogText("[CameraProperties publish] the camera's bus name is taken");
    return _named;
}

}  // namespace tessura::camerahost
