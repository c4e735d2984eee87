#pragma once
// The hubs discovery remembers, so that hubs a broadcast cannot reach (another subnet, a routed
// network) are still probed by unicast on the next start. At most 50 entries after a push; kept
// in "devices.json" in the application-support folder.
//
// Every operation holds the object's own lock, so the probe threads may push while the loop saves.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessura {

struct DiscoveryItem {
    std::string room;
    std::string ip;
    std::string realm;
    double timestamp = 0;  // seconds since 1970-01-01 00:00 UTC of the last reply

    bool operator==(const DiscoveryItem&) const = default;
};

class DiscoveryFifo {
public:
    static constexpr std::size_t kCapacity = 50;
    // A file larger than this is not one we wrote; it is treated as unreadable, so that a damaged
    // or planted file cannot make every pass probe thousands of addresses.
    static constexpr std::size_t kMaxFileBytes = 256 * 1024;

    // Uses "devices.json" in the application-support folder.
    DiscoveryFifo();

    // Refreshes the time stamp of the entry with the same address and realm (its room stays as
    // first saved), or appends the item after evicting the oldest entries down to 49.
    void push(const DiscoveryItem& item);
    std::size_t count() const;
    // A copy of the entry, or nothing when the index is not below count().
    std::optional<DiscoveryItem> objectAtIndex(std::size_t index) const;

    // Writes the list atomically; failures leave the old file and the list as they were.
    void save() const;
    // Replaces the list with the file's entries; an unreadable file leaves it unchanged, a file
    // that is not a JSON array empties it, malformed elements are skipped.
    void load();

    const std::string& path() const { return _path; }

    // The file form, public for tests and tools.
    static std::string serialize(const std::vector<DiscoveryItem>& items);
    static std::vector<DiscoveryItem> deserialize(const std::string& text);

private:
    std::string _folder;
    std::string _path;
    mutable std::mutex _monitor;
    std::vector<DiscoveryItem> _items;
};

}  // namespace tessura
