// The hub protocol's argument lists keep the hub's types, and the reader forgives what the hub
// sends wrong: a missing or mistyped value reads as 0, false or empty.

#include "common/HubProtocol.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tessura::hub;

namespace {

// Makes a binary JSON value, so that expected arguments and test inputs can tell raw bytes from a
// JSON string holding the same characters.
json bytes(const std::string& text)
{
    // No subtype is set, and json's == compares subtypes too, so an argument carrying one would
    // not match.
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

// Each row calls a builder and sets its result beside a list written out by hand, so position,
// type and value are all pinned.
TEST(HubProtocolArguments, KeepTheTypesTheHubReads)
{
    struct Case {
        const char* name;
        json args;
        json expected;
    } cases[] = {
        {"code check", clientConnectWithCode(42, "Zoë"), json::array({42, bytes("Zoë"), "MAC"})},
        {"join without code", clientConnectWithoutCode("Zoë"), json::array({"0000", bytes("Zoë"), "MAC"})},
        {"start", clientConnectStart(1234, ""), json::array({1234, bytes(""), "MAC", false})},
        {"pipeline", streamGetPipeline("10.0.0.5", stream::ScreenOut, codec::H264),
         json::array({"10.0.0.5", "MAC", "SCREENOUT", "H264"})},
        {"screen-in pipeline", streamGetPipeline("10.0.0.5", stream::ScreenIn, codec::MJPEG, "77"),
         json::array({"10.0.0.5", "MAC", "SCREENIN", "MJPEG", "77"})},
        {"integer flag on", integerFlag(true), json::array({1})},
        {"integer flag off", integerFlag(false), json::array({0})},
        {"boolean flag", booleanFlag(true), json::array({true})},
        {"word", word(layout::ActiveSpeaker), json::array({"ACTIVESPEAKER"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop below indexes both lists by the same i, so a difference in length has to end
        // the test before an element is read past the end.
        ASSERT_EQ(c.args.size(), c.expected.size());
        for (size_t i = 0; i < c.args.size(); ++i) {
            // json's == lets 1 equal true's neighbours in number types; the type itself must match.
            EXPECT_EQ(c.args[i].type_name(), std::string(c.expected[i].type_name())) << "argument " << i;
            // type_name() is "number" for integers and floats alike, and == converts between them,
            // so 1.0 would pass for 1 here; the is_number_integer() check after the loop rules
            // that out for the integer flag.
            EXPECT_EQ(c.args[i], c.expected[i]) << "argument " << i;
        }
    }
    // The integer flags are integers, not booleans.
    EXPECT_TRUE(integerFlag(true)[0].is_number_integer());
    EXPECT_TRUE(clientConnectStart(0, "x")[3].is_boolean());
}

// Each row reads one value in four ways. The last two differ only for bytes: asString() leaves
// them empty, while asText() gives their characters.
TEST(HubProtocolReading, ForgivesMissingAndMistypedValues)
{
    struct Case {
        const char* name;
        json value;
        // Numbers are fitted into an int: 2.9 becomes 2, and 2^53 stops at INT_MAX instead of
        // wrapping. Digits in a string are not parsed, so "1" reads as 0.
        int asInt;
        // Any number other than 0 counts as set, -5 included; a string does not, not even "1".
        bool asFlag;
        std::string asString;
        std::string asText;
    } cases[] = {
        {"absent", nullptr, 0, false, "", ""},
        {"integer 1", 1, 1, true, "", ""},
        {"integer 0", 0, 0, false, "", ""},
        {"negative", -5, -5, true, "", ""},
        {"true", true, 1, true, "", ""},
        {"false", false, 0, false, "", ""},
        {"unsigned beyond int", std::uint64_t(1) << 53, INT_MAX, true, "", ""},
        {"float", 2.9, 2, true, "", ""},
        {"string of digits", "1", 0, false, "1", "1"},
        {"bytes", bytes("rtp ! sink"), 0, false, "", "rtp ! sink"},
        {"map", json{{"connected", 1}}, 0, false, "", ""},
        {"list", json::array({1}), 0, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reading r(c.value);
        EXPECT_EQ(r.asInt(), c.asInt);
        EXPECT_EQ(r.asFlag(), c.asFlag);
        EXPECT_EQ(r.asString(), c.asString);
        EXPECT_EQ(r.asText(), c.asText);
    }
}

// The same lookups run on every row, so a missing or misshapen list must still yield a reading
// that can be indexed.
TEST(HubProtocolReading, ReadsTheFirstArgumentAndItsFields)
{
    struct Case {
        const char* name;
        json args;
        int connected;
        int code;
        bool maxUsersReached;
    } cases[] = {
        {"admitted", json::array({json{{"connected", 1}, {"code", 4321}, {"maxUsersReached", false}}}), 1, 4321, false},
        {"connected as a boolean", json::array({json{{"connected", true}, {"code", 7}}}), 1, 7, false},
        {"room full", json::array({json{{"connected", 0}, {"maxUsersReached", true}}}), 0, 0, true},
        {"no arguments", json::array(), 0, 0, false},
        {"arguments not a list", json{{"connected", 1}}, 0, 0, false},
        {"result not a map", json::array({1}), 0, 0, false},
        {"fields of the wrong type", json::array({json{{"connected", "yes"}, {"code", bytes("12")}, {"maxUsersReached", "true"}}}),
         0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reading result = firstArgument(c.args);
        EXPECT_EQ(result["connected"].asInt(), c.connected);
        EXPECT_EQ(result["code"].asInt(), c.code);
        EXPECT_EQ(result["maxUsersReached"].asFlag(), c.maxUsersReached);
        // exists() separates a missing key from one that holds 0 or false.
        EXPECT_FALSE(result["no such key"].exists());
        // Looking inside a missing field must give another empty reading, so lookups can be
        // chained without a check at each step.
        EXPECT_FALSE(result["no such key"]["deeper"].asFlag());
    }
    // A granted presenter call and an empty pipeline text.
    EXPECT_EQ(firstArgument(json::array({1}))["x"].asInt(), 0);
    // The same bare 1 has no fields, so "x" reads 0 above, yet read directly it is 1.
    EXPECT_EQ(firstArgument(json::array({1})).asInt(), 1);
    EXPECT_EQ(firstArgument(json::array({bytes("")})).asText(), "");
}
