/*
 * Checks how the machine's own address is found and how typed addresses are judged. The table and
 * the choice of address are tested on hand-made interface lists, so their rules do not depend on
 * the host. One test asks the running system instead, and needs a loopback interface named lo.
 */
#include "discovery/NetworkHelper.h"

#include <gtest/gtest.h>

using namespace tessura;

TEST(NetworkHelper, AddressTableKeepsUpInterfacesAndTheLastAddressOfEach)
{
    std::vector<InterfaceAddress> entries = {
        {"lo", true, true, false, "127.0.0.1"},
        {"eth0", true, false, false, "192.0.2.10"},
        {"eth0", true, false, false, "192.0.2.11"},
        {"eth0", true, false, true, "fe80::1"},
        {"wlan0", false, false, false, "198.51.100.7"},
    };
    auto table = NetworkHelper::addressTable(entries);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, (NetworkHelper::AddressTable{
                          {"lo/ipv4", "127.0.0.1"}, {"eth0/ipv4", "192.0.2.11"}, {"eth0/ipv6", "fe80::1"}}));
    // With no interface up the result is no value at all, not an empty table.
    EXPECT_FALSE(NetworkHelper::addressTable({{"wlan0", false, false, false, "198.51.100.7"}}));
    EXPECT_FALSE(NetworkHelper::addressTable({}));
}

TEST(NetworkHelper, ChoosesTheRouteSourceElseTheFirstUpNonLoopbackIPv4)
{
    InterfaceAddress lo{"lo", true, true, false, "127.0.0.1"};
    InterfaceAddress down{"eth0", false, false, false, "192.0.2.10"};
    InterfaceAddress v6{"eth1", true, false, true, "2001:db8::5"};
    InterfaceAddress eth1{"eth1", true, false, false, "192.0.2.20"};
    InterfaceAddress eth2{"eth2", true, false, false, "192.0.2.30"};
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> entries;
        std::optional<std::string> route;
        std::string chosen;
    } cases[] = {
        {"route source wins", {lo, eth1}, "10.9.8.7", "10.9.8.7"},
        {"first up non-loopback IPv4", {lo, down, v6, eth1, eth2}, std::nullopt, "192.0.2.20"},
        {"loopback only", {lo}, std::nullopt, "0.0.0.0"},
        {"down interfaces never count", {down}, std::nullopt, "0.0.0.0"},
        {"nothing", {}, std::nullopt, "0.0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkHelper::chooseAddress(c.entries, c.route), c.chosen) << c.what;
}

TEST(NetworkHelper, TheHubReachesUsOnTheRouteSource)
{
    // In the test namespace only the loopback exists: towards a hub on 127.0.0.N the kernel picks
    // a loopback source, and the table is the loopback alone.
    auto source = NetworkHelper::sourceAddressTowards("127.0.0.123");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->rfind("127.", 0), 0u);
    EXPECT_EQ(NetworkHelper::getIPAddress(true, "127.0.0.123"), *source);
    EXPECT_FALSE(NetworkHelper::sourceAddressTowards("not an address"));
    auto table = NetworkHelper::getIPAddresses();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->at("lo/ipv4"), "127.0.0.1");
}

TEST(NetworkHelper, ValidAddressesAreDottedIPv4OrIPv6)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"192.168.1.20", true}, {"127.0.0.1", true},   {"255.255.255.255", true}, {"::1", true},
                 {"fe80::1", true},      {"2001:db8::", true},   {"256.1.1.1", false},      {"1.2.3", false},
                 {"1.2.3.4.5", false},   {"hub.local", false},   {"", false},               {"1.2.3.4 ", false},
                 {"127.1", false},       {"::g", false},         {"0x7f.0.0.1", false}};
    // The whole text must match, so a trailing blank fails. IPv4 needs four decimal parts: the
    // short form "127.1" and the hexadecimal "0x7f.0.0.1" are refused.
    for (const auto& c : cases) EXPECT_EQ(NetworkHelper::isValidIpAddress(c.text), c.valid) << c.text;
}
