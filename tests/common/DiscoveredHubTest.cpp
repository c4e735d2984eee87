/*
 * Checks DiscoveredHub records: the HDMI availability worked out from three optional properties,
 * and the coded form that archive writes and unarchive reads. The decoding tests start from
 * fullHub, whose thirteen properties are all set. To damage a record, archiveJson turns its
 * archive into JSON, a test changes a member, and bytes turns the result back into input for
 * unarchive.
 */
#include "common/DiscoveredHub.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tessura;
using nlohmann::json;

namespace {

// hdmi is set to false here, which is not the same as unset: the round trip has to bring back a
// false, not an empty optional.
DiscoveredHubPtr fullHub()
{
    auto hub = std::make_shared<DiscoveredHub>();
    hub->setRoom("Sala Nettuno");
    hub->setRealm("ZVR");
    hub->setIp("10.1.2.3");
    hub->setUsers(3);
    hub->setAuth(true);
    hub->setVersion("2.3.9.1");
    hub->setRoomCode(1234);
    hub->setHdmi(false);
    hub->setAlwaysPasscode(true);
    hub->setWifi(true);
    hub->setIcon(2);
    hub->setName("hub-7");
    hub->setMaxUsers(30);
    return hub;
}

std::vector<std::uint8_t> bytes(const json& j)
{
    std::string text = j.dump();
    return {text.begin(), text.end()};
}

// The parse throws if the archive is not JSON text, so a change of the coded form stops the test
// here.
json archiveJson(const DiscoveredHubPtr& hub)
{
    auto data = DiscoveredHub::archive(hub);
    return json::parse(data.begin(), data.end());
}

}  // namespace

TEST(DiscoveredHub, HdmiAvailableWhenConnectedOrEmptyRoomAlwaysAskingForPasscode)
{
    struct Case {
        std::optional<bool> hdmi;
        std::optional<int> users;
        std::optional<bool> alwaysPasscode;
        bool available;
    };
    // Rows one and two differ only in the user count: a single user is enough to close the
    // passcode way. Row three shows that a connected HDMI wins whatever the other two say, and the
    // last row that an unset hdmi does not block an empty room.
    for (const Case& c : std::vector<Case>{{false, 0, true, true},
                                           {false, 1, true, false},
                                           {true, 5, false, true},
                                           {false, 0, false, false},
                                           {std::nullopt, std::nullopt, std::nullopt, false},
                                           {std::nullopt, 0, true, true}}) {
        DiscoveredHub hub;
        hub.setHdmi(c.hdmi);
        hub.setUsers(c.users);
        hub.setAlwaysPasscode(c.alwaysPasscode);
        EXPECT_EQ(hub.isHdmiAvailable(), c.available);
    }
}

TEST(DiscoveredHub, CodedFormRoundTripsAllThirteenPropertiesAndUnsetOnes)
{
    auto hub = fullHub();
    auto decoded = DiscoveredHub::unarchive(DiscoveredHub::archive(hub));
    ASSERT_TRUE(decoded);
    // Compares the records, not the pointers: the decoded hub is a separate object.
    EXPECT_TRUE(*decoded == *hub);
    EXPECT_EQ(decoded->roomCode(), 1234);
    EXPECT_EQ(decoded->auth(), true);

    auto empty = std::make_shared<DiscoveredHub>();
    auto decodedEmpty = DiscoveredHub::unarchive(DiscoveredHub::archive(empty));
    ASSERT_TRUE(decodedEmpty);
    EXPECT_FALSE(decodedEmpty->room());
    EXPECT_FALSE(decodedEmpty->users());
    EXPECT_FALSE(decodedEmpty->maxUsers());
    EXPECT_TRUE(*decodedEmpty == *empty);

    // The archive of nothing decodes to no record.
    EXPECT_FALSE(DiscoveredHub::unarchive(DiscoveredHub::archive(nullptr)));
}

TEST(DiscoveredHub, WrongTagsOrTypesDecodeToNoRecord)
{
    const json good = archiveJson(fullHub());
    struct Case {
        const char* what;
        std::function<void(json&)> damage;
    };
    // Each entry breaks one thing. Numbers and booleans must not stand in for each other, 30.5
    // must not be cut to 30, and 1LL << 33 (8589934592) must not be wrapped into an int.
    const std::vector<Case> cases = {
        {"other class", [](json& a) { a["root"]["$class"] = "NSString"; }},
        {"no class", [](json& a) { a["root"].erase("$class"); }},
        {"other archiver", [](json& a) { a["$archiver"] = "NSKeyedArchiver"; }},
        {"root not an object", [](json& a) { a["root"] = "Sala"; }},
        {"room as number", [](json& a) { a["root"]["room"] = 5; }},
        {"users as string", [](json& a) { a["root"]["users"] = "3"; }},
        {"users beyond 32 bits", [](json& a) { a["root"]["users"] = 1LL << 33; }},
        {"auth as number", [](json& a) { a["root"]["auth"] = 1; }},
        {"maxUsers as real", [](json& a) { a["root"]["maxUsers"] = 30.5; }},
        {"icon as bool", [](json& a) { a["root"]["icon"] = true; }},
        {"version as array", [](json& a) { a["root"]["version"] = json::array({2, 3}); }},
    };
    for (const Case& c : cases) {
        // Damage goes to a fresh copy, so faults do not add up from case to case.
        json damaged = good;
        c.damage(damaged);
        EXPECT_FALSE(DiscoveredHub::unarchive(bytes(damaged))) << c.what;
    }
    // "null" and "[1,2]" are valid JSON but not objects, while "{" breaks off early. Each must
    // give an empty result, and an exception would fail the test too.
    for (const char* garbage : {"", "{", "null", "[1,2]", "\xff\xfe"}) {
        std::string g(garbage);
        EXPECT_FALSE(DiscoveredHub::unarchive({g.begin(), g.end()})) << garbage;
    }
    // Unknown extra members are tolerated; a missing member leaves its property unset.
    json extra = good;
    extra["root"]["future"] = 1;
    extra["root"].erase("name");
    auto decoded = DiscoveredHub::unarchive(bytes(extra));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->name());
    EXPECT_EQ(decoded->room(), "Sala Nettuno");
}
