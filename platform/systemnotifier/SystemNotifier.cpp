/*
 * Sends named notifications as D-Bus signals on the session bus and passes incoming ones to
 * registered observers. An addObserver call subscribes the shared object if that has not yet
 * succeeded; onSignal then picks the matching entries and runs them. One mutex guards the observer
 * table, token counter and connected flag.
 */
#include "platform/systemnotifier/SystemNotifier.h"

#include "platform/log/Log.h"

#include <QDBusConnection>
#include <QCoreApplication>
#include <QDBusMessage>

#include <vector>

namespace tessura {

SystemNotifier& SystemNotifier::shared()
{
    static SystemNotifier* notifier = [] {
        auto* n = new SystemNotifier;  // lives for the process
        // Signals are delivered to the object's thread: keep it on the main thread.
        n->moveToThread(QCoreApplication::instance()->thread());
        return n;
    }();
    return *notifier;
}

SystemNotifier::SystemNotifier() = default;

bool SystemNotifier::ensureConnected()
{
    std::lock_guard lock(_mutex);
    if (_connected) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // The empty service name accepts any sender. The flag prevents a second connect, which would
    // deliver each signal twice; after a failure the next addObserver tries again.
    _connected = bus.connect(QString(), kPath, kInterface, kMember, this, SLOT(onSignal(QString, QString)));
    return _connected;
}

bool SystemNotifier::post(const std::string& name, const std::string& object)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    signal << QString::fromStdString(name) << QString::fromStdString(object);
    return bus.send(signal);
}

SystemNotifier::Token SystemNotifier::addObserver(const std::string& name, const std::string& object, Observer observer)
{
    // This takes the same non-recursive mutex, so it must return before the lock below. Without a
    // bus the observer is still stored.
    if (!ensureConnected()) tlog("[SystemNotifier addObserver] Session bus not available for %s", name.c_str());
    std::lock_guard lock(_mutex);
    Token token = _next++;
    _observers[token] = Entry{name, object, std::make_shared<Observer>(std::move(observer))};
    return token;
}

void SystemNotifier::removeObserver(Token token)
{
    std::lock_guard lock(_mutex);
    _observers.erase(token);
}

void SystemNotifier::onSignal(const QString& name, const QString& object)
{
    const std::string n = name.toStdString();
    const std::string o = object.toStdString();
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(_mutex);
        for (const auto& [token, entry] : _observers)
            if (entry.name == n && (entry.object.empty() || entry.object == o)) matching.push_back(entry.observer);
    }
    // Run without the lock, so observers may add or remove entries; the shared pointers keep a
    // function alive if its entry is erased meanwhile.
    for (const auto& observer : matching) (*observer)(n, o);
}

}  // namespace tessura
