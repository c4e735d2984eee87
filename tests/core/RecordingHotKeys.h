#pragma once
// Global hot keys that only record what is registered, refuse the combinations a test says are
// taken by another program, and fire on request.

#include "platform/hotkeys/HotKeys.h"

#include <map>
#include <vector>

namespace tessura::test {

struct RecordingHotKeys : HotKeys {
    struct Entry {
        HotKey key;
        std::uint32_t id;
    };
    std::map<Ref, Entry> registered;
    std::vector<HotKey> takenElsewhere;
    Handler handler;
    Ref next = 1;

    void setHandler(Handler h) override { handler = std::move(h); }
    Ref registerHotKey(const HotKey& key, std::uint32_t id, HotKeyResult* result) override
    {
        for (const HotKey& taken : takenElsewhere) {
            if (taken == key) {
                if (result) *result = HotKeyResult::TakenByAnotherProgram;
                return 0;
            }
        }
        if (result) *result = HotKeyResult::Registered;
        registered.emplace(next, Entry{key, id});
        return next++;
    }
    void unregisterHotKey(Ref ref) override { registered.erase(ref); }

    // The id registered for a combination, or -1.
    long long idOf(const HotKey& key) const
    {
        for (const auto& [ref, entry] : registered)
            if (entry.key == key) return entry.id;
        return -1;
    }
    // The combinations registered, by id.
    std::map<std::uint32_t, HotKey> byId() const
    {
        std::map<std::uint32_t, HotKey> out;
        for (const auto& [ref, entry] : registered) out[entry.id] = entry.key;
        return out;
    }
    void fire(std::uint32_t id) const
    {
        if (handler) handler(id);
    }
};

}  // namespace tessura::test
