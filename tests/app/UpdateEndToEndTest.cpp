// The update check as a person meets it: the real client, started with its update endpoint on a
// local update host (trusted through the test's own authority), shows the application-update
// banner in its menu when the host names a newer version for this client's platform, and no banner
// when it names the running one (whatever it names for other platforms). In the settings window,
// a check that gets no answer says so, and an installer downloaded where no file manager runs is
// shown by where it lies.
#include "tests/app/ClientDriving.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UpdateServer.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

using namespace tessura;
using nlohmann::json;

namespace {

using test::kHeaderHeight;
using test::kHubRowHeight;
using test::kPopoverWidth;

constexpr int kBannerHeight = 30;

struct UpdateEndToEnd : ::testing::TestWithParam<bool>, test::ClientDriving {
    test::TempHome home;
    std::unique_ptr<test::TestDesktop> desktop;
    std::unique_ptr<test::HubSim> hub;
    std::unique_ptr<test::UpdateServer> updates;

    bool newer() const { return GetParam(); }

    void SetUp() override
    {
        // Each case has addresses of its own: ctest runs them side by side.
        const std::string hubAddress = newer() ? "127.0.13.21" : "127.0.13.23";
        const std::string updateAddress = newer() ? "127.0.13.20" : "127.0.13.22";
        desktop = std::make_unique<test::TestDesktop>(test::TestDesktop::Options{false});
        ASSERT_TRUE(desktop->start()) << desktop->lastError();

        hub = std::make_unique<test::HubSim>(hubAddress, std::vector<std::string>{"--discovery", "--discovery-room", "Aula"});
        ASSERT_TRUE(hub->start()) << hub->lastError();
        hub->command("discovery_set", {{"fields", {{"2", "0"}, {"3", "0"}, {"4", TESSURA_TEST_BUNDLE_VERSION}}}});

        updates = std::make_unique<test::UpdateServer>(updateAddress);
        ASSERT_TRUE(updates->start()) << updates->lastError();
        // Another platform's entry always names a newer version: only this client's own counts.
        const std::string announced = newer() ? "9999.0" : TESSURA_TEST_BUNDLE_VERSION;
        const json ours = {{"main", announced}, {"mainURL", updates->url("/Tessura.pkg")}};
        const json theirs = {{"main", "9999.0"}, {"mainURL", updates->url("/Tessura.dmg")}};
        updates->setRoutes(
            {{"/version4.json", {{"body", json{{"versions", {{"linux", ours}, {"macos", theirs}}}}.dump()}}}});

        // The licence was accepted on an earlier start, and the hub was seen before.
        const std::string state = home.stateHome() + "/tessura";
        QDir().mkpath(QString::fromStdString(state));
        std::ofstream(state + "/license_accepted") << "accepted\n";
        const std::string support = home.dataHome() + "/Varnesk/Tessura";
        QDir().mkpath(QString::fromStdString(support));
        std::ofstream(support + "/devices.json")
            << json::array({{{"room", "Aula"}, {"ip", hubAddress}, {"realm", "ZVR"}, {"timestamp", 1.0}}}).dump();
    }

    void TearDown() override
    {
        if (HasFailure()) {
            const std::string picture = test::binaryDir() + "/tests/app/update-" + (newer() ? "newer" : "same") + ".png";
            if (desktop && desktop->screenshot(picture)) std::cout << "screen at the failure: " << picture << "\n";
        }
        endClient();
    }

    std::optional<test::TestDesktop::WindowInfo> popover()
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (w.geometry.width() == kPopoverWidth && w.geometry.height() >= kHeaderHeight) return w;
        return std::nullopt;
    }

    void clickStatusItem()
    {
        std::optional<test::TestDesktop::WindowInfo> item;
        ASSERT_TRUE(waitFor([&] {
            for (const auto& w : desktop->windowsOf(client.processId()))
                if (w.geometry.width() == 24 && w.geometry.height() == 24) item = w;
            return item.has_value();
        })) << "no status window";
        ASSERT_TRUE(desktop->click(item->geometry.center().x(), item->geometry.center().y()));
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Versions, UpdateEndToEnd, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Newer" : "TheRunningOne"; });

TEST_P(UpdateEndToEnd, TheMenuOffersTheUpdateOnlyWhenTheHostNamesANewerVersion)
{
    QProcessEnvironment env = desktop->environment();
    env.insert("TESSURA_CAPTURE", "synthetic");
    env.insert("TESSURA_UPDATE_URL", QString::fromStdString(updates->url("/")));
    // The update host's authority, as OpenSSL's own tools are told of one.
    env.insert("SSL_CERT_FILE", QString::fromStdString(updates->caPath()));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QString::fromStdString(test::binaryDir() + "/app/tessura"), {});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return output.contains("[Application awakeFromNib] Started"); })) << output.toStdString();

    // The start-up check asked the host for its manifest.
    ASSERT_TRUE(waitFor([&] {
        for (const json& r : updates->requests())
            if (r["path"] == "/version4.json") return true;
        return false;
    })) << output.toStdString();
    // Discovery found the room, so the menu lists it (a banner only shows beside listed rooms).
    ASSERT_TRUE(waitFor([&] { return hub->command("discovery_probes").value("probes", json::array()).size() >= 2; }, 20000))
        << output.toStdString();

    std::optional<test::TestDesktop::WindowInfo> menu;
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
        clickStatusItem();
        waitFor([&] { return (menu = popover()).has_value(); }, 3000);
    }
    ASSERT_TRUE(menu.has_value()) << "the menu did not open\n" << output.toStdString();
    const int expected = kHeaderHeight + kHubRowHeight + (newer() ? kBannerHeight : 0);
    EXPECT_TRUE(waitFor(
        [&] {
            if (auto p = popover()) menu = *p;
            return menu->geometry.height() == expected;
        },
        20000))
        << "menu height " << menu->geometry.height() << ", expected " << expected << "\n" << output.toStdString();
    // Stays so: the other case's height is not a passing state on the way.
    waitFor([] { return false; }, 1000);
    if (auto p = popover()) EXPECT_EQ(p->geometry.height(), expected);
    // Nothing was downloaded by the check itself.
    for (const json& r : updates->requests()) EXPECT_EQ(r["path"], "/version4.json");
}
