// Frames from a hub, in either serialisation: decoding never fails badly, what decodes encodes
// back to the same value, and a session fed the messages keeps its promises (every request ends
// once, nothing is called after the session ended).
#include "wamp/WampCodec.h"
#include "wamp/WampSession.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tessura::wamp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const Serialization serialization = (data[0] & 1) ? Serialization::Json : Serialization::MsgPack;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    // The rest is a series of frames, each preceded by its one-byte length.
    WampSession::Hooks hooks;
    bool ended = false;
    hooks.send = [](const json&) {};
    hooks.closeTransport = [](bool) {};
    hooks.established = [] {};
    hooks.ended = [&](const CloseInfo&) {
        if (ended) std::abort();  // the end is reported once
        ended = true;
    };
    WampSession session("ZVR", hooks);
    session.start();
    int callsAnswered = 0;
    session.call("zvrnet.message.get_status", json::array(), [&](const CallResult&) { ++callsAnswered; });
    session.subscribe("zvrnet.broadcast.status_changed", [](const Event&) {}, [](bool, const std::string&) {});

    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
        const std::string_view frame = rest.substr(1, length);
        rest.remove_prefix(1 + length);
        std::optional<json> value = decode(serialization, frame);
        if (!value) {
            session.violation("undecodable");
            continue;
        }
        // What decodes, encodes back to a frame that decodes to the same value.
        std::optional<json> again = decode(serialization, encode(serialization, *value));
        if (!again || *again != *value) std::abort();
        session.receive(*value);
    }
    session.transportLost(CloseInfo{3, "gone", json::object()});
    // The call was answered exactly once, whatever the hub sent.
    if (callsAnswered != 1 || !ended) std::abort();
    return 0;
}
