#pragma once
// The hub's discovery reply: one datagram of UTF-8 text, fields separated by ",", missing trailing
// fields taking their defaults. Reading it is pure so that every field rule can be tested alone.
//
//   0 realm (kept only when it begins with "ZVR")   7 always passcode (boolean)
//   1 room name (a reply without it is ignored)     8 wireless (boolean)
//   2 users (integer)                               9 icon (integer)
//   3 passcode required (boolean)                  10 hub name
//   4 version                                      11 maximum users (integer)
//   5 room code (integer)                          12 relayed hubs: addresses joined by "*"
//   6 HDMI connected (boolean)

#include "common/DiscoveredHub.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessura {

// The probe a hub answers: these five bytes, nothing more.
inline constexpr std::string_view kDiscoveryProbe = "QVALT";

struct DiscoveryReply {
    std::string realm = "ZVR";
    std::string room;
    std::int32_t users = 0;
    bool auth = false;
    std::string version = "0.0.0.0";
    std::int32_t roomCode = 0;
    bool hdmi = false;
    bool alwaysPasscode = false;
    bool wifi = false;
    std::int64_t icon = 0;
    std::string name;
    std::int32_t maxUsers = 30;
    std::string relayedHubs = "*";
    bool hasRelayedHubs = false;  // field 12 was present in the reply

    // Sets all thirteen properties of a record; its address is the reply's sender.
    void applyTo(DiscoveredHub& hub, const std::string& senderAddress) const;
    // Whether the record differs from this reply in a property that counts as a change (every
    // property but the address, the realm and the maximum of users).
    bool differsFrom(const DiscoveredHub& hub) const;
};

// Null for a reply of fewer than two fields.
std::optional<DiscoveryReply> parseDiscoveryReply(std::string_view text);

// The realm a hub is filed under: the given text when it begins with "ZVR", else "ZVR".
std::string normalizedRealm(std::string_view realm);

// The addresses of a relayed list: "*" alone means none; otherwise every piece between the "*"
// separators, empty pieces included.
std::vector<std::string> relayedAddressList(std::string_view field);

// The datagram's bytes up to the first zero byte, when they are valid UTF-8.
std::optional<std::string> replyTextFromDatagram(const char* data, std::size_t size);

// Dotted decimal of four address bytes in network order, each read as 0 to 255.
std::string formatIPv4(const std::uint8_t bytes[4]);

}  // namespace tessura
