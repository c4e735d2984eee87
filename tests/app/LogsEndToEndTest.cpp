// The settings window's logs row as a person uses it: the real client on a desktop of the test's
// own, the settings opened from the three dots, the logs row clicked; the folder that appears
// holds the simulated hub's archive, the session log of that hub and the crash report.
#include "tests/app/ClientDriving.h"
#include "tests/support/HelperLifetime.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>

using namespace tessura;
using nlohmann::json;

namespace {

using test::kDotsX;
using test::kHeaderHeight;
using test::kPopoverWidth;
using test::kSidebarRowHeight;

// Outside a session the room and camera rows are hidden: general, presentation, plug-ins,
// accessibility, support, logs.
constexpr int kLogsRow = 5;

const char* const kSessionLog = "session_2026_12_01_10_00_00.log";
// Written beside the session log but expected to stay out of the collection: its first line names
// another address than the hub's.
const char* const kOtherHubsLog = "session_2026_11_30_10_00_00.log";
const char* const kCrashReport = "Tessura_2026-12-01-100500_4242.crash";

// The hub's address ties the pieces together: the simulated hub runs there, devices.json lists it
// and the newest session log names it. SetUp prepares all of this before the test body starts the
// client.
struct LogsEndToEnd : ::testing::Test, test::ClientDriving {
    test::TempHome home;
    std::unique_ptr<test::TestDesktop> desktop;
    std::unique_ptr<test::HubSim> hub;
    const std::string address = "127.0.14.11";
    // Built from home.path(), so home has to stay declared above it: members are initialised in
    // the order of their declaration.
    std::string logFolder = home.path() + "/Tessura_log";
    // Compared byte for byte with the collected copy, so it need not be an archive that opens. The
    // space after \x06 also ends the escape, which would otherwise take in a hex digit that
    // followed.
    const std::string archive = "PK\x05\x06 the hub's own log archive";

    void SetUp() override
    {
        desktop = std::make_unique<test::TestDesktop>(test::TestDesktop::Options{false});
        ASSERT_TRUE(desktop->start()) << desktop->lastError();
        hub = std::make_unique<test::HubSim>(address, std::vector<std::string>{"--discovery", "--router", "--discovery-room", "Aula"});
        ASSERT_TRUE(hub->start()) << hub->lastError();
        ASSERT_TRUE(hub->trustCertificate("ca"));
        hub->command("set_admission", {{"auth", false}, {"room_code", 0}, {"users", 1}});
        // The archive is announced a second after the ask, so the collection is still running at
        // the second press.
        hub->command("set_logs", {{"available", true}, {"name", "hub-logs_5.zip"}, {"content", {{"$text", archive}}},
                                  {"ready_delay", 1.0}});

        const std::string state = home.stateHome() + "/tessura";
        QDir().mkpath(QString::fromStdString(state));
        std::ofstream(state + "/license_accepted") << "accepted\n";
        std::ofstream(state + "/" + kCrashReport) << "Signal: SIGSEGV (11)\n";
        const std::string support = home.dataHome() + "/Varnesk/Tessura";
        QDir().mkpath(QString::fromStdString(support));
        // The braces nest to an array holding one object: [{"room":"Aula","ip":...}].
        std::ofstream(support + "/devices.json")
            << json::array({{{"room", "Aula"}, {"ip", address}, {"realm", "ZVR"}, {"timestamp", 1.0}}}).dump();
        // The last session was with this hub, the one before with another.
        QDir().mkpath(QString::fromStdString(logFolder));
        std::ofstream(logFolder + "/" + kSessionLog) << "Hub ip: " << address << "\nthe last session\n";
        std::ofstream(logFolder + "/" + kOtherHubsLog) << "Hub ip: 127.0.14.12\nan older session\n";
    }

    // Runs even when an assertion ended SetUp or the test early. The window list and the picture
    // come before endClient, because the client's windows go when it is killed.
    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& w : desktop->windowsOf(client.processId()))
                std::cout << "window \"" << w.name.toStdString() << "\" " << w.geometry.x() << "," << w.geometry.y() << " "
                          << w.geometry.width() << "x" << w.geometry.height() << "\n";
            const std::string picture = test::binaryDir() + "/tests/app/logs.png";
            if (desktop && desktop->screenshot(picture)) std::cout << "screen at the failure: " << picture << "\n";
        }
        // Left to ClientDriving's destructor, this would come too late: a base is destroyed after
        // the members here, so home, desktop and hub would go while the client still ran. The
        // destructor's second call then finds the process ended and returns.
        endClient();
    }

    // Takes x and y from the window's top left corner, using the geometry in the given snapshot: a
    // window that moved since it was looked up would be missed.
    bool clickIn(const test::TestDesktop::WindowInfo& window, int x, int y)
    {
        if (!desktop->moveTo(window.geometry.x() + x, window.geometry.y() + y)) return false;
        // A condition that stays false makes this a plain pause, during which the client's output
        // is still gathered.
        waitFor([] { return false; }, 300);
        return desktop->click(window.geometry.x() + x, window.geometry.y() + y);
    }

    // Asks the desktop afresh on each call, so it can be polled inside waitFor; the first match in
    // the desktop's order wins.
    std::optional<test::TestDesktop::WindowInfo> windowWhere(const std::function<bool(const test::TestDesktop::WindowInfo&)>& match)
    {
        for (const auto& w : desktop->windowsOf(client.processId()))
            if (match(w)) return w;
        return std::nullopt;
    }

    // Counts folders, so the session logs lying in the same place do not disturb it.
    QStringList collectionFolders() const
    {
        return QDir(QString::fromStdString(logFolder)).entryList({"Logs_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST_F(LogsEndToEnd, TheLogsRowGathersTheHubsArchiveTheSessionLogAndTheCrashReport)
{
    QProcessEnvironment env = desktop->environment();
    env.insert("TESSURA_CAPTURE", "synthetic");
    client.setProcessEnvironment(env);
    // pump reads standard output; merging the channels lets the waits below also find lines
    // printed to standard error.
    client.setProcessChannelMode(QProcess::MergedChannels);
    test::followTestProgram(client);
    client.start(QString::fromStdString(test::binaryDir() + "/app/tessura"), {});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return output.contains("[Application awakeFromNib] Started"); })) << output.toStdString();
    // Discovery knows the hub: it chooses whose archive to fetch when no session runs.
    ASSERT_TRUE(waitFor([&] { return hub->command("discovery_probes").value("probes", json::array()).size() >= 2; }, 20000));

    // The status window, the popover, the three dots, "Settings".
    std::optional<test::TestDesktop::WindowInfo> item;
    // The assignment inside the condition keeps the window that ended the wait, for the click that
    // follows.
    ASSERT_TRUE(waitFor([&] {
        return (item = windowWhere([](const auto& w) { return w.geometry.width() == 24 && w.geometry.height() == 24; })).has_value();
    }));
    ASSERT_TRUE(desktop->click(item->geometry.center().x(), item->geometry.center().y()));
    std::optional<test::TestDesktop::WindowInfo> popover;
    ASSERT_TRUE(waitFor([&] {
        return (popover = windowWhere([](const auto& w) { return w.geometry.width() == kPopoverWidth && w.geometry.height() >= kHeaderHeight; })).has_value();
    }));
    waitFor([] { return false; }, 500);
    ASSERT_TRUE(clickIn(*popover, kDotsX, kHeaderHeight / 2));
    std::optional<test::TestDesktop::WindowInfo> submenu;
    ASSERT_TRUE(waitFor([&] {
        // Two rows make the submenu 2 * 30 + 2 * 1 = 62 high; the width test keeps a popover of
        // that height from matching.
        return (submenu = windowWhere([](const auto& w) {
                    return w.geometry.width() != kPopoverWidth && w.geometry.height() == test::submenuHeight(2);
                })).has_value();
    }));
    // Row 0 is hit at 1 + 0 * 30 + 15 = 16 below the submenu's top.
    ASSERT_TRUE(clickIn(*submenu, submenu->geometry.width() / 2, test::submenuRowMiddle(0)));
    std::optional<test::TestDesktop::WindowInfo> settings;
    ASSERT_TRUE(waitFor([&] { return (settings = windowWhere([](const auto& w) { return w.name.startsWith("Settings"); })).has_value(); }))
        << output.toStdString();
    waitFor([] { return false; }, 500);

    // The logs row, pressed twice in quick succession: one collection.
    std::set<QString> before;
    for (const auto& w : desktop->windowsOf(client.processId())) before.insert(w.id);
    // The row's middle is 5 * 30 + 15 = 165 below the window's top.
    ASSERT_TRUE(clickIn(*settings, 40, kLogsRow * kSidebarRowHeight + kSidebarRowHeight / 2));
    // Clicks directly, without clickIn's 300 ms pause, to land within the second that the hub
    // holds the archive back. Later than that, the press would no longer meet a running
    // collection.
    ASSERT_TRUE(desktop->click(settings->geometry.x() + 40, settings->geometry.y() + kLogsRow * kSidebarRowHeight + kSidebarRowHeight / 2));
    ASSERT_TRUE(waitFor([&] { return output.contains("[SettingsViewController logsAction] Collected"); }, 20000))
        << output.toStdString() << hub->logTail();
    // Leaves time for a wrongly started second collection to show up as another folder before they
    // are counted.
    waitFor([] { return false; }, 1000);

    const QStringList folders = collectionFolders();
    ASSERT_EQ(folders.size(), 1) << folders.join(",").toStdString();
    // front() relies on the assertion above, which ends the test unless there is exactly one
    // folder.
    const QDir folder(QString::fromStdString(logFolder) + "/" + folders.front());
    // Sorting by name is case-sensitive, so the capital T comes before l and s. The hub's
    // "hub-logs_5.zip" is expected under the name "logs_5.zip".
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              (QStringList{kCrashReport, "logs_5.zip", kSessionLog}));
    QFile copy(folder.filePath("logs_5.zip"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll().toStdString(), archive);
    // Seen from the hub, the two presses must amount to one download and, below, one request to
    // collect.
    EXPECT_EQ(hub->command("logs_downloads")["downloads"], json::array({"hub-logs_5.zip"}));
    EXPECT_EQ(hub->command("wamp_received", {{"procedure", "zvrnet.message.collect_logs"}})["messages"].size(), 1u);

    // No file manager runs on this desktop: a message tells where the folder is.
    const std::string where = logFolder + "/" + folders.front().toStdString();
    // Searches everything printed so far, so a message that came during the pauses above counts
    // too. The path must match the client's text exactly.
    EXPECT_TRUE(waitForLine(
        QByteArray::fromStdString("[SettingsViewController logsAction] No file manager shows the logs: they are in " + where)))
        << output.toStdString();
    std::optional<test::TestDesktop::WindowInfo> notice;
    EXPECT_TRUE(waitFor([&] {
        return (notice = windowWhere([&](const auto& w) { return !before.count(w.id) && w.geometry.width() > 100; })).has_value();
    })) << "no message";
    const std::string picture = test::binaryDir() + "/tests/app/logs-folder-notice.png";
    // Taken on success as well; a failed screenshot does not fail the test.
    if (desktop->screenshot(picture)) std::cout << "screen: " << picture << "\n";
}

}  // namespace
