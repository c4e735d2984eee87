// The two serialisations keep integers, booleans, strings and bytes apart, carry ids up to 2^53,
// and refuse frames that are not well formed.

#include "wamp/WampCodec.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessura::wamp;
using nlohmann::json;

namespace {

// An explicit binary value is needed because nlohmann::json turns a plain vector of bytes into an
// array of integers, which would test another kind altogether.
json bytes(std::initializer_list<std::uint8_t> b)
{
    return json::binary(std::vector<std::uint8_t>(b));
}

// The value with its kinds spelled out, so that 1, true and "1" never compare equal, nor signed
// and unsigned integers unequal.
std::string kinds(const json& v)
{
    // Signed and unsigned integers share the "int:" prefix because the same number can be held as
    // either type, and a round trip need not preserve which. For example [1, true, "1", byte 1]
    // becomes "[int:1;bool:true;str:1;bytes:1,;]".
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "bool:true" : "bool:false";
    case json::value_t::number_integer: return "int:" + std::to_string(v.get<std::int64_t>());
    case json::value_t::number_unsigned: return "int:" + std::to_string(v.get<std::uint64_t>());
    // std::to_string prints six decimals, so 1.5 reads "float:1.500000" and differences beyond the
    // sixth decimal do not show.
    case json::value_t::number_float: return "float:" + std::to_string(v.get<double>());
    case json::value_t::string: return "str:" + v.get<std::string>();
    case json::value_t::binary: {
        std::string out = "bytes:";
        for (auto b : v.get_binary()) out += std::to_string(b) + ",";
        return out;
    }
    case json::value_t::array: {
        std::string out = "[";
        for (const auto& item : v) out += kinds(item) + ";";
        return out + "]";
    }
    case json::value_t::object: {
        std::string out = "{";
        // The default json object keeps its keys sorted, so the order in which a map was filled or
        // sent does not affect the comparison.
        for (auto it = v.begin(); it != v.end(); ++it) out += it.key() + "=" + kinds(it.value()) + ";";
        return out + "}";
    }
    default: return "?";
    }
}

// Up to 2^53 = 9007199254740992 a double still holds every integer exactly. The cast comes before
// the shift because a 32-bit int cannot be shifted that far.
const std::uint64_t k2p53 = std::uint64_t(1) << 53;

struct TypeCase {
    const char* name;
    json value;
};

// Rows are chosen for values that are easily confused: "0000" must not become a number, and the
// bytes Z, o, 0xc3, 0xab are valid UTF-8 yet must not come back as the string "Zoë". The powers of
// two sit around the 32-bit limits, where a narrower integer type would change the value.
std::vector<TypeCase> typeTable()
{
    return {
        {"zero", 0},
        {"minus one", -1},
        {"two to the 31", std::int64_t(1) << 31},
        {"minus two to the 31", -(std::int64_t(1) << 31)},
        {"two to the 32", std::int64_t(1) << 32},
        {"two to the 53", k2p53},
        {"true", true},
        {"false", false},
        {"empty string", ""},
        {"string of digits", "0000"},
        {"non-ASCII string", "Zoë – 会議室"},
        {"empty bytes", bytes({})},
        {"bytes", bytes({0, 1, 0x7f, 0x80, 0xff})},
        {"bytes of UTF-8 text", json::binary({'Z', 'o', 0xc3, 0xab})},
        {"null", nullptr},
        {"float", 1.5},
        {"nested maps",
         json{{"presenters", json::array({json{{"id", "9007199254740992"}, {"paused", false}, {"streamAvailable", true}}})},
              {"hubMode", 3},
              {"deeper", json{{"bytes", bytes({9})}, {"list", json::array({1, true, "1", bytes({1})})}}}}},
        {"a WAMP call", json::array({48, k2p53, json::object(), "zvrnet.message.client_connect",
                                     json::array({1234, json::binary({'Z', 'o', 0xc3, 0xab}), "MAC", false})})},
    };
}

}  // namespace

// The fixture holds no state; the parameter picks the serialisation, so each TEST_P body runs once
// per format.
class CodecRoundTrip : public ::testing::TestWithParam<Serialization> {};

TEST_P(CodecRoundTrip, KeepsEveryKindApart)
{
    for (const auto& c : typeTable()) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(GetParam(), encode(GetParam(), c.value));
        // ASSERT rather than EXPECT, since the next line dereferences the optional. A failure here
        // ends the test, so later rows are not tried.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(kinds(*decoded), kinds(c.value));
    }
}

TEST_P(CodecRoundTrip, DistinctKindsNeverDecodeAlike)
{
    // 1, true, "1" and the byte 1 must stay four different values after the trip.
    json one = json::array({1, true, "1", bytes({1})});
    // The kinds are asked of the json value directly, so this check does not depend on kinds()
    // being right.
    auto decoded = decode(GetParam(), encode(GetParam(), one));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE((*decoded)[0].is_number_integer());
    EXPECT_TRUE((*decoded)[1].is_boolean());
    EXPECT_TRUE((*decoded)[2].is_string());
    EXPECT_TRUE((*decoded)[3].is_binary());
}

// The lambda supplies the test name suffix, which must be unique and alphanumeric. Any value other
// than MsgPack is named "Json", so a third serialisation needs its own name here.
INSTANTIATE_TEST_SUITE_P(BothSerialisations, CodecRoundTrip,
                         ::testing::Values(Serialization::MsgPack, Serialization::Json),
                         [](const auto& info) { return info.param == Serialization::MsgPack ? "MsgPack" : "Json"; });

// Frames are compared byte for byte, because a round trip would still pass if encoder and decoder
// shared the same mistake.
TEST(CodecWire, UsesTheFormsPeersExpect)
{
    // JSON bytes: a NUL character and the base64 text.
    EXPECT_EQ(encode(Serialization::Json, bytes({1, 2, 3})), "\"\\u0000AQID\"");
    // With no bytes to encode, the NUL marker alone remains, and it is what tells empty bytes from
    // an empty string.
    EXPECT_EQ(encode(Serialization::Json, json::array({bytes({})})), "[\"\\u0000\"]");
    // MessagePack: bin 8 for bytes, fixstr for text, fixint for small integers, uint 64 above 2^32.
    EXPECT_EQ(encode(Serialization::MsgPack, bytes({0xff})), std::string("\xc4\x01\xff", 3));
    // The fixstr head carries the length in its low five bits: 0xa0 + 3 = 0xa3.
    EXPECT_EQ(encode(Serialization::MsgPack, "MAC"), "\xa3MAC");
    EXPECT_EQ(encode(Serialization::MsgPack, -1), "\xff");
    EXPECT_EQ(encode(Serialization::MsgPack, true), "\xc3");
    // The length 9 is passed explicitly because the literal contains NULs and would otherwise end
    // after 0xcf. The eight bytes that follow are 2^53 in big-endian order.
    EXPECT_EQ(encode(Serialization::MsgPack, json(k2p53)), std::string("\xcf\x00\x20\x00\x00\x00\x00\x00\x00", 9));
    EXPECT_EQ(serializationFor("wamp.2.msgpack"), Serialization::MsgPack);
    EXPECT_EQ(serializationFor("wamp.2.json"), Serialization::Json);
    EXPECT_FALSE(serializationFor("wamp.2.cbor").has_value());
    EXPECT_FALSE(serializationFor("").has_value());
}

TEST(CodecWire, ReadsBytesFromEitherFormOfTheirPeers)
{
    // A JSON peer may escape the NUL either way.
    auto decoded = decode(Serialization::Json, "[\"\\u0000AQID\", \"plain\"]");
    ASSERT_TRUE(decoded.has_value());
    // "plain" has no leading NUL, so it stays a string beside the decoded bytes.
    EXPECT_EQ(kinds(*decoded), kinds(json::array({bytes({1, 2, 3}), "plain"})));
    // MessagePack bin 16 and bin 32 are bytes as well.
    auto bin16 = decode(Serialization::MsgPack, std::string("\xc5\x00\x02\x41\x42", 5));
    ASSERT_TRUE(bin16.has_value());
    // 0xc5 is followed by a two-byte big-endian length, 00 02, and then the two bytes themselves.
    EXPECT_EQ(kinds(*bin16), kinds(bytes({0x41, 0x42})));
}

TEST(CodecWire, RefusesFramesThatAreNotWellFormed)
{
    // 0x91 opens a list of one item, so this is kMaxNesting + 1 lists around a 1. It is complete
    // and valid apart from its depth, which leaves depth as the only ground for refusal.
    const std::string deepPack = std::string(kMaxNesting + 1, '\x91') + "\x01";
    const std::string deepJson = std::string(kMaxNesting + 1, '[') + "1" + std::string(kMaxNesting + 1, ']');
    // Each frame breaks one rule. "\x92\x01" announces two items and holds one; "\x01\x01" is two
    // whole values; 0xc3 0x28 lacks a continuation byte; 0xc0 0xaf spells "/" in two bytes; 0xed
    // 0xa0 0x80 would be U+D800. Lengths are given explicitly so that a frame may contain NULs.
    struct Case {
        const char* name;
        Serialization serialization;
        std::string frame;
    } cases[] = {
        {"empty msgpack frame", Serialization::MsgPack, ""},
        {"truncated msgpack list", Serialization::MsgPack, std::string("\x92\x01", 2)},
        {"msgpack bytes after the value", Serialization::MsgPack, std::string("\x01\x01", 2)},
        {"msgpack string that is not UTF-8", Serialization::MsgPack, std::string("\xa2\xc3\x28", 3)},
        {"msgpack overlong UTF-8", Serialization::MsgPack, std::string("\xa2\xc0\xaf", 3)},
        {"msgpack UTF-16 surrogate", Serialization::MsgPack, std::string("\xa3\xed\xa0\x80", 4)},
        {"msgpack map with an integer key", Serialization::MsgPack, std::string("\x81\x01\x02", 3)},
        {"msgpack nested too deep", Serialization::MsgPack, deepPack},
        {"empty json frame", Serialization::Json, ""},
        {"truncated json", Serialization::Json, "[1,"},
        {"json text after the value", Serialization::Json, "[1] x"},
        {"json bytes that are not base64", Serialization::Json, "[\"\\u0000!!!\"]"},
        {"json text that is not UTF-8", Serialization::Json, "[\"\xc3\x28\"]"},
        {"json nested too deep", Serialization::Json, deepJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusal means an empty optional; an exception escaping decode would fail the test.
        EXPECT_FALSE(decode(c.serialization, c.frame).has_value());
    }
    // The bound itself is allowed.
    EXPECT_TRUE(decode(Serialization::MsgPack, std::string(kMaxNesting, '\x91') + "\x01").has_value());
    // The innermost list is empty here, while the MessagePack frame above has a 1 inside its
    // innermost list, so a scalar at the bottom must not count as a further level.
    EXPECT_TRUE(decode(Serialization::Json, std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']')).has_value());
}
