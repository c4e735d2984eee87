// Any datagram on the discovery port: reading it and splitting its relayed list never fail badly,
// and a reply that reads is filed under a realm that begins with "ZVR".
#include "discovery/DiscoveryReply.h"

#include <cstdint>
#include <cstdlib>

using namespace tessura;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<std::string> text = replyTextFromDatagram(reinterpret_cast<const char*>(data), size);
    if (!text) return 0;
    if (std::optional<DiscoveryReply> reply = parseDiscoveryReply(*text)) {
        if (reply->realm.rfind("ZVR", 0) != 0) std::abort();
        (void)relayedAddressList(reply->relayedHubs);
    }
    return 0;
}
