#pragma once
// A session bus of the test's own (dbus-daemon as a child), so the camera's fixed bus name never
// meets another test's camera on the shared test bus.

#include "tests/support/HelperLifetime.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace tessura::test {

class PrivateBus {
public:
    explicit PrivateBus(const QString& name) : _name(name)
    {
        followTestProgram(_daemon);
        _daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!_daemon.waitForStarted(5000)) return;
        for (int i = 0; i < 50 && !_daemon.canReadLine(); ++i) _daemon.waitForReadyRead(100);
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
        if (!_address.isEmpty()) _connected = QDBusConnection::connectToBus(_address, _name).isConnected();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(_name);
        _daemon.terminate();
        _daemon.waitForFinished(3000);
    }

    bool isConnected() const { return _connected; }
    const QString& address() const { return _address; }
    const QString& name() const { return _name; }
    QDBusConnection connection() const { return QDBusConnection(_name); }

private:
    QString _name;
    QProcess _daemon;
    QString _address;
    bool _connected = false;
};

}  // namespace tessura::test
