/*
 * Turns json values into MessagePack or JSON frames and back. MessagePack is written by the
 * library directly, while a JSON value that holds bytes is first copied with each byte string
 * replaced by marked base64 text. Decoding feeds the parser's events to a builder that keeps a
 * stack of open containers and fills the result in place. A false from an event ends the parse,
 * and the frame then yields no value.
 */
#include "wamp/WampCodec.h"

#include "platform/text/TextValues.h"

#include <QByteArray>

#include <vector>

namespace tessura::wamp {

using json = nlohmann::json;

namespace {

// JSON carries bytes as "\0" + base64.
constexpr char kBytesMark = '\0';

// The bytes 01 02 03 become five characters: the NUL mark, then "AQID".
std::string bytesToJsonText(const json::binary_t& bytes)
{
    // Wraps the caller's bytes without copying them, so raw must not outlive bytes; toBase64()
    // then makes a buffer of its own.
    QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qsizetype>(bytes.size()));
    QByteArray text = raw.toBase64();
    std::string out;
    out.reserve(static_cast<size_t>(text.size()) + 1);
    out.push_back(kBytesMark);
    out.append(text.constData(), static_cast<size_t>(text.size()));
    return out;
}

// The text must hold at least the mark, which string() checks before calling, since the first
// character is skipped unseen. A mark alone gives zero bytes.
std::optional<json::binary_t> jsonTextToBytes(std::string_view text)
{
    QByteArray encoded(text.data() + 1, static_cast<qsizetype>(text.size() - 1));
    // Without the abort option Qt skips characters that are not base64, and a damaged string would
    // pass as other bytes.
    auto result = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    const QByteArray& bytes = *result;
    return json::binary_t(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Lets encode() write a value without bytes as it stands, sparing it the deep copy of
// withBytesAsJsonText().
bool containsBytes(const json& value)
{
    switch (value.type()) {
    case json::value_t::binary: return true;
    case json::value_t::array:
    case json::value_t::object:
        for (const auto& item : value)
            if (containsBytes(item)) return true;
        return false;
    default: return false;
    }
}

json withBytesAsJsonText(const json& value)
{
    switch (value.type()) {
    case json::value_t::binary: return bytesToJsonText(value.get_binary());
    case json::value_t::array: {
        json out = json::array();
        for (const auto& item : value) out.push_back(withBytesAsJsonText(item));
        return out;
    }
    case json::value_t::object: {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = withBytesAsJsonText(it.value());
        return out;
    }
    default: return value;
    }
}

// Builds the value from the parser's events, turning JSON byte strings into bytes, checking the
// text of MessagePack strings and bounding the nesting. Returning false stops the parser at once,
// so the bound also bounds the parser's own recursion.
class FrameBuilder {
public:
    // Keeps a reference to root, which must outlive the builder; after a failed parse it may hold
    // a half-built value.
    FrameBuilder(Serialization serialization, json& root) : _serialization(serialization), _root(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const std::string&) { return put(value); }

    // The mark has a meaning in JSON only: a MessagePack string that begins with NUL stays text.
    bool string(std::string& value)
    {
        if (_serialization == Serialization::Json) {
            // The JSON reader has already checked the text.
            if (!value.empty() && value[0] == kBytesMark) {
                auto bytes = jsonTextToBytes(value);
                return bytes && put(std::move(*bytes));
            }
        } else if (!text::isValidUtf8(value)) {
            return false;
        }
        return put(std::move(value));
    }

    bool binary(json::binary_t& value) { return put(std::move(value)); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool key(std::string& name)
    {
        if (_serialization == Serialization::MsgPack && !text::isValidUtf8(name)) return false;
        // One key is enough for nested objects. In {"a":{"b":1}} the slot for "a" is made when the
        // inner object opens, before "b" replaces the key.
        _key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Pointers on the stack stay valid: only the innermost open container grows.
    json* place(json&& value)
    {
        if (_stack.empty()) {
            _root = std::move(value);
            return &_root;
        }
        json& parent = *_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key finds the slot already there, so the last value wins: {"a":1,"a":2} gives
        // 2.
        json& slot = parent[_key];
        slot = std::move(value);
        return &slot;
    }

    bool put(json&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(json::value_t type)
    {
        // The stack holds the containers still open, so the 64th level opens and the 65th is
        // refused. Plain values inside the deepest one do not count.
        if (_stack.size() >= kMaxNesting) return false;
        _stack.push_back(place(json(type)));
        return true;
    }

    bool close()
    {
        // The parser pairs each end with a start that open() accepted, so the stack is not empty
        // here.
        _stack.pop_back();
        return true;
    }

    Serialization _serialization;
    json& _root;
    std::vector<json*> _stack;
    std::string _key;
};

}  // namespace

std::optional<Serialization> serializationFor(std::string_view subprotocol)
{
    if (subprotocol == "wamp.2.msgpack") return Serialization::MsgPack;
    if (subprotocol == "wamp.2.json") return Serialization::Json;
    return std::nullopt;
}

const char* subprotocolName(Serialization serialization)
{
    return serialization == Serialization::MsgPack ? "wamp.2.msgpack" : "wamp.2.json";
}

std::string encode(Serialization serialization, const json& value)
{
    if (serialization == Serialization::MsgPack) {
        std::string out;
        json::to_msgpack(value, nlohmann::detail::output_adapter<char>(out));
        return out;
    }
    // A string that is not UTF-8 is sent with replacement characters rather than not at all.
    if (!containsBytes(value)) return value.dump(-1, ' ', false, json::error_handler_t::replace);
    return withBytesAsJsonText(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> decode(Serialization serialization, std::string_view frame)
{
    json value;
    FrameBuilder builder(serialization, value);
    auto format = serialization == Serialization::MsgPack ? json::input_format_t::msgpack : json::input_format_t::json;
    // strict: bytes after the value make the frame bad.
    bool ok = json::sax_parse(frame.begin(), frame.end(), &builder, format, true);
    // A parse stopped midway leaves a partial value, which is dropped here.
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace tessura::wamp
