/*
 * Checks how one comma-separated discovery reply is turned into a DiscoveryReply, and what short,
 * malformed or out-of-range text yields. The per-field tests go through replyWithField, which
 * swaps one field of a good reply and parses it, so a failure points at that field. Parsed replies
 * are then applied to a DiscoveredHub and compared with it, while the datagram, relay list and
 * address helpers are checked on their own.
 */
#include "discovery/DiscoveryReply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

using namespace tessura;

namespace {

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// One reply whose field `index` is `text`, every other field well-formed.
DiscoveryReply replyWithField(size_t index, const std::string& text)
{
    // Position gives a field its meaning: index 2 is users, 5 roomCode, 11 maxUsers. A comma
    // inside the text would shift every later field.
    std::vector<std::string> fields = {"ZVR", "Room", "1", "1", "9.9.9.9", "1", "1", "1", "1", "1", "hub", "7", "*"};
    fields[index] = text;
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
    auto reply = parseDiscoveryReply(joined);
    EXPECT_TRUE(reply.has_value());
    return *reply;
}

}  // namespace

TEST(DiscoveryReply, TwoFieldReplyTakesEveryDefault)
{
    auto reply = parseDiscoveryReply("ZVR,Sala Nettuno");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->realm, "ZVR");
    EXPECT_EQ(reply->room, "Sala Nettuno");
    EXPECT_EQ(reply->users, 0);
    EXPECT_FALSE(reply->auth);
    EXPECT_EQ(reply->version, "0.0.0.0");
    EXPECT_EQ(reply->roomCode, 0);
    EXPECT_FALSE(reply->hdmi);
    EXPECT_FALSE(reply->alwaysPasscode);
    EXPECT_FALSE(reply->wifi);
    EXPECT_EQ(reply->icon, 0);
    EXPECT_EQ(reply->name, "");
    EXPECT_EQ(reply->maxUsers, 30);
    EXPECT_EQ(reply->relayedHubs, "*");
    EXPECT_FALSE(reply->hasRelayedHubs);

    DiscoveredHub hub;
    reply->applyTo(hub, "127.0.0.9");
    EXPECT_EQ(hub.ip(), "127.0.0.9");
    EXPECT_EQ(hub.maxUsers(), 30);
    EXPECT_EQ(hub.name(), "");
    EXPECT_FALSE(reply->differsFrom(hub));
}

TEST(DiscoveryReply, FewerThanTwoFieldsIsIgnoredAndExtraFieldsAreDropped)
{
    EXPECT_FALSE(parseDiscoveryReply(""));
    EXPECT_FALSE(parseDiscoveryReply("ZVR"));
    // One comma makes two empty fields, which is enough: the realm falls back to ZVR and the room
    // stays empty.
    auto empty = parseDiscoveryReply(",");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->realm, "ZVR");
    EXPECT_EQ(empty->room, "");

    auto longer = parseDiscoveryReply("ZVR,R,1,0,1.0,2,0,0,0,3,n,40,127.0.0.5,extra,more");
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->relayedHubs, "127.0.0.5");
    EXPECT_EQ(longer->maxUsers, 40);
}

TEST(DiscoveryReply, RealmIsKeptOnlyWhenItBeginsWithZVR)
{
    // A realm that does not match is replaced by ZVR and the reply still counts. The match is
    // case-sensitive from the first byte, so " ZVR" falls back too.
    struct Case {
        const char* field;
        const char* realm;
    } cases[] = {{"ZVR", "ZVR"},    {"ZVR2", "ZVR2"}, {"ZVR.lab", "ZVR.lab"}, {"zvr", "ZVR"},
                 {"", "ZVR"},       {"XZVR", "ZVR"},  {" ZVR", "ZVR"},        {"ZV", "ZVR"}};
    for (const auto& c : cases) EXPECT_EQ(replyWithField(0, c.field).realm, c.realm) << c.field;
}

TEST(DiscoveryReply, IntegerFieldsReadLikeTheStringConversion)
{
    // 32-bit fields clamp a value beyond their range to its nearest end.
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {{"5", 5},        {" 007", 7},   {"-1", -1},          {"+0", 0},          {"", 0},
                 {"yes", 0},      {"12abc", 12}, {"\t\n 42", 42},     {"- 4", 0},         {"+-4", 0},
                 {"99999999999", kIntMax},       {"-99999999999", kIntMin},               {"2147483647", kIntMax},
                 {"2147483648", kIntMax},        {"-2147483648", kIntMin},                {"1e3", 1}};
    // Leading whitespace is skipped, one sign may follow, and digits count up to the first other
    // character, so "1e3" gives 1. In "+-4" the second sign comes before any digit, which leaves
    // 0.
    for (const auto& c : cases) {
        EXPECT_EQ(replyWithField(2, c.text).users, c.value) << "users '" << c.text << "'";
        EXPECT_EQ(replyWithField(5, c.text).roomCode, c.value) << "roomCode '" << c.text << "'";
        // Empty text gives 0 here, not 30: the default is for a field that is absent, not an empty
        // one.
        EXPECT_EQ(replyWithField(11, c.text).maxUsers, c.value) << "maxUsers '" << c.text << "'";
    }
    // The icon is a full-width integer: only the 64-bit range clamps it.
    EXPECT_EQ(replyWithField(9, "99999999999").icon, 99999999999LL);
    EXPECT_EQ(replyWithField(9, "99999999999999999999").icon, std::numeric_limits<long long>::max());
    EXPECT_EQ(replyWithField(9, "-9223372036854775808").icon, std::numeric_limits<long long>::min());
    EXPECT_EQ(replyWithField(9, " 3").icon, 3);
}

TEST(DiscoveryReply, BooleanFieldsReadLikeTheStringConversion)
{
    // Blanks, a sign and zeros are passed over, then the next character decides: y or t in either
    // case, or a nonzero digit, means true. So "0y" is true through its y, and "+" is false
    // because nothing is left.
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"1", true},   {"0", false},  {"yes", true},  {"Yes", true},  {"true", true}, {"T", true},
                 {"no", false}, {"", false},   {"+0", false},  {"-1", true},   {"007", true},  {"000", false},
                 {" y", true},  {"9", true},   {"false", false}, {"x", false}, {"0y", true},   {"+", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(replyWithField(3, c.text).auth, c.value) << "auth '" << c.text << "'";
        EXPECT_EQ(replyWithField(6, c.text).hdmi, c.value) << "hdmi '" << c.text << "'";
        EXPECT_EQ(replyWithField(7, c.text).alwaysPasscode, c.value) << "alwaysPasscode '" << c.text << "'";
        EXPECT_EQ(replyWithField(8, c.text).wifi, c.value) << "wifi '" << c.text << "'";
    }
}

TEST(DiscoveryReply, ChangeDetectionIgnoresMaximumOfUsers)
{
    auto reply = *parseDiscoveryReply("ZVR,R,2,1,1.2,5,0,1,1,2,n,30,*");
    DiscoveredHub hub;
    EXPECT_TRUE(reply.differsFrom(hub));  // a fresh record has nothing set
    reply.applyTo(hub, "127.0.0.1");
    EXPECT_FALSE(reply.differsFrom(hub));
    hub.setMaxUsers(99);
    EXPECT_FALSE(reply.differsFrom(hub));
    hub.setWifi(false);
    EXPECT_TRUE(reply.differsFrom(hub));
}

TEST(DiscoveryReply, RelayedListSplitsAtEveryStar)
{
    using List = std::vector<std::string>;
    // A lone star is a special case meaning no relays. Otherwise a star separates two entries and
    // empty ones are kept: "**" gives three, empty text gives one.
    EXPECT_EQ(relayedAddressList("*"), List{});
    EXPECT_EQ(relayedAddressList("127.0.0.5"), List{"127.0.0.5"});
    EXPECT_EQ(relayedAddressList("127.0.0.5*127.0.0.6"), (List{"127.0.0.5", "127.0.0.6"}));
    EXPECT_EQ(relayedAddressList("127.0.0.5*"), (List{"127.0.0.5", ""}));
    EXPECT_EQ(relayedAddressList("**"), (List{"", "", ""}));
    EXPECT_EQ(relayedAddressList(""), List{""});
}

TEST(DiscoveryReply, DatagramTextEndsAtTheFirstZeroAndMustBeUtf8)
{
    // The length leaves out the closing zero but spans the embedded one. The \xff behind that does
    // no harm, because bytes after the first zero are not checked.
    const char withZero[] = "ZVR,Room\0garbage\xff";
    EXPECT_EQ(replyTextFromDatagram(withZero, sizeof withZero - 1), "ZVR,Room");
    // The text is nine bytes long; a length of ten takes in the literal's closing zero, where the
    // text ends.
    EXPECT_EQ(replyTextFromDatagram("ZVR,Caf\xc3\xa9", 10), "ZVR,Caf\xc3\xa9");
    EXPECT_EQ(replyTextFromDatagram("", 0), "");

    // ED A0 80 would decode to U+D800 and F4 90 80 80 to U+110000, while C0 AF spends two bytes on
    // a slash. One bad sequence rejects the whole datagram, good prefix included.
    struct Bad {
        const char* bytes;
        const char* what;
    } bad[] = {{"ZVR,\xff", "invalid byte"},           {"ZVR,\xc3", "truncated sequence"},
               {"ZVR,\xc0\xaf", "overlong slash"},       {"ZVR,\xed\xa0\x80", "surrogate"},
               {"ZVR,\xf4\x90\x80\x80", "beyond U+10FFFF"}, {"\x80,Room", "lone continuation"}};
    for (const auto& b : bad)
        EXPECT_FALSE(replyTextFromDatagram(b.bytes, std::strlen(b.bytes))) << b.what;
}

TEST(DiscoveryReply, SenderAddressBytesFormatAsUnsignedOctets)
{
    // Octets above 127 matter here: read as signed bytes, 200 would print as -56.
    struct Case {
        std::uint8_t bytes[4];
        const char* text;
    } cases[] = {{{127, 0, 0, 1}, "127.0.0.1"},
                 {{192, 168, 200, 255}, "192.168.200.255"},
                 {{128, 129, 254, 255}, "128.129.254.255"},
                 {{0, 0, 0, 0}, "0.0.0.0"},
                 {{255, 255, 255, 255}, "255.255.255.255"}};
    for (const auto& c : cases) EXPECT_EQ(formatIPv4(c.bytes), c.text);
}
