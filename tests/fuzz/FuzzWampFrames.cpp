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
    WampSession* live = nullptr;
    bool established = false;
    bool ended = false;
    int callsAnswered = 0;
    hooks.send = [](const json&) {};
    hooks.closeTransport = [](bool) {};
    // The requests go out once the session stands, as the client's do, so the hub's answers can
    // match them: the call is request 1, the subscription request 2.
    hooks.established = [&] {
        established = true;
        live->call("zvrnet.message.get_status", json::array(), [&](const CallResult&) {
            if (ended) std::abort();  // pending requests fail before the end is reported
            ++callsAnswered;
        });
        live->subscribe(
            "zvrnet.broadcast.status_changed", [&](const Event&) { if (ended) std::abort(); },
            [&](bool, const std::string&) { if (ended) std::abort(); });
    };
    hooks.ended = [&](const CloseInfo&) {
        if (ended) std::abort();  // the end is reported once
        ended = true;
    };
    WampSession session("ZVR", hooks);
    live = &session;
    session.start();

    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
        const std::string_view frame = rest.substr(1, length);
        rest.remove_prefix(1 + length);
        std::optional<json> value = decode(serialization, frame);
        if (!value) {
            session.violation("undecodable");
            continue;
        }
        // What decodes, encodes back to a frame that decodes to the same value. The values are
        // compared by their encodings: a NaN (a MessagePack float may be one) equals nothing.
        const std::string encoded = encode(serialization, *value);
        std::optional<json> again = decode(serialization, encoded);
        if (!again || encode(serialization, *again) != encoded) std::abort();
        session.receive(*value);
    }
    session.transportLost(CloseInfo{3, "gone", json::object()});
    // The call was answered exactly once when it went out, whatever the hub sent.
    if (callsAnswered != (established ? 1 : 0) || !ended) std::abort();
    return 0;
}
