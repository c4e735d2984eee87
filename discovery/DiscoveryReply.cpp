/*
 * Turns the raw bytes of a reply into a DiscoveryReply and copies that onto a hub record. The path
 * runs from replyTextFromDatagram through parseDiscoveryReply to differsFrom and applyTo.
 * differsFrom has to come before applyTo, which makes the record match the reply and so hides any
 * change. No state is kept between calls.
 */
#include "discovery/DiscoveryReply.h"

#include "platform/text/TextValues.h"

#include <cstring>

namespace tessura {

namespace {

// Empty pieces are kept, so "a,,b" gives three and later fields hold their positions; an empty
// text gives one empty piece. The pieces are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string normalizedRealm(std::string_view realm)
{
    return realm.substr(0, 3) == "ZVR" ? std::string(realm) : std::string("ZVR");
}

std::optional<DiscoveryReply> parseDiscoveryReply(std::string_view text)
{
    std::vector<std::string_view> fields = split(text, ',');
    // One piece means the text has no comma. "ZVR," passes, with an empty room name.
    if (fields.size() < 2) return std::nullopt;
    auto has = [&](size_t index) { return index < fields.size(); };

    DiscoveryReply reply;
    reply.realm = normalizedRealm(fields[0]);
    reply.room = std::string(fields[1]);
    if (has(2)) reply.users = text::intValue(fields[2]);
    if (has(3)) reply.auth = text::boolValue(fields[3]);
    if (has(4)) reply.version = std::string(fields[4]);
    if (has(5)) reply.roomCode = text::intValue(fields[5]);
    if (has(6)) reply.hdmi = text::boolValue(fields[6]);
    if (has(7)) reply.alwaysPasscode = text::boolValue(fields[7]);
    if (has(8)) reply.wifi = text::boolValue(fields[8]);
    if (has(9)) reply.icon = text::integerValue(fields[9]);
    if (has(10)) reply.name = std::string(fields[10]);
    if (has(11)) reply.maxUsers = text::intValue(fields[11]);
    if (has(12)) {
        reply.relayedHubs = std::string(fields[12]);
        // Tells a "*" the hub sent from the default "*".
        reply.hasRelayedHubs = true;
    }
    return reply;
}

void DiscoveryReply::applyTo(DiscoveredHub& hub, const std::string& senderAddress) const
{
    hub.setRoom(room);
    hub.setRealm(realm);
    hub.setIp(senderAddress);
    hub.setUsers(users);
    hub.setAuth(auth);
    hub.setVersion(version);
    hub.setRoomCode(roomCode);
    hub.setHdmi(hdmi);
    hub.setAlwaysPasscode(alwaysPasscode);
    hub.setWifi(wifi);
    hub.setIcon(icon);
    hub.setName(name);
    hub.setMaxUsers(maxUsers);
}

bool DiscoveryReply::differsFrom(const DiscoveredHub& hub) const
{
    return hub.room() != room || hub.users() != users || hub.auth() != auth || hub.version() != version ||
           hub.roomCode() != roomCode || hub.hdmi() != hdmi || hub.alwaysPasscode() != alwaysPasscode ||
           hub.wifi() != wifi || hub.icon() != icon || hub.name() != name;
}

std::vector<std::string> relayedAddressList(std::string_view field)
{
    std::vector<std::string> addresses;
    if (field == "*") return addresses;
    // "a*" yields "a" and an empty address, which sendOneRequestToAddress later rejects because it
    // is not dotted IPv4.
    for (std::string_view piece : split(field, '*')) addresses.emplace_back(piece);
    return addresses;
}

std::optional<std::string> replyTextFromDatagram(const char* data, std::size_t size)
{
    // Bytes after the first zero are dropped before the UTF-8 test, so they cannot make a reply
    // fail it.
    const void* zero = std::memchr(data, 0, size);
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
    std::string_view text(data, length);
    if (!text::isValidUtf8(text)) return std::nullopt;
    return std::string(text);
}

std::string formatIPv4(const std::uint8_t bytes[4])
{
    return std::to_string(unsigned{bytes[0]}) + "." + std::to_string(unsigned{bytes[1]}) + "." +
           std::to_string(unsigned{bytes[2]}) + "." + std::to_string(unsigned{bytes[3]});
}

}  // namespace tessura
