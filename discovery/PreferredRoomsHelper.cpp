/*
 * Keeps a set of hub keys in memory and in the preferences store, and orders menu rows by it.
 * Reads and changes go through loadLocked under one mutex, so the first caller fills the cache and
 * later ones reuse it. A change is made in the cached set, written out whole at once, and
 * announced after the lock is released. Sorting looks row keys up the same way, or through a
 * predicate the caller supplies.
 */
#include "discovery/PreferredRoomsHelper.h"

#include "common/Keys.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace tessura {

using nlohmann::json;

namespace {

constexpr const char* kArchiver = "TessuraKeyedArchive";
constexpr const char* kSetClass = "NSSet";

struct Cache {
    std::mutex mutex;
    std::optional<PreferredRoomsHelper::RoomSet> rooms;
    Defaults* store = nullptr;
};

Cache& cache()
{
    // Never deleted, so the mutex and the set stay valid even for calls made while static objects
    // are being destroyed.
    static Cache* instance = new Cache;  // lives for the process
    return *instance;
}

Defaults& storeOf(Cache& c)
{
    return c.store ? *c.store : Defaults::standard();
}

// The caller holds c.mutex. Only the store is written; c.rooms is left to the caller.
void writeLocked(Cache& c, const PreferredRoomsHelper::RoomSet& rooms)
{
    Defaults& store = storeOf(c);
    store.setData(prefs::PreferredRooms, PreferredRoomsHelper::archive(rooms));
    store.synchronize();
}

// Loads the set into the cache when it is not there yet. False when the stored entry is unusable.
bool loadLocked(Cache& c)
{
    if (c.rooms) return true;
    Defaults& store = storeOf(c);
    std::optional<json::binary_t> data = store.dataForKey(prefs::PreferredRooms);
    // A missing entry is written as an empty set and read back, so the first use already leaves an
    // entry in the store. An entry that is present but yields no data skips this step and is
    // removed below as unusable.
    if (!store.hasKey(prefs::PreferredRooms)) {
        writeLocked(c, {});
        data = store.dataForKey(prefs::PreferredRooms);
    }
    std::optional<PreferredRoomsHelper::RoomSet> rooms;
    if (data) rooms = PreferredRoomsHelper::unarchive(std::vector<std::uint8_t>(data->begin(), data->end()));
    if (!rooms) {
        store.removeObject(prefs::PreferredRooms);
        store.synchronize();
        return false;
    }
    c.rooms = std::move(rooms);
    return true;
}

bool isTrue(const json& slot)
{
    return Defaults::toBool(slot);
}

}  // namespace

// The set iterates in order, so equal sets give equal bytes: adding b and then a still writes
// NS.objects as ["a","b"]. An empty set becomes an empty array, which unarchive accepts.
std::vector<std::uint8_t> PreferredRoomsHelper::archive(const RoomSet& rooms)
{
    json root = {{"$class", kSetClass}, {"NS.objects", json(rooms)}};
    json archived = {{"$archiver", kArchiver}, {"$version", 1}, {"root", root}};
    std::string text = archived.dump();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<PreferredRoomsHelper::RoomSet> PreferredRoomsHelper::unarchive(const std::vector<std::uint8_t>& data)
{
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends in nullopt.
    json archived = json::parse(data.begin(), data.end(), nullptr, false);
    if (!archived.is_object() || archived.value("$archiver", json()) != kArchiver) return std::nullopt;
    auto root = archived.find("root");
    if (root == archived.end() || !root->is_object() || root->value("$class", json()) != kSetClass)
        return std::nullopt;
    auto objects = root->find("NS.objects");
    if (objects == root->end() || !objects->is_array()) return std::nullopt;
    RoomSet rooms;
    for (const json& object : *objects) {
        // One element that is not a string rejects the whole entry instead of being skipped.
        if (!object.is_string()) return std::nullopt;
        rooms.insert(object.get<std::string>());
    }
    return rooms;
}

std::optional<PreferredRoomsHelper::RoomSet> PreferredRoomsHelper::preferreds()
{
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (!loadLocked(c)) return std::nullopt;
    return c.rooms;
}

bool PreferredRoomsHelper::isPreferred(const std::string& hubKey)
{
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    return loadLocked(c) && c.rooms->count(hubKey) > 0;
}

void PreferredRoomsHelper::setRoom(const std::string& hubKey, bool preferred)
{
    {
        Cache& c = cache();
        std::lock_guard lock(c.mutex);
        if (loadLocked(c)) {
            if (preferred) c.rooms->insert(hubKey);
            else c.rooms->erase(hubKey);
            writeLocked(c, *c.rooms);
        }
    }
    // Posted after the lock is released: an observer that asks isPreferred during the post would
    // otherwise lock the same mutex twice. It is posted even when the entry could not be loaded
    // and nothing was stored.
    NotificationCenter::defaultCenter().post(notes::UpdateAppStatusEvent);
}

MenuRows PreferredRoomsHelper::sortRooms(const MenuRows& rows)
{
    return sortRooms(rows, [](const std::string& key) { return isPreferred(key); });
}

MenuRows PreferredRoomsHelper::sortRooms(const MenuRows& rows, const std::function<bool(const std::string&)>& isPreferred)
{
    struct Entry {
        MenuItemPropertyPtr row;
        bool reserved, preferred, busy;
        QString title;
    };
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (const auto& [index, row] : rows) {
        if (!row) continue;
        const json& key = row->userDefined_1;
        entries.push_back({row, row->reserved, key.is_string() && isPreferred(key.get<std::string>()),
                           isTrue(row->userDefined_2), row->title.value_or(QString())});
    }
    // The first criterion that differs decides, so a preferred hub without users still precedes a
    // busy one that is not preferred. Titles compare by character code: "Zoo" comes before
    // "attic". Full ties keep their incoming order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.reserved != b.reserved) return a.reserved;
        if (a.preferred != b.preferred) return a.preferred;
        if (a.busy != b.busy) return a.busy;
        return QString::compare(a.title, b.title, Qt::CaseSensitive) < 0;
    });
    // Positions are dealt out anew because null rows were left out: rows 0, 1 (null) and 2 come
    // out as 0 and 1.
    MenuRows sorted;
    int position = 0;
    for (const Entry& entry : entries) sorted[position++] = entry.row;
    return sorted;
}

void PreferredRoomsHelper::resetForTesting(Defaults* store)
{
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    // The store is not owned and must outlive its use here, until the next reset.
    c.store = store;
    c.rooms.reset();
}

}  // namespace tessura
