/*
 * Turns each delegate callback into an Entry appended in arrival order to one mutex-guarded list,
 * which a test can poll with contains() or count() while callbacks still come in.
 */
#pragma once
// Records the engine's delegate callbacks from whatever thread they come.

#include "media/MediaEngine.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessura::test {

class DelegateRecorder : public GathryHubControllerDelegate {
public:
    enum class Kind { StateChanged, StateChangeFailed, Failed };
    struct Entry {
        Kind kind;
        std::uint32_t stream;
        std::uint32_t state;  // StateChanged only
        // Compares state too, so changed(2, 1) and changed(2, 3) are different entries.
        bool operator==(const Entry&) const = default;
    };
    static Entry changed(std::uint32_t stream, std::uint32_t state) { return {Kind::StateChanged, stream, state}; }
    // The state is fixed at 0 so that a recorded refusal equals an expected one.
    static Entry refused(std::uint32_t stream) { return {Kind::StateChangeFailed, stream, 0}; }
    static Entry failed(std::uint32_t stream) { return {Kind::Failed, stream, 0}; }

    void multicamControllerVideoSubsystem(std::uint32_t stream, std::uint32_t state, const void*) override
    {
        add(changed(stream, state));
    }
    void multicamControllerVideoSubsystemStateChangeFailed(std::uint32_t stream) override { add(refused(stream)); }
    void multicamControllerVideoSubsystemFailed(std::uint32_t stream) override { add(failed(stream)); }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(_mutex);
        // The copy is made under the lock, so later callbacks cannot disturb the caller's list.
        return _entries;
    }
    bool contains(const Entry& entry) const
    {
        std::lock_guard lock(_mutex);
        for (const auto& e : _entries)
            if (e == entry) return true;
        return false;
    }
    size_t count(const Entry& entry) const
    {
        std::lock_guard lock(_mutex);
        size_t n = 0;
        for (const auto& e : _entries) n += e == entry;
        return n;
    }
    // A callback still in flight when this runs is recorded afterwards, into the emptied list.
    void clear()
    {
        std::lock_guard lock(_mutex);
        _entries.clear();
    }

private:
    void add(const Entry& entry)
    {
        std::lock_guard lock(_mutex);
        _entries.push_back(entry);
    }
    // Mutable so the const readers can lock it; not recursive, so code holding it must not call
    // another locking method.
    mutable std::mutex _mutex;
    std::vector<Entry> _entries;
};

}  // namespace tessura::test
