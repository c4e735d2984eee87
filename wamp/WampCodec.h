#pragma once
// The two serialisations of the hub session: MessagePack ("wamp.2.msgpack", binary frames) and
// JSON ("wamp.2.json", text frames). Values are nlohmann::json: integers, booleans, strings and
// bytes stay distinct in both. MessagePack carries bytes as bin; JSON carries them as a string of
// a NUL character followed by the base64 text, as WAMP prescribes.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessura::wamp {

enum class Serialization { MsgPack, Json };

// The serialisation a WebSocket subprotocol names; none for any other name.
std::optional<Serialization> serializationFor(std::string_view subprotocol);
const char* subprotocolName(Serialization serialization);
// MessagePack goes in binary frames, JSON in text frames.
inline bool usesBinaryFrames(Serialization serialization) { return serialization == Serialization::MsgPack; }

// Frames deeper than this are refused: no hub message comes near it, and a bound keeps a hostile
// frame from exhausting the stack.
inline constexpr std::size_t kMaxNesting = 64;

std::string encode(Serialization serialization, const nlohmann::json& value);

// One frame's value, or none when the frame is not well formed: bad syntax, trailing bytes, text
// that is not UTF-8, a JSON byte string that is not base64, or nesting beyond kMaxNesting.
std::optional<nlohmann::json> decode(Serialization serialization, std::string_view frame);

}  // namespace tessura::wamp
