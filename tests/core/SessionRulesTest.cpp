/*
 * Checks how a version string becomes one comparable number and which discovered hubs are offered
 * to the user. The hub test builds hubs from a room code and a user count, then compares the
 * filtered map as one string of keys.
 */
#include "core/SessionRules.h"

#include <gtest/gtest.h>

using namespace tessura;

TEST(SessionRules, VersionValueIsMajorTimesThousandPlusMinor)
{
    struct Case {
        const char* version;
        int value;
    };
    // "10.12" gives 10 * 1000 + 12 = 10012. 99999999 * 1000 would not fit a 32-bit int; the
    // expected 1 means such a major counts as 0.
    for (const Case& c : std::vector<Case>{{"2.3.0.0", 2003}, {"2.3.9.1", 2003}, {"2.4.0.0", 2004}, {"1.9.0.0", 1009},
                                           {"10.12", 10012}, {"3", 3000}, {"", 0}, {"x.y", 0}, {"2.beta", 2000},
                                           {"2.3b", 2003}, {"99999999.1", 1}}) {
        EXPECT_EQ(versionValue(c.version), c.value) << c.version;
    }
}

TEST(SessionRules, ReservedRoomAndTheHubsOffered)
{
    auto hub = [](int roomCode, int users) {
        auto h = std::make_shared<DiscoveredHub>();
        h->setRoomCode(roomCode);
        h->setUsers(users);
        return h;
    };
    std::map<std::string, DiscoveredHubPtr> hubs = {
        {"open-empty", hub(0, 0)}, {"open-busy", hub(0, 3)},   {"locked-empty", hub(77, 0)},
        {"locked-busy", hub(77, 2)}, {"reserved", hub(1234, 0)},
    };
    auto keys = [](const std::map<std::string, DiscoveredHubPtr>& m) {
        std::string out;
        for (const auto& [k, v] : m) out += k + " ";
        return out;
    };
    // std::map iterates in key order, hence the alphabetical strings. A coded hub without users is
    // left out unless its code equals the reserved one, leading zeros ignored, and the flag is
    // true.
    EXPECT_EQ(keys(filterHubs(hubs, false, "00001234")), "locked-busy open-busy open-empty ");
    EXPECT_EQ(keys(filterHubs(hubs, true, "00001234")), "locked-busy open-busy open-empty reserved ");
    EXPECT_TRUE(isReservedRoom(*hubs["reserved"], true, "00001234"));
    EXPECT_FALSE(isReservedRoom(*hubs["reserved"], false, "00001234"));
    EXPECT_FALSE(isReservedRoom(*hubs["locked-empty"], true, "00001234"));
}
