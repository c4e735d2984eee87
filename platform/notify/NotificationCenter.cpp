/*
 * Calls registered observers on the posting thread, before post returns. The mutex guards the
 * entries but is released during each call, so an observer may add or remove observers or post
 * again.
 */
#include "platform/notify/NotificationCenter.h"

#include <algorithm>

namespace tessura {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter;  // lives for the process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object, Observer observer)
{
    std::lock_guard lock(_mutex);
    Token token = _next++;
    // Shared ownership keeps the callable alive while post runs it, even if its entry is removed
    // meanwhile.
    _entries.push_back(Entry{token, std::move(name), object, std::make_shared<Observer>(std::move(observer))});
    return token;
}

// An unknown token changes nothing. A call already under way on another thread is not waited for.
void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(_mutex);
    std::erase_if(_entries, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const std::string& name, const void* object, nlohmann::json userInfo)
{
    std::vector<std::pair<Token, std::shared_ptr<Observer>>> matching;
    {
        std::lock_guard lock(_mutex);
        for (const Entry& e : _entries) {
            // An entry's empty name or null object matches every post.
            if (!e.name.empty() && e.name != name) continue;
            if (e.object && e.object != object) continue;
            matching.emplace_back(e.token, e.observer);
        }
    }
    // Observers added from here on first hear the next post.
    const Notification notification{name, object, std::move(userInfo)};
    for (const auto& [token, observer] : matching) {
        {
            // Skip observers removed by an earlier observer of this same post.
            std::lock_guard lock(_mutex);
            if (std::none_of(_entries.begin(), _entries.end(), [t = token](const Entry& e) { return e.token == t; }))
                continue;
        }
        (*observer)(notification);
    }
}

}  // namespace tessura
