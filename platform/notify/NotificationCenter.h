#pragma once
// In-process notifications: observers run synchronously on the posting thread, in the order they
// were added. An observer that must touch the interface moves to the main queue itself.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessura {

struct Notification {
    std::string name;
    const void* object = nullptr;  // identity of the sender, compared, never dereferenced here
    nlohmann::json userInfo;       // null when the notification carries none
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // An empty name observes every name; a null object observes every sender.
    Token addObserver(std::string name, const void* object, Observer observer);
    // After this returns the observer is not started again (a run already under way may finish).
    void removeObserver(Token token);
    void post(const std::string& name, const void* object = nullptr, nlohmann::json userInfo = nullptr);

private:
    struct Entry {
        Token token;
        std::string name;
        const void* object;
        std::shared_ptr<Observer> observer;
    };
    std::mutex _mutex;
    std::vector<Entry> _entries;
    Token _next = 1;
};

// Removes its observation when it goes away; for objects that observe for part of their life.
class ObserverHandle {
public:
    ObserverHandle() = default;
    ObserverHandle(NotificationCenter& center, NotificationCenter::Token token) : _center(&center), _token(token) {}
    ~ObserverHandle() { reset(); }
    ObserverHandle(ObserverHandle&& other) noexcept { *this = std::move(other); }
    ObserverHandle& operator=(ObserverHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            _center = other._center;
            _token = other._token;
            other._center = nullptr;
        }
        return *this;
    }
    void reset()
    {
        if (_center) _center->removeObserver(_token);
        _center = nullptr;
    }

private:
    NotificationCenter* _center = nullptr;
    NotificationCenter::Token _token = 0;
};

}  // namespace tessura
