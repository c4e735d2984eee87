// The update check as a person meets it: the real client, started with its update endpoint on a
// local update host (trusted through the test's own authority), shows the application-update
// banner in its menu when the host names a newer version for this client's platform, and no banner
// when it names the running one (whatever it names for other platforms). In the settings window,
// a check that gets no answer says so, and an installer downloaded where no file manager runs is
// shown by where it lies.
#include "tests/app/ClientDriving.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UpdateServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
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
    test::followTestProgram(client);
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
    if (auto p = popover()) {
        EXPECT_EQ(p->geometry.height(), expected);
    }
    // Nothing was downloaded by the check itself.
    for (const json& r : updates->requests()) EXPECT_EQ(r["path"], "/version4.json");
}

namespace {

using test::kDotsX;

// The settings window's general tab as laid out: its left edge, and the update section's row
// (the label, or the button in its place), in the window's coordinates.
constexpr int kSectionLeft = 171;
constexpr int kUpdateRowTop = 208;
constexpr int kUpdateRowBottom = 234;

// The settings window's update section, in the real client on a desktop of the test's own, whose
// private bus has no file manager on it.
struct UpdateSectionEndToEnd : ::testing::Test, test::ClientDriving {
    test::TempHome home;
    std::unique_ptr<test::TestDesktop> desktop;
    std::unique_ptr<test::UpdateServer> updates;

    void SetUp() override
    {
        desktop = std::make_unique<test::TestDesktop>(test::TestDesktop::Options{false});
        ASSERT_TRUE(desktop->start()) << desktop->lastError();
        const std::string state = home.stateHome() + "/tessura";
        QDir().mkpath(QString::fromStdString(state));
        std::ofstream(state + "/license_accepted") << "accepted\n";
        // The save panel starts in Downloads.
        QDir().mkpath(QString::fromStdString(home.path() + "/Downloads"));
    }

    void TearDown() override
    {
        if (HasFailure()) picture("update-section-failure");
        endClient();
    }

    // A picture of the screen for the record (and for a person to look at); its path.
    std::string picture(const std::string& name)
    {
        const std::string path = test::binaryDir() + "/tests/app/" + name + ".png";
        if (desktop && desktop->screenshot(path)) std::cout << "screen: " << path << "\n";
        return path;
    }

    // The right end of the text (dark pixels) in a band of the window's rows, in the window's
    // coordinates; -1 when the band holds none.
    int textEnd(const test::TestDesktop::WindowInfo& window, int top, int bottom)
    {
        // The pointer is dark too: it goes to a corner first.
        desktop->moveTo(0, 0);
        QImage screen;
        const std::string path = test::binaryDir() + "/tests/app/update-section-probe.png";
        if (!desktop->screenshot(path) || !screen.load(QString::fromStdString(path))) return -1;
        int end = -1;
        for (int y = window.geometry.y() + top; y <= window.geometry.y() + bottom; ++y)
            for (int x = window.geometry.x(); x < window.geometry.right() && x < screen.width(); ++x)
                if (qGray(screen.pixel(x, y)) < 128) end = std::max(end, x - window.geometry.x());
        return end;
    }

    void startClient(const std::string& endpoint, const std::string& authority)
    {
        QProcessEnvironment env = desktop->environment();
        env.insert("TESSURA_CAPTURE", "synthetic");
        env.insert("TESSURA_UPDATE_URL", QString::fromStdString(endpoint));
        if (!authority.empty()) env.insert("SSL_CERT_FILE", QString::fromStdString(authority));
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        test::followTestProgram(client);
        client.start(QString::fromStdString(test::binaryDir() + "/app/tessura"), {});
        ASSERT_TRUE(client.waitForStarted());
        ASSERT_TRUE(waitForLine("[Application awakeFromNib] Started")) << output.toStdString();
    }

    std::optional<test::TestDesktop::WindowInfo> windowWhere(const std::function<bool(const test::TestDesktop::WindowInfo&)>& match)
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (match(w)) return w;
        return std::nullopt;
    }

    bool clickIn(const test::TestDesktop::WindowInfo& window, int x, int y)
    {
        if (!desktop->moveTo(window.geometry.x() + x, window.geometry.y() + y)) return false;
        pause(300);
        return desktop->click(window.geometry.x() + x, window.geometry.y() + y);
    }

    // The status window, the popover, the three dots, "Settings" (outside a session the submenu
    // holds settings and quit).
    test::TestDesktop::WindowInfo openSettings()
    {
        std::optional<test::TestDesktop::WindowInfo> item, popover, submenu, settings;
        [&] {
            ASSERT_TRUE(waitFor([&] {
                return (item = windowWhere([](const auto& w) { return w.geometry.width() == 24 && w.geometry.height() == 24; })).has_value();
            })) << "no status window";
            ASSERT_TRUE(desktop->click(item->geometry.center().x(), item->geometry.center().y()));
            ASSERT_TRUE(waitFor([&] {
                return (popover = windowWhere([](const auto& w) {
                            return w.geometry.width() == kPopoverWidth && w.geometry.height() >= kHeaderHeight;
                        })).has_value();
            })) << "no popover";
            pause(500);
            ASSERT_TRUE(clickIn(*popover, kDotsX, kHeaderHeight / 2));
            ASSERT_TRUE(waitFor([&] {
                return (submenu = windowWhere([](const auto& w) {
                            return w.geometry.width() != kPopoverWidth && w.geometry.height() == test::submenuHeight(2);
                        })).has_value();
            })) << "no submenu";
            ASSERT_TRUE(clickIn(*submenu, submenu->geometry.width() / 2, test::submenuRowMiddle(0)));
            ASSERT_TRUE(waitFor([&] {
                return (settings = windowWhere([](const auto& w) { return w.name.startsWith("Settings"); })).has_value();
            })) << "no settings window\n" << output.toStdString();
        }();
        return settings.value_or(test::TestDesktop::WindowInfo{});
    }
};

}  // namespace

TEST_F(UpdateSectionEndToEnd, WithNoUpdateHostTheSectionSaysTheCheckFailed)
{
    // Nothing listens there: every check fails at once.
    startClient("https://127.0.13.24:9/", "");
    const test::TestDesktop::WindowInfo settings = openSettings();
    ASSERT_TRUE(waitForLine("[SettingsViewController checkForUpdates] The update check failed"))
        << output.toStdString();
    EXPECT_TRUE(output.contains("Error getting version file, HTTP status code 0"));
    // What the section shows: the failure's sentence, which runs well past where "Tessura is up
    // to date." would end (at about 140 of the section's 460 pixels).
    int end = -1;
    EXPECT_TRUE(waitFor([&] { return (end = textEnd(settings, kUpdateRowTop, kUpdateRowBottom)) > kSectionLeft + 220; }))
        << "the update row's text ends at " << end;
    picture("update-section-check-failed");
}

TEST_F(UpdateSectionEndToEnd, WithoutAFileManagerTheLabelSaysWhereTheInstallerIs)
{

    updates = std::make_unique<test::UpdateServer>("127.0.13.25");
    ASSERT_TRUE(updates->start()) << updates->lastError();
    const json ours = {{"main", "9999.0"}, {"mainURL", updates->url("/Tessura-9999.0.pkg")}};
    updates->setRoutes({{"/version4.json", {{"body", json{{"versions", {{"linux", ours}}}}.dump()}}},
                        {"/Tessura-9999.0.pkg", {{"size", 100400}, {"body_seed", 9}}}});
    startClient(updates->url("/"), updates->caPath());
    const test::TestDesktop::WindowInfo settings = openSettings();
    // The start-up check and the window's own.
    ASSERT_TRUE(waitFor([&] { return updates->answered().size() >= 2; })) << output.toStdString();
    // The button stands in the row once the answer is shown: its grey, where an empty label is white.
    const QPoint buttonEdge(settings.geometry.x() + kSectionLeft + 10, settings.geometry.y() + kUpdateRowTop + 2);
    ASSERT_TRUE(waitFor([&] {
        QImage screen;
        const std::string path = picture("update-section-offer");
        return screen.load(QString::fromStdString(path)) && qGray(screen.pixel(buttonEdge)) < 240;
    })) << "no update button";

    ASSERT_TRUE(clickIn(settings, kSectionLeft + 60, (kUpdateRowTop + kUpdateRowBottom) / 2));
    std::optional<test::TestDesktop::WindowInfo> panel;
    ASSERT_TRUE(waitFor([&] {
        return (panel = windowWhere([&](const auto& w) { return w.id != settings.id && w.geometry.width() > 200; })).has_value();
    })) << "no save panel";
    picture("update-section-save-panel");
    // The suggested name in Downloads, as offered.
    ASSERT_TRUE(desktop->key("Return"));

    const std::string saved = home.path() + "/Downloads/Tessura-9999.0.pkg";
    ASSERT_TRUE(waitForLine(QByteArray::fromStdString("[SettingsViewController downloadComplete] The installer is at " + saved), 30000))
        << output.toStdString();
    ASSERT_TRUE(waitForLine("[SettingsViewController downloadComplete] No file manager shows the installer"))
        << output.toStdString();
    QFile file(QString::fromStdString(saved));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), test::UpdateServer::generatedBody(100400, 9));
    // The label names the place: a path this long takes a second line, where a claim that a file
    // manager shows it would take one.
    int end = -1;
    EXPECT_TRUE(waitFor([&] { return (end = textEnd(settings, kUpdateRowBottom - 4, kUpdateRowBottom + 6)) > kSectionLeft; }))
        << "nothing on the label's second line (" << end << ")";
    picture("update-section-installer-place");
}
