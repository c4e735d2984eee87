// Broadcast discovery across a veth pair: the client in one network namespace, the hub in
// another, both made here and removed at the end, so the broadcast reaches nothing else.

#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <unistd.h>

using nlohmann::json;
using tessura::test::HubSim;

namespace {

// Addresses of the benchmarking range: they exist only on the veth pair below.
constexpr const char* kClientAddress = "198.18.77.1";
constexpr const char* kHubAddress = "198.18.77.2";

bool run(const QStringList& command, std::string* output = nullptr)
{
    QProcess process;
    process.start(command.front(), command.mid(1));
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output) *output = process.readAllStandardOutput().toStdString();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class TwoNamespaces {
public:
    TwoNamespaces()
    {
        QString pid = QString::number(::getpid());
        client = "tsr-dc-" + pid;
        hub = "tsr-dh-" + pid;
        QString clientLink = "tdc" + pid, hubLink = "tdh" + pid;
        if (!run({"ip", "netns", "add", client})) return;
        _made = true;
        ready = run({"ip", "netns", "add", hub}) &&
                run({"ip", "link", "add", clientLink, "type", "veth", "peer", "name", hubLink}) &&
                run({"ip", "link", "set", clientLink, "netns", client}) &&
                run({"ip", "link", "set", hubLink, "netns", hub}) &&
                run({"ip", "-n", client, "addr", "add", QString(kClientAddress) + "/24", "dev", clientLink}) &&
                run({"ip", "-n", hub, "addr", "add", QString(kHubAddress) + "/24", "dev", hubLink}) &&
                run({"ip", "-n", client, "link", "set", "lo", "up"}) && run({"ip", "-n", hub, "link", "set", "lo", "up"}) &&
                run({"ip", "-n", client, "link", "set", clientLink, "up"}) &&
                run({"ip", "-n", hub, "link", "set", hubLink, "up"}) &&
                // The limited broadcast needs a route; the veth is the only way out of this namespace.
                run({"ip", "-n", client, "route", "add", "default", "dev", clientLink});
    }
    ~TwoNamespaces()
    {
        // Deleting a namespace deletes the veth end inside it, and with it the pair.
        if (_made) run({"ip", "netns", "del", client});
        run({"ip", "netns", "del", hub});
    }

    QString client, hub;
    bool ready = false;

private:
    bool _made = false;
};

}  // namespace

TEST(BroadcastDiscovery, FindsAHubInAnotherNamespaceThroughTheLimitedBroadcast)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root (scripts/test runs the suite as root)";
    TwoNamespaces namespaces;
    if (!namespaces.ready) GTEST_SKIP() << "network namespaces and veth pairs are not permitted here";

    HubSim hub(kHubAddress, {"--discovery", "--discovery-any"});
    hub.setLauncher({"ip", "netns", "exec", namespaces.hub.toStdString()});
    ASSERT_TRUE(hub.start()) << hub.lastError();
    ASSERT_TRUE(hub.command("discovery_set", {{"fields", {{"1", "Aula Magna"}}}})["ok"].get<bool>());

    tessura::test::TempHome home;
    std::string output;
    ASSERT_TRUE(run({"ip", "netns", "exec", namespaces.client,
                     QString::fromStdString(tessura::test::binaryDir() + "/tests/discovery/discovery_probe"), "--seconds",
                     "1.5", "--sleep", "0.2"},
                    &output))
        << output;
    json found = json::parse(output, nullptr, false);
    ASSERT_TRUE(found.is_object()) << output;
    std::string key = std::string("ZVR@") + kHubAddress;
    ASSERT_TRUE(found.contains(key)) << output;
    EXPECT_EQ(found[key]["room"], "Aula Magna");
    EXPECT_EQ(found[key]["ip"], kHubAddress);

    json probes = hub.command("discovery_probes")["probes"];
    ASSERT_FALSE(probes.empty());
    EXPECT_EQ(probes[0]["to"], "255.255.255.255");
    EXPECT_EQ(probes[0]["source"], kClientAddress);
    hub.stop();
}
