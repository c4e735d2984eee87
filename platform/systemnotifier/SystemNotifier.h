#pragma once
// System-wide notifications between the client, the camera host and other processes of the user:
// D-Bus signals on the session bus, carrying the notification's name and its object name.
//
//   path      /com/varnesk/tessura/Notifications
//   interface com.varnesk.tessura.Notifications
//   member    Post (string name, string object)
//
// Observers run on the main thread. Posting is safe from any thread.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessura {

class SystemNotifier : public QObject {
    Q_OBJECT
public:
    using Observer = std::function<void(const std::string& name, const std::string& object)>;
    using Token = std::uint64_t;

    static SystemNotifier& shared();

    // True when the session bus could be reached.
    bool post(const std::string& name, const std::string& object);
    // An empty object observes the name for every object.
    Token addObserver(const std::string& name, const std::string& object, Observer observer);
    void removeObserver(Token token);

    static constexpr const char* kPath = "/com/varnesk/tessura/Notifications";
    static constexpr const char* kInterface = "com.varnesk.tessura.Notifications";
    static constexpr const char* kMember = "Post";

private slots:
    void onSignal(const QString& name, const QString& object);

private:
    SystemNotifier();
    bool ensureConnected();

    struct Entry {
        std::string name;
        std::string object;
        std::shared_ptr<Observer> observer;
    };
    std::mutex _mutex;
    std::map<Token, Entry> _observers;
    Token _next = 1;
    bool _connected = false;
};

}  // namespace tessura
