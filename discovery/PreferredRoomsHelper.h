#pragma once
// The hubs the user starred, kept per hub key in the preference "PREF_PREFERRED_ROOMS", and the
// order of the hub rows of the main popover.
//
// The set is read from the store at its first use and cached for the life of the process. Callers
// are on the main thread; the cache is locked all the same.

#include "common/MenuItemProperty.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessura {

class Defaults;

class PreferredRoomsHelper {
public:
    using RoomSet = std::set<std::string>;

    // The cached set; nothing when the stored entry could not be decoded (it is then removed, and
    // the next call stores an empty set).
    static std::optional<RoomSet> preferreds();
    static bool isPreferred(const std::string& hubKey);
    // Adds or removes the key, stores the set and posts "UPDATE_APP_STATUS_EVENT".
    static void setRoom(const std::string& hubKey, bool preferred);

    // Rows keyed 0 .. n-1 in display order: the reserved room, then preferred hubs, then hubs with
    // users, then by title (case-sensitive).
    static MenuRows sortRooms(const MenuRows& rows);
    static MenuRows sortRooms(const MenuRows& rows, const std::function<bool(const std::string&)>& isPreferred);

    // The stored form: a keyed archive holding the set as its one object.
    static std::vector<std::uint8_t> archive(const RoomSet& rooms);
    // Nothing unless the data holds exactly a set of strings.
    static std::optional<RoomSet> unarchive(const std::vector<std::uint8_t>& data);

    // Tests point the helper at their own store (nullptr: the standard one) and drop the cache.
    static void resetForTesting(Defaults* store);
};

}  // namespace tessura
