// The discovery service against simulated hubs on loopback addresses of their own.

#include "discovery/DiscoveryService.h"

#include "common/Keys.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <atomic>
#include <set>

using namespace tessura;
using nlohmann::json;
using test::HubSim;

namespace {

// A pass of about half a second instead of two; expiry keeps its ratio to the pass.
class DiscoveryServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _saved = timeouts();
        timeouts().discoverySleep = 0.2;
        timeouts().discoveryExpiry = 0.4;
        timeouts().discoveryQuiet = 0.1;
        timeouts().discoveryStopPoll = 0.02;
        _token = NotificationCenter::defaultCenter().addObserver(notes::DiscoveryService, nullptr,
                                                                 [this](const Notification&) { ++_notes; });
    }

    void TearDown() override
    {
        NotificationCenter::defaultCenter().removeObserver(_token);
        timeouts() = _saved;
    }

    static std::unique_ptr<HubSim> startHub(const std::string& address, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), "--discovery");
        auto hub = std::make_unique<HubSim>(address, args);
        EXPECT_TRUE(hub->start()) << hub->lastError();
        return hub;
    }

    static json probes(HubSim& hub, bool clear = false)
    {
        json reply = hub.command("discovery_probes", {{"clear", clear}});
        EXPECT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        return reply["probes"];
    }

    // Waits until the loop has probed the hub `passes` more times. It probes the address it was
    // given once a pass, so every pass before the last of them has ended (and reported) by then.
    static bool probedAgain(HubSim& hub, std::size_t passes)
    {
        const std::size_t before = probes(hub).size();
        return test::waitUntil([&] { return probes(hub).size() >= before + passes; }, 15000);
    }

    static bool hasHub(const DiscoveryService& service, const std::string& key)
    {
        return service.getDiscoveredHubs().count(key) > 0;
    }

    void saveDevices(const json& entries)
    {
        std::string folder = _home.dataHome() + "/Varnesk/Tessura";
        paths::makeDirs(folder);
        paths::writeFileAtomically(folder + "/devices.json", entries.dump());
    }

    json loadDevices()
    {
        std::string text;
        if (!paths::readFile(_home.dataHome() + "/Varnesk/Tessura/devices.json", text)) return json::array();
        return json::parse(text, nullptr, false);
    }

    test::TempHome _home;
    std::atomic<int> _notes{0};

private:
    Timeouts _saved;
    NotificationCenter::Token _token = 0;
};

std::string b64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

}  // namespace

TEST_F(DiscoveryServiceTest, HubAppearsFallsSilentAndExpiresWithNotifications)
{
    // Longer than a pass, so a hub that keeps answering keeps its record.
    timeouts().discoveryExpiry = 1.0;
    auto hub = startHub("127.0.0.110");
    hub->command("discovery_set", {{"fields", json::array({"ZVR.lab", "Sala Nettuno", "3", "1", "2.3.9.1", "4321",
                                                           "0", "yes", "1", "2", "hub-110", "12", "*"})}});
    DiscoveryService service;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.110", false);
    EXPECT_TRUE(service.isRunning());
    EXPECT_FALSE(service.isSearchingByIP());

    const std::string key = "ZVR.lab@127.0.0.110";
    ASSERT_TRUE(test::waitUntil([&] { return hasHub(service, key); }));
    DiscoveredHubPtr record = service.getDiscoveredHubs().at(key);
    EXPECT_EQ(record->room(), "Sala Nettuno");
    EXPECT_EQ(record->realm(), "ZVR.lab");
    EXPECT_EQ(record->ip(), "127.0.0.110");
    EXPECT_EQ(record->users(), 3);
    EXPECT_EQ(record->auth(), true);
    EXPECT_EQ(record->version(), "2.3.9.1");
    EXPECT_EQ(record->roomCode(), 4321);
    EXPECT_EQ(record->hdmi(), false);
    EXPECT_EQ(record->alwaysPasscode(), true);
    EXPECT_EQ(record->wifi(), true);
    EXPECT_EQ(record->icon(), 2);
    EXPECT_EQ(record->name(), "hub-110");
    EXPECT_EQ(record->maxUsers(), 12);
    ASSERT_TRUE(test::waitUntil([&] { return _notes > 0; }));

    // The probe on the wire: five bytes, to the hub's own address.
    json seen = probes(*hub);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0]["data_b64"], b64("QVALT"));
    EXPECT_EQ(seen[0]["to"], "127.0.0.110");

    // A changed reply updates the record in place.
    hub->command("discovery_set", {{"fields", {{"2", "5"}}}});
    ASSERT_TRUE(test::waitUntil([&] { return record->users() == 5; }));

    // The hub is remembered.
    ASSERT_TRUE(test::waitUntil([&] { return loadDevices().dump().find("127.0.0.110") != std::string::npos; }));

    hub->command("discovery_set", {{"silent", true}});
    int before = _notes;
    ASSERT_TRUE(test::waitUntil([&] { return !hasHub(service, key); }));
    EXPECT_TRUE(test::waitUntil([&] { return _notes > before; }));

    service.stop();
    EXPECT_TRUE(test::waitUntil([&] { return !service.isRunning(); }));
    EXPECT_TRUE(service.getDiscoveredHubs().empty());
}

TEST_F(DiscoveryServiceTest, RelayedHubsAreProbedInTheSamePassAndTheirRelaysIgnored)
{
    auto relaying = startHub("127.0.0.111");
    auto first = startHub("127.0.0.112");
    auto second = startHub("127.0.0.113");
    auto unreached = startHub("127.0.0.114");
    relaying->command("discovery_set", {{"relay", {"127.0.0.112", "127.0.0.113", "127.0.0.111"}}});
    // A relayed hub's own relays are never followed.
    first->command("discovery_set", {{"relay", {"127.0.0.114"}}, {"fields", {{"0", "ZVR7"}}}});

    DiscoveryService service;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.111", true);
    ASSERT_TRUE(test::waitUntil([&] {
        return hasHub(service, "ZVR@127.0.0.111") && hasHub(service, "ZVR7@127.0.0.112") &&
               hasHub(service, "ZVR@127.0.0.113");
    }));
    EXPECT_EQ(service.getDiscoveredHubs().at("ZVR@127.0.0.113")->room(), "Room 113");

    // The relayed hubs are first probed one sleep after the first configured probe, in the same
    // pass: before the relaying hub's second probe, which opens the next.
    ASSERT_TRUE(test::waitUntil([&] { return probes(*relaying).size() >= 2; }, 15000));
    json relayProbes = probes(*relaying);
    for (HubSim* relayed : {first.get(), second.get()}) {
        json relayedProbes = probes(*relayed);
        ASSERT_FALSE(relayedProbes.empty());
        const double firstRelayed = relayedProbes[0]["time"].get<double>();
        EXPECT_GE(firstRelayed - relayProbes[0]["time"].get<double>(), timeouts().discoverySleep * 0.9);
        EXPECT_LT(firstRelayed, relayProbes[1]["time"].get<double>()) << "probed in the next pass";
    }
    EXPECT_TRUE(probes(*unreached).empty());
    // A relayed hub is probed once a pass, so its probes count the passes.
    ASSERT_TRUE(test::waitUntil([&] { return probes(*second).size() >= 3; }));

    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isRunning(); }));
    // The relaying hub lists itself too; having answered the configured probe, it is not probed
    // again as a relayed hub.
    EXPECT_LE(probes(*relaying).size(), probes(*second).size() + 1);
    // Relayed hubs are remembered like any other.
    std::string saved = loadDevices().dump();
    EXPECT_NE(saved.find("127.0.0.112"), std::string::npos);
    EXPECT_NE(saved.find("127.0.0.113"), std::string::npos);
    EXPECT_TRUE(probes(*unreached).empty());
}

TEST_F(DiscoveryServiceTest, SavedHubsAreProbedOnlyWithTheExactRealmAndWhenTheConfiguredProbeMissedThem)
{
    // Records live long here, so an address found by the configured probe stays found.
    timeouts().discoveryExpiry = 100.0;
    auto configured = startHub("127.0.0.115");
    auto saved = startHub("127.0.0.116");
    auto otherRealm = startHub("127.0.0.117");
    saveDevices(json::array({
        {{"room", "Configured"}, {"ip", "127.0.0.115"}, {"realm", "ZVR"}, {"timestamp", 1.0}},
        {{"room", "Saved"}, {"ip", "127.0.0.116"}, {"realm", "ZVR"}, {"timestamp", 1.0}},
        {{"room", "Lab"}, {"ip", "127.0.0.117"}, {"realm", "ZVR.lab"}, {"timestamp", 1.0}},
    }));

    DiscoveryService service;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.115", false);
    // The saved hub is probed once a pass: its count is the number of passes.
    ASSERT_TRUE(test::waitUntil([&] { return probes(*saved).size() >= 5; }, 10000));
    ASSERT_TRUE(hasHub(service, "ZVR@127.0.0.116"));
    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isRunning(); }));

    size_t passes = probes(*saved).size();
    size_t configuredProbes = probes(*configured).size();
    EXPECT_TRUE(probes(*otherRealm).empty());
    // One configured probe a pass, plus at most one unicast probe in the first pass, before the
    // configured probe's reply was in.
    EXPECT_GE(configuredProbes, passes - 1);
    EXPECT_LE(configuredProbes, passes + 2);
}

TEST_F(DiscoveryServiceTest, ARememberedHubThatFellSilentIsProbedByUnicastAgain)
{
    // Longer than a pass, so a hub that keeps answering keeps its record.
    timeouts().discoveryExpiry = 1.0;
    auto fallen = startHub("127.0.0.124");
    auto counter = startHub("127.0.0.125");
    saveDevices(json::array({
        {{"room", "Fallen"}, {"ip", "127.0.0.124"}, {"realm", "ZVR"}, {"timestamp", 1.0}},
        {{"room", "Counter"}, {"ip", "127.0.0.125"}, {"realm", "ZVR"}, {"timestamp", 1.0}},
    }));

    DiscoveryService service;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.124", false);
    ASSERT_TRUE(test::waitUntil([&] { return hasHub(service, "ZVR@127.0.0.124"); }));
    fallen->command("discovery_set", {{"silent", true}});
    ASSERT_TRUE(test::waitUntil([&] { return !hasHub(service, "ZVR@127.0.0.124"); }));
    probes(*fallen, true);
    probes(*counter, true);
    // The other remembered hub is probed once a pass: its probes count the passes.
    ASSERT_TRUE(test::waitUntil([&] { return probes(*counter).size() >= 4; }));
    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isRunning(); }));

    // Its expiry took the address off the configured probe's list: each pass probes it twice,
    // by the configured probe and as a remembered hub.
    EXPECT_GE(probes(*fallen).size(), probes(*counter).size() + 2);
}

TEST_F(DiscoveryServiceTest, StopThenStartByAddressWaitsForThePassAndSkipsSavedHubs)
{
    auto searched = startHub("127.0.0.118");
    auto saved = startHub("127.0.0.119");
    saveDevices(json::array({{{"room", "Saved"}, {"ip", "127.0.0.119"}, {"realm", "ZVR"}, {"timestamp", 1.0}}}));

    DiscoveryService service;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.118", false);
    ASSERT_TRUE(test::waitUntil([&] { return hasHub(service, "ZVR@127.0.0.119"); }));

    std::atomic<bool> exited{false};
    auto token = NotificationCenter::defaultCenter().addObserver(notes::DiscoveryService, nullptr, [&](const Notification&) {
        if (!service.isRunning()) exited = true;
    });
    service.stop();
    service.startOnPort(DiscoveryService::kPort, "127.0.0.118");
    EXPECT_TRUE(exited) << "the start returned before the stopped loop ended";
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(service.isRunning());
    EXPECT_TRUE(service.isSearchingByIP());

    probes(*saved, true);
    probes(*searched, true);
    ASSERT_TRUE(test::waitUntil([&] { return probes(*searched).size() >= 3; }));
    EXPECT_TRUE(probes(*saved).empty());
    // The hub records the probe before its reply reaches us, and a pass as long as the expiry
    // drops the record at its start and makes it again from that reply: wait for the reply.
    EXPECT_TRUE(test::waitUntil([&] { return hasHub(service, "ZVR@127.0.0.118"); }));
    EXPECT_TRUE(test::waitUntil([&] { return !hasHub(service, "ZVR@127.0.0.119"); }));

    // A broadcast start while the loop runs changes only the flag.
    service.startOnPort(DiscoveryService::kPort);
    EXPECT_FALSE(service.isSearchingByIP());
    probes(*searched, true);
    EXPECT_TRUE(test::waitUntil([&] { return probes(*searched).size() >= 2; }));
}

TEST_F(DiscoveryServiceTest, BadDatagramsNeverStopTheLoop)
{
    timeouts().discoveryExpiry = 100.0;  // records stay while the passes are counted
    auto hub = startHub("127.0.0.120");
    auto silentAfterEmpty = startHub("127.0.0.121");
    // Two thousand relayed addresses: the first three hundred are served (silently) by one
    // simulated hub that records which of them are probed, the rest lead nowhere.
    auto relayed = startHub("127.0.120.1", {"--discovery-addresses", "127.0.120.1-127.0.120.250,127.0.121.1-127.0.121.50"});
    relayed->command("discovery_set", {{"silent", true}});
    std::vector<std::string> served;
    for (int i = 0; i < 300; ++i) served.push_back("127.0." + std::to_string(120 + i / 250) + "." + std::to_string(1 + i % 250));
    std::string manyRelays;
    for (const std::string& address : served) manyRelays += (manyRelays.empty() ? "" : "*") + address;
    for (int i = 0; i < 1700; ++i) manyRelays += "*127.200." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    std::string huge(65000, 'x');
    // An empty datagram first: the probe stops listening before the real reply.
    silentAfterEmpty->command("discovery_set", {{"before_b64", {b64("")}}});

    DiscoveryService service;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.121", true);
    ASSERT_TRUE(probedAgain(*silentAfterEmpty, 3)) << "the loop stalled";
    EXPECT_TRUE(service.getDiscoveredHubs().empty());
    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isRunning(); }));

    // Garbage before a good reply: the good reply still counts; a reply relaying two thousand
    // addresses has only the first kMaxRelayedPerPass of them probed, so the passes stay short.
    hub->command("discovery_set", {{"before_b64", {b64("\xff\xfe,\x80"), b64("ZVR"), b64(huge), b64(std::string("\0,\0", 3))}},
                                   {"relay", {manyRelays}}});
    service.startOnPort(DiscoveryService::kPort, "127.0.0.120", true);
    ASSERT_TRUE(test::waitUntil([&] { return hasHub(service, "ZVR@127.0.0.120"); }));
    EXPECT_FALSE(hasHub(service, "ZVR@" + std::string("127.0.0.121")));
    ASSERT_TRUE(probedAgain(*hub, 3)) << "the loop stalled";
    EXPECT_EQ(service.getDiscoveredHubs().count("ZVR@127.0.0.120"), 1u);
    EXPECT_LE(service.getDiscoveredHubs().size(), 2u);
    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isRunning(); }, 15000));

    std::set<std::string> probed;
    for (const json& probe : probes(*relayed)) probed.insert(probe["to"].get<std::string>());
    const size_t cap = DiscoveryService::kMaxRelayedPerPass;
    EXPECT_TRUE(probed.count(served.front()));
    EXPECT_TRUE(probed.count(served[cap - 1]));
    for (size_t i = cap; i < served.size(); ++i) EXPECT_FALSE(probed.count(served[i])) << served[i] << " was probed";
}

TEST_F(DiscoveryServiceTest, SearchingByAddressReportsEveryAnswerAndEveryFailedProbe)
{
    auto hub = startHub("127.0.0.122");
    DiscoveryService service;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.122");
    EXPECT_TRUE(service.isSearchingByIP());
    // An unchanged hub is news in every pass while one address is searched.
    ASSERT_TRUE(test::waitUntil([&] { return hasHub(service, "ZVR@127.0.0.122"); }));
    int seen = _notes;
    EXPECT_TRUE(test::waitUntil([&] { return _notes >= seen + 3; }));

    // A probe that cannot be sent reports too, so the list can show that nothing was found. An
    // address that is not dotted IPv4 (the search field also accepts IPv6) is never sent to: the
    // unset destination would reach this host itself.
    service.stop();
    service.startOnPort(DiscoveryService::kPort, "::1");
    seen = _notes;
    EXPECT_TRUE(test::waitUntil([&] { return _notes >= seen + 3; }));
    EXPECT_TRUE(service.getDiscoveredHubs().empty());
    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isRunning(); }));

    // Outside a search by address an unchanged hub is no news: once the pass that found it has
    // reported, nothing more is posted. (A start while the loop runs only clears the flag.)
    timeouts().discoveryExpiry = 100.0;
    seen = _notes;
    service.startOnPort(DiscoveryService::kPort, "127.0.0.122", true);
    service.startOnPort(DiscoveryService::kPort);
    EXPECT_FALSE(service.isSearchingByIP());
    ASSERT_TRUE(test::waitUntil([&] { return hasHub(service, "ZVR@127.0.0.122") && _notes > seen; }));
    seen = _notes;
    ASSERT_TRUE(probedAgain(*hub, 3)) << "the loop stalled";
    EXPECT_EQ(_notes, seen) << "an unchanged hub was reported again";
    service.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !service.isRunning(); }));

    // Broadcast discovery of an unchanged, silent network posts nothing.
    hub->command("discovery_set", {{"silent", true}});
    service.startOnPort(DiscoveryService::kPort, "127.0.0.122", true);
    seen = _notes;
    ASSERT_TRUE(probedAgain(*hub, 3)) << "the loop stalled";
    EXPECT_EQ(_notes, seen);
}
