/*
 * Appends the name of each post to a list that tests query by count; a mutex guards the list, so
 * counting and clearing may happen on another thread than delivery.
 */
#pragma once
// Records the system-wide notifications posted on a bus connection.

#include "platform/systemnotifier/SystemNotifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <mutex>

namespace tessura::test {

class NotificationRecorder : public QObject {
    Q_OBJECT
public:
    explicit NotificationRecorder(QDBusConnection bus)
    {
        // The empty service name matches any sender. Delivery to the slot needs a running event
        // loop in this object's thread.
        _connected = bus.connect(QString(), SystemNotifier::kPath, SystemNotifier::kInterface, SystemNotifier::kMember,
                                 this, SLOT(onPost(QString, QString)));
    }
    bool isConnected() const { return _connected; }
    int count(const QString& name) const
    {
        std::lock_guard lock(_mutex);
        // Repeated posts of one name are counted separately, until clear().
        return static_cast<int>(_names.count(name));
    }
    void clear()
    {
        std::lock_guard lock(_mutex);
        _names.clear();
    }

private slots:
    void onPost(const QString& name, const QString&)
    {
        std::lock_guard lock(_mutex);
        _names << name;
    }

private:
    bool _connected = false;
    mutable std::mutex _mutex;
    QStringList _names;
};

}  // namespace tessura::test
