/*
 * Copies, compares and serializes a hub record that several threads may share. Comparing and
 * archiving first copy the record under its mutex, then work on that private copy with no lock
 * held. archive() wraps the properties in a tagged envelope, which unarchive() checks before the
 * typed readers fill a new record. The copy constructor, the comparison, archive() and unarchive()
 * each list the properties by hand, so a new property has to be added in all four.
 */
#include "common/DiscoveredHub.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace tessura {

using nlohmann::json;

namespace {

constexpr const char* kArchiver = "TessuraKeyedArchive";
constexpr const char* kClass = "DiscoveredHub";

template <typename T>
void put(json& object, const char* key, const std::optional<T>& value)
{
    // An unset value is written as an explicit null, which the readers below turn back into unset.
    // Both branches are json because the conditional needs one common type.
    object[key] = value ? json(*value) : json(nullptr);
}

// Each reader accepts an absent or null member as unset and rejects any other type.
bool getString(const json& object, const char* key, std::optional<std::string>& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool getBool(const json& object, const char* key, std::optional<bool>& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// Refuses a number that Int cannot hold instead of wrapping it. With a 32-bit Int, 2147483647 is
// stored, while 2147483648 returns false, and so does 3.0, which is parsed as a float.
template <typename Int>
bool getInt(const json& object, const char* key, std::optional<Int>& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    // The parser stores non-negative integers as unsigned. Read as int64, one above 2^63 - 1 would
    // turn negative and could pass the range check further down.
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
        out = static_cast<Int>(u);
        return true;
    }
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return false;
    out = static_cast<Int>(v);
    return true;
}

}  // namespace

DiscoveredHub::DiscoveredHub(const DiscoveredHub& other)
{
    // One lock spans all the assignments, so no setter can change the source halfway through. The
    // new record's own mutex is not needed, as no other thread can see it yet.
    std::lock_guard lock(other._mutex);
    _room = other._room;
    _realm = other._realm;
    _ip = other._ip;
    _users = other._users;
    _auth = other._auth;
    _version = other._version;
    _roomCode = other._roomCode;
    _hdmi = other._hdmi;
    _alwaysPasscode = other._alwaysPasscode;
    _wifi = other._wifi;
    _icon = other._icon;
    _name = other._name;
    _maxUsers = other._maxUsers;
}

bool DiscoveredHub::isHdmiAvailable() const
{
    std::lock_guard lock(_mutex);
    if (_hdmi.value_or(false)) return true;
    // An unset user count becomes -1 and so is not taken for an empty room: with alwaysPasscode
    // true, users 0 gives true and users unset gives false.
    return _users.value_or(-1) == 0 && _alwaysPasscode.value_or(false);
}

bool DiscoveredHub::operator==(const DiscoveredHub& other) const
{
    if (this == &other) return true;
    DiscoveredHub a(*this), b(other);  // consistent snapshots, no nested locks
    // Two unset properties are equal, but unset differs from a set 0, false or empty string.
    return a._room == b._room && a._realm == b._realm && a._ip == b._ip && a._users == b._users &&
           a._auth == b._auth && a._version == b._version && a._roomCode == b._roomCode && a._hdmi == b._hdmi &&
           a._alwaysPasscode == b._alwaysPasscode && a._wifi == b._wifi && a._icon == b._icon &&
           a._name == b._name && a._maxUsers == b._maxUsers;
}

std::vector<std::uint8_t> DiscoveredHub::archive(const std::shared_ptr<const DiscoveredHub>& hub)
{
    json root = nullptr;
    if (hub) {
        DiscoveredHub snapshot(*hub);
        root = json::object();
        root["$class"] = kClass;
        put(root, "room", snapshot._room);
        put(root, "realm", snapshot._realm);
        put(root, "ip", snapshot._ip);
        put(root, "users", snapshot._users);
        put(root, "auth", snapshot._auth);
        put(root, "version", snapshot._version);
        put(root, "roomCode", snapshot._roomCode);
        put(root, "hdmi", snapshot._hdmi);
        put(root, "alwaysPasscode", snapshot._alwaysPasscode);
        put(root, "wifi", snapshot._wifi);
        put(root, "icon", snapshot._icon);
        put(root, "name", snapshot._name);
        put(root, "maxUsers", snapshot._maxUsers);
    }
    // Each inner pair starts with a string, so this builds an object, not an array. For a null
    // hub, root goes out as null, which unarchive() reads back as nullptr.
    json archive = {{"$archiver", kArchiver}, {"$version", 1}, {"root", root}};
    std::string text = archive.dump();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::shared_ptr<DiscoveredHub> DiscoveredHub::unarchive(const std::vector<std::uint8_t>& data)
{
    // The final false turns parse exceptions off: malformed bytes give a discarded value, which
    // fails the is_object() test.
    json archive = json::parse(data.begin(), data.end(), nullptr, false);
    if (!archive.is_object()) return nullptr;
    auto archiver = archive.find("$archiver");
    if (archiver == archive.end() || *archiver != kArchiver) return nullptr;
    auto rootIt = archive.find("root");
    if (rootIt == archive.end() || !rootIt->is_object()) return nullptr;
    const json& root = *rootIt;
    auto cls = root.find("$class");
    if (cls == root.end() || *cls != kClass) return nullptr;

    auto hub = std::make_shared<DiscoveredHub>();
    // Stops at the first member of the wrong type, and the partly filled record is then dropped.
    // The fields are written without the lock because the record is not shared until it is
    // returned.
    bool ok = getString(root, "room", hub->_room) && getString(root, "realm", hub->_realm) &&
              getString(root, "ip", hub->_ip) && getInt(root, "users", hub->_users) &&
              getBool(root, "auth", hub->_auth) && getString(root, "version", hub->_version) &&
              getInt(root, "roomCode", hub->_roomCode) && getBool(root, "hdmi", hub->_hdmi) &&
              getBool(root, "alwaysPasscode", hub->_alwaysPasscode) && getBool(root, "wifi", hub->_wifi) &&
              getInt(root, "icon", hub->_icon) && getString(root, "name", hub->_name) &&
              getInt(root, "maxUsers", hub->_maxUsers);
    return ok ? hub : nullptr;
}

}  // namespace tessura
