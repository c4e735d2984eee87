/*
 * Keeps a bounded list of discovered devices in memory and mirrors it to a JSON file in the
 * application support folder. A device seen again only gets a fresh timestamp; a new one is
 * appended, after the entries with the oldest timestamps have made room for it. Saving and loading
 * convert the whole list at once, and one mutex guards the list in every operation, file access
 * included.
 */
#include "discovery/DiscoveryFifo.h"

#include "discovery/DiscoveryReply.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace tessura {

using nlohmann::json;

namespace {

double secondsSince1970()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// _path is built from _folder, so the class has to declare _folder first.
DiscoveryFifo::DiscoveryFifo() : _folder(paths::applicationSupport()), _path(_folder + "/devices.json") {}

void DiscoveryFifo::push(const DiscoveryItem& item)
{
    std::lock_guard lock(_monitor);
    double now = secondsSince1970();
    for (DiscoveryItem& entry : _items) {
        // Address and realm together identify a device; on a match the stored room name and the
        // position stay as they were.
        if (entry.ip == item.ip && entry.realm == item.realm) {
            entry.timestamp = now;
            return;
        }
    }
    // A loop and not a single removal, because load() does not limit the number of entries it
    // takes from the file.
    while (_items.size() >= kCapacity) {
        // The oldest goes; among equal oldest the first; the first too when none is older than now.
        double bound = now;
        size_t oldest = 0;
        for (size_t i = 0; i < _items.size(); ++i) {
            // The strict comparison keeps the first of equals: for timestamps 50, 40, 40 and now
            // 100 the bound goes 100, 50, 40 and index 1 is removed.
            if (_items[i].timestamp < bound) {
                bound = _items[i].timestamp;
                oldest = i;
            }
        }
        _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
    DiscoveryItem added = item;
    added.timestamp = now;
    _items.push_back(std::move(added));
}

std::size_t DiscoveryFifo::count() const
{
    std::lock_guard lock(_monitor);
    return _items.size();
}

// Hands out a copy, since a reference could dangle once the lock is released. The list may shrink
// after a call to count(), so an index past the end gives an empty result.
std::optional<DiscoveryItem> DiscoveryFifo::objectAtIndex(std::size_t index) const
{
    std::lock_guard lock(_monitor);
    if (index >= _items.size()) return std::nullopt;
    return _items[index];
}

std::string DiscoveryFifo::serialize(const std::vector<DiscoveryItem>& items)
{
    json array = json::array();
    for (const DiscoveryItem& item : items) {
        array.push_back({{"room", item.room},
                         {"ip", item.ip},
                         {"realm", item.realm.empty() ? std::string("ZVR") : item.realm},
                         {"timestamp", item.timestamp}});
    }
    // dump() throws on strings that are not valid UTF-8; save() catches that.
    return array.dump(2) + "\n";
}

std::vector<DiscoveryItem> DiscoveryFifo::deserialize(const std::string& text)
{
    std::vector<DiscoveryItem> items;
    // Text that does not parse gives a discarded value, which is not an array, so the result is an
    // empty list.
    json root = json::parse(text, nullptr, false);
    if (!root.is_array()) return items;
    for (const json& element : root) {
        if (!element.is_object()) continue;
        auto room = element.find("room");
        // Entries that carry the room under "name" are accepted too.
        if (room == element.end()) room = element.find("name");
        auto ip = element.find("ip");
        auto timestamp = element.find("timestamp");
        // An entry lacking a required field, or holding one of the wrong type, is skipped alone;
        // the rest still load.
        if (room == element.end() || ip == element.end() || timestamp == element.end()) continue;
        if (!room->is_string() || !ip->is_string() || !timestamp->is_number()) continue;
        auto realm = element.find("realm");
        DiscoveryItem item;
        item.room = room->get<std::string>();
        item.ip = ip->get<std::string>();
        item.realm = realm != element.end() && realm->is_string() ? normalizedRealm(realm->get<std::string>())
                                                                   : std::string("ZVR");
        item.timestamp = timestamp->get<double>();
        items.push_back(std::move(item));
    }
    return items;
}

void DiscoveryFifo::save() const
{
    std::lock_guard lock(_monitor);
    std::string content;
    try {
        content = serialize(_items);
    } catch (const json::exception&) {
        return;  // not representable as JSON: the old file stays
    }
    paths::makeDirs(_folder);
    // Written under the lock, so concurrent saves cannot put an older list over a newer one. Mode
    // 0600 limits the file to its owner.
    paths::writeFileAtomically(_path, content, 0600);
}

void DiscoveryFifo::load()
{
    std::lock_guard lock(_monitor);
    paths::makeDirs(_folder);
    std::string text;
    // A failed read leaves the list in memory as it is, whereas a file that reads but does not
    // parse empties it.
    if (!paths::readFile(_path, text, kMaxFileBytes)) return;
    _items = deserialize(text);
}

}  // namespace tessura
