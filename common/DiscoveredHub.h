#pragma once
// The record of one hub as discovery last heard it, and its hub key.
//
// Records are shared between the discovery thread, which updates them in place, and readers on
// other threads: every property is read and written indivisibly on its own (a record as a whole is
// not locked, so a reader of several properties may see a mix of two replies). Every property may
// be unset; the reply parsers always set all thirteen.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessura {

class DiscoveredHub {
public:
    DiscoveredHub() = default;
    DiscoveredHub(const DiscoveredHub& other);
    DiscoveredHub& operator=(const DiscoveredHub&) = delete;

#define TESSURA_HUB_PROPERTY(Type, name, Setter)                                    \
    std::optional<Type> name() const                                                \
    {                                                                               \
        std::lock_guard lock(_mutex);                                               \
        return _##name;                                                             \
    }                                                                               \
    void Setter(std::optional<Type> value)                                          \
    {                                                                               \
        std::lock_guard lock(_mutex);                                               \
        _##name = std::move(value);                                                 \
    }

    TESSURA_HUB_PROPERTY(std::string, room, setRoom)
    TESSURA_HUB_PROPERTY(std::string, realm, setRealm)
    TESSURA_HUB_PROPERTY(std::string, ip, setIp)
    TESSURA_HUB_PROPERTY(std::int32_t, users, setUsers)
    TESSURA_HUB_PROPERTY(bool, auth, setAuth)
    TESSURA_HUB_PROPERTY(std::string, version, setVersion)
    TESSURA_HUB_PROPERTY(std::int32_t, roomCode, setRoomCode)
    TESSURA_HUB_PROPERTY(bool, hdmi, setHdmi)
    TESSURA_HUB_PROPERTY(bool, alwaysPasscode, setAlwaysPasscode)
    TESSURA_HUB_PROPERTY(bool, wifi, setWifi)
    TESSURA_HUB_PROPERTY(std::int64_t, icon, setIcon)
    TESSURA_HUB_PROPERTY(std::string, name, setName)
    TESSURA_HUB_PROPERTY(std::int32_t, maxUsers, setMaxUsers)
#undef TESSURA_HUB_PROPERTY

    // YES when an HDMI source is connected, or when nobody is in the room and the hub always asks
    // for a passcode.
    bool isHdmiAvailable() const;

    // The coded form carried in the "TMP_HUB" preference: a tagged JSON object whose members are
    // the thirteen property names. archive(nullptr) is the archive of nothing.
    static std::vector<std::uint8_t> archive(const std::shared_ptr<const DiscoveredHub>& hub);
    // nullptr for the archive of nothing, a wrong tag, a member of the wrong type or bad bytes.
    static std::shared_ptr<DiscoveredHub> unarchive(const std::vector<std::uint8_t>& data);

    bool operator==(const DiscoveredHub& other) const;

private:
    mutable std::mutex _mutex;
    std::optional<std::string> _room, _realm, _ip;
    std::optional<std::int32_t> _users;
    std::optional<bool> _auth;
    std::optional<std::string> _version;
    std::optional<std::int32_t> _roomCode;
    std::optional<bool> _hdmi, _alwaysPasscode, _wifi;
    std::optional<std::int64_t> _icon;
    std::optional<std::string> _name;
    std::optional<std::int32_t> _maxUsers;
};

using DiscoveredHubPtr = std::shared_ptr<DiscoveredHub>;

// realm + "@" + address
inline std::string hubKey(const std::string& realm, const std::string& address)
{
    return realm + "@" + address;
}

}  // namespace tessura
