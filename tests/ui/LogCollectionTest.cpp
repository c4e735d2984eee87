// The diagnostic log collection: which files go into the folder, how the hub's archive is taken
// (and when it is refused), against the simulated hub on its own loopback address.
#include "ui/settings/LogCollection.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/resources/Resources.h"
#include "tests/support/HubSim.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessura;
using nlohmann::json;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

unsigned modeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string sessionLogName(int day)
{
    char name[64];
    std::snprintf(name, sizeof name, "session_2026_12_%02d_10_00_00.log", day);
    return name;
}

// ---- pieces with no state -------------------------------------------------------------------

TEST(LogArchiveSource, OnlyHttpsToTheHubItselfUnderASafeName)
{
    const std::string hub = "127.0.14.2";
    struct Case {
        const char* name;
        std::string url;
        std::string expectedUrl;   // "" when refused
        std::string expectedName;
    };
    const Case cases[] = {
        {"served archive", "https://[HUBIP]:8443/logs/hub-logs_2.zip", "https://127.0.14.2:8443/logs/hub-logs_2.zip",
         "logs_2.zip"},
        {"placeholder twice", "https://[HUBIP]/[HUBIP]/archive.tar", "https://127.0.14.2/127.0.14.2/archive.tar",
         "archive.tar"},
        {"control characters dropped", "https://[HUBIP]/a%0Ab%09.zip", "https://127.0.14.2/a%0Ab%09.zip", "ab.zip"},
        {"encoded separators dropped", "https://[HUBIP]/x%2F..%2Flogs_%2F..%5C3.zip",
         "https://127.0.14.2/x%2F..%2Flogs_%2F..%5C3.zip", "logs_..3.zip"},
        {"plain http", "http://[HUBIP]/logs_1.zip", "", ""},
        {"a local file", "file:///etc/passwd", "", ""},
        {"another host", "https://127.0.14.99:8443/logs/logs_1.zip", "", ""},
        {"the hub's address inside a name", "https://[HUBIP].example.test/logs_1.zip", "", ""},
        {"user information", "https://user:pw@[HUBIP]/logs_1.zip", "", ""},
        {"no name", "https://[HUBIP]:8443/logs/", "", ""},
        {"dot dot", "https://[HUBIP]/logs/%2E%2E", "", ""},
        {"leading dot", "https://[HUBIP]/logs/.bashrc", "", ""},
        {"separators only", "https://[HUBIP]/logs/%2F%5C", "", ""},
        {"not a URL", "no url at all", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::LogArchiveSource source = ui::logArchiveSource(c.url, hub);
        EXPECT_EQ(source.url, c.expectedUrl);
        if (!c.expectedUrl.empty()) EXPECT_EQ(source.fileName, c.expectedName);
        else EXPECT_FALSE(source.refusal.empty());
    }
}

TEST(SessionLogHubAddress, TheAddressBetweenBlanksOnTheHubsLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Hub ip: 127.0.14.2\n", "127.0.14.2"},
        {"[Application join] HUB IP: 10.1.2.3 more\n", "10.1.2.3"},
        {"Hub ip:127.0.14.2\n", ""},    // no blank before it
        {"Hub ip: 127.0.14.2", ""},     // the line must go on after it
        {"Hub ip: 127.0.14\n", ""},
        {"", ""},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(ui::parseHubIpFromLine(line), expected) << line;

    // In a file, the line that names the hub counts, wherever another thread's line put it; a
    // file without one, or that cannot be read, gives nothing.
    test::TempHome home;
    const std::string path = home.path() + "/session.log";
    const std::pair<std::string, std::string> files[] = {
        {"Hub ip: 127.0.14.2\nHub version: 1.0\n", "127.0.14.2"},
        {"[DiscoveryService] reply from 127.0.14.9 :6000 \nHub ip: 127.0.14.2\n", "127.0.14.2"},
        {"[GathryHubController] engine ready\nhub IP: 127.0.14.3\n", "127.0.14.3"},
        {"[DiscoveryService] reply from 127.0.14.9 :6000 \nno hub here\n", ""},
        {"", ""},
    };
    for (const auto& [content, expected] : files) {
        writeFile(path, content);
        EXPECT_EQ(ui::parseHubIpFromLogAtPath(path), expected) << content;
    }
    EXPECT_EQ(ui::parseHubIpFromLogAtPath(home.path() + "/missing.log"), "");
}

TEST(SessionLogChoice, FourNewestOfTheSameHubStoppingAtAnother)
{
    const std::vector<std::string> logs = {"f", "e", "d", "c", "b", "a"};  // newest first
    auto hubs = [](std::map<std::string, std::string> table) {
        return [table](const std::string& path) { return table.count(path) ? table.at(path) : std::string(); };
    };
    const std::map<std::string, std::string> allSame = {{"f", "H"}, {"e", "H"}, {"d", "H"}, {"c", "H"}, {"b", "H"}, {"a", "H"}};
    auto thirdOther = allSame;
    thirdOther["d"] = "X";
    auto thirdUnreadable = allSame;
    thirdUnreadable.erase("d");

    EXPECT_EQ(ui::chooseSessionLogs(logs, std::string("H"), hubs(allSame)), (std::vector<std::string>{"f", "e", "d", "c"}));
    EXPECT_EQ(ui::chooseSessionLogs(logs, std::string("H"), hubs(thirdOther)), (std::vector<std::string>{"f", "e"}));
    EXPECT_EQ(ui::chooseSessionLogs(logs, std::string("H"), hubs(thirdUnreadable)), (std::vector<std::string>{"f", "e"}));
    EXPECT_EQ(ui::chooseSessionLogs(logs, std::nullopt, hubs(thirdOther)), (std::vector<std::string>{"f", "e", "d", "c"}));
}

// ---- the collection ---------------------------------------------------------------------------

// A log folder and a crash folder of a temporary home, and a collector over them.
struct LogCollection : ::testing::Test {
    test::TempHome home;
    std::string logFolder = home.path() + "/Tessura_log";
    std::string crashFolder = home.stateHome() + "/tessura";
    Timeouts savedTimeouts = timeouts();

    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<std::string>>> collections;
    std::vector<std::string> revealed;
    bool fileManagerShows = true;
    std::vector<std::string> told;
    std::optional<std::string> selectedHub;
    std::vector<std::string> discovered;
    std::time_t clock = 1781604000;  // 2026-06-16 10:00:00 UTC
    std::int64_t maxArchiveBytes = std::int64_t(512) * 1024 * 1024;
    std::shared_ptr<ui::LogCollector> collector;

    void SetUp() override
    {
        ASSERT_EQ(::mkdir(logFolder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(crashFolder.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // A collection still waiting must end before the folders go.
        if (collector) test::waitUntil([&] { return !collector->isCollecting(); }, 15000);
        timeouts() = savedTimeouts;
    }

    void makeCollector()
    {
        ui::LogCollectorEnvironment environment;
        environment.logFolder = logFolder;
        environment.crashFolder = crashFolder;
        environment.selectedHubIp = [this] { return selectedHub; };
        environment.discoveredHubIps = [this] { return discovered; };
        environment.reveal = [this](const std::string& folder, std::function<void(bool)> shown) {
            bool answer;
            {
                std::lock_guard lock(mutex);
                revealed.push_back(folder);
                answer = fileManagerShows;
            }
            // A file manager answers later, on the main thread.
            dispatch::mainQueue().async([shown, answer] { shown(answer); });
        };
        environment.tell = [this](const std::string& message) {
            std::lock_guard lock(mutex);
            told.push_back(message);
        };
        environment.now = [this] { return clock; };
        environment.maxArchiveBytes = maxArchiveBytes;
        environment.finished = [this](const std::string& folder, const std::vector<std::string>& copied) {
            std::lock_guard lock(mutex);
            collections.emplace_back(folder, copied);
        };
        collector = ui::LogCollector::make(std::move(environment));
    }

    std::size_t collectionCount()
    {
        std::lock_guard lock(mutex);
        return collections.size();
    }

    // Waits for a collection after the first `before` to end; its folder and copied names.
    std::pair<std::string, std::vector<std::string>> collectionAfter(std::size_t before, int timeoutMs = 15000)
    {
        EXPECT_TRUE(test::waitUntil([&] { return collectionCount() > before; }, timeoutMs));
        std::lock_guard lock(mutex);
        return collections.empty() ? std::pair<std::string, std::vector<std::string>>() : collections.back();
    }

    // Presses the logs row and waits for that collection to end.
    std::pair<std::string, std::vector<std::string>> collect(int timeoutMs = 15000)
    {
        if (!collector) makeCollector();
        const std::size_t before = collectionCount();
        collector->logsAction();
        return collectionAfter(before, timeoutMs);
    }

    void addSessionLog(int day, const std::string& hubIp)
    {
        writeFile(logFolder + "/" + sessionLogName(day), "Hub ip: " + hubIp + "\nsession of day " + std::to_string(day) + "\n");
    }
};

TEST_F(LogCollection, WithoutAHubTheNewestClientLogsAndCrashReportsAreCopiedPrivately)
{
    // No hub record and a newest log of a hub that discovery does not know: no hub session, but
    // the logs are still filtered by the address the newest one names.
    for (int day = 1; day <= 6; ++day) addSessionLog(day, day == 3 ? "127.0.14.77" : "127.0.14.70");
    writeFile(logFolder + "/notes.txt", "not a log");
    for (const char* name : {"Tessura_2026-12-01-100000_1.crash", "Tessura_2026-12-02-100000_2.crash",
                             "Tessura_2026-12-03-100000_3.CRASH", "Tessura_2026-12-04-100000_4.crash",
                             "Tessura_2026-12-05-100000_5.crash", "Other_2026-12-06-100000_6.crash",
                             "Tessura_2026-12-07-100000_7.txt"})
        writeFile(crashFolder + "/" + name, name);

    const auto [folder, copied] = collect();
    EXPECT_EQ(folder, logFolder + "/Logs_20260616_100000");
    EXPECT_EQ(copied, (std::vector<std::string>{sessionLogName(6), sessionLogName(5), sessionLogName(4),
                                                "Tessura_2026-12-05-100000_5.crash", "Tessura_2026-12-04-100000_4.crash",
                                                "Tessura_2026-12-03-100000_3.CRASH", "Tessura_2026-12-02-100000_2.crash"}));
    EXPECT_EQ(modeOf(folder), 0700u);
    for (const std::string& name : copied) EXPECT_EQ(modeOf(folder + "/" + name), 0600u) << name;
    EXPECT_EQ(readAll(folder + "/" + sessionLogName(6)), readAll(logFolder + "/" + sessionLogName(6)));
    EXPECT_EQ(revealed, std::vector<std::string>{folder});
    EXPECT_FALSE(collector->isCollecting());

    // With no logs at all, nothing filters and nothing is fetched: an empty folder is still made.
    test::TempHome other;
    logFolder = other.path() + "/Tessura_log";
    crashFolder = other.path() + "/none";
    collector.reset();
    const auto [emptyFolder, none] = collect();
    EXPECT_FALSE(emptyFolder.empty());
    EXPECT_TRUE(none.empty());
}

TEST_F(LogCollection, PlantedLinksAreNotFollowedAndTwoCollectionsInOneSecondGetTwoFolders)
{
    const std::string secret = home.path() + "/secret.txt";
    writeFile(secret, "private key");
    addSessionLog(1, "127.0.14.70");
    // Links newer than every real file, named as a log and as a crash report.
    ASSERT_EQ(::symlink(secret.c_str(), (logFolder + "/" + sessionLogName(9)).c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (crashFolder + "/Tessura_2099-01-01-000000_1.crash").c_str()), 0);
    ASSERT_EQ(::mkfifo((logFolder + "/" + sessionLogName(8)).c_str(), 0600), 0);

    const auto [first, copied] = collect();
    EXPECT_EQ(copied, std::vector<std::string>{sessionLogName(1)});
    EXPECT_EQ(access((first + "/" + sessionLogName(9)).c_str(), F_OK), -1);

    // The same second again: a folder of its own, not the first one's.
    const auto [second, again] = collect();
    EXPECT_EQ(second, first + "_2");
    EXPECT_EQ(again, copied);
}

// Tests run as root (the suite's own namespace), so files can be given to another user here.
constexpr uid_t kOtherUser = 4242;

TEST_F(LogCollection, OtherUsersFilesStayOutAndTheLogFolderIsClosedToOthers)
{
    // A folder left open to everyone, where another user planted the newest "logs".
    ASSERT_EQ(::chmod(logFolder.c_str(), 0777), 0);
    for (int day = 1; day <= 4; ++day) addSessionLog(day, "127.0.14.70");
    for (const std::string& planted : {logFolder + "/" + sessionLogName(9), logFolder + "/" + sessionLogName(8),
                                       crashFolder + "/Tessura_2099-01-01-000000_1.crash"}) {
        writeFile(planted, "Hub ip: 127.0.14.70\nplanted\n");
        ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0) << "tests run as root";
    }
    const auto [folder, copied] = collect();
    // The planted ones neither go in nor push the user's own out of the four.
    EXPECT_EQ(copied, (std::vector<std::string>{sessionLogName(4), sessionLogName(3), sessionLogName(2), sessionLogName(1)}));
    EXPECT_EQ(modeOf(logFolder), 0700u) << "the folder is closed to others";
    // Nor does one swapped in between the listing and the copy.
    EXPECT_FALSE(ui::copyIntoFolder(logFolder + "/" + sessionLogName(9), folder));

    // A log folder that is not ours is not used at all, and the user hears why.
    ASSERT_EQ(::chown(logFolder.c_str(), kOtherUser, kOtherUser), 0);
    const auto [none, nothing] = collect();
    EXPECT_EQ(none, "");
    EXPECT_TRUE(nothing.empty());
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !told.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, std::vector<std::string>{resources::localizedFormat("MESSAGEBOX_LOGSNOTCOLLECTED", {logFolder})});
    EXPECT_EQ(revealed, std::vector<std::string>{folder});
}

TEST_F(LogCollection, WithoutAFileManagerTheUserIsToldWhereTheLogsAre)
{
    addSessionLog(1, "127.0.14.70");
    for (const bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "a file manager shows the folder" : "no file manager");
        {
            std::lock_guard lock(mutex);
            fileManagerShows = shows;
            told.clear();
        }
        clock += 1;
        const auto [folder, copied] = collect();
        ASSERT_FALSE(folder.empty());
        // The reveal's answer has been heard by then.
        ASSERT_TRUE(test::drainEventLoop());
        std::lock_guard lock(mutex);
        EXPECT_EQ(revealed.back(), folder);
        const std::vector<std::string> expected =
            shows ? std::vector<std::string>{} : std::vector<std::string>{resources::localizedFormat("MESSAGEBOX_LOGSCOLLECTED", {folder})};
        EXPECT_EQ(told, expected);
    }
}

TEST_F(LogCollection, APressWhileACollectionRunsIsIgnored)
{
    addSessionLog(1, "127.0.14.70");
    // A hub address whose session never opens keeps the first collection waiting.
    selectedHub = "127.0.14.79";
    timeouts().hubLogWait = 1.0;
    makeCollector();
    collector->logsAction();
    collector->logsAction();
    EXPECT_TRUE(collector->isCollecting());
    ASSERT_TRUE(test::waitUntil([&] { return collectionCount() == 1; }, 10000));
    // A second collection the press had started, or left for later, would be under way once the
    // first has ended and what it left on the main thread has run.
    ASSERT_TRUE(test::waitUntil([&] { return !collector->isCollecting(); }, 10000));
    ASSERT_TRUE(test::drainEventLoop());
    EXPECT_FALSE(collector->isCollecting());
    EXPECT_EQ(collectionCount(), 1u);
    EXPECT_EQ(access((logFolder + "/Logs_20260616_100000_2").c_str(), F_OK), -1);
}

// ---- with the hub ------------------------------------------------------------------------------

// Each test has hub addresses of its own: ctest runs them side by side.
struct HubLogCollection : LogCollection {
    std::unique_ptr<test::HubSim> hub;
    std::string address;

    static std::string addressFor(const std::string& test)
    {
        static const std::map<std::string, std::string> addresses = {
            {"TheHubsArchiveComesFirstAsSentThenTheLogsOfThatHub", "127.0.14.2"},
            {"AHubRecordIsNotNeededWhenDiscoveryKnowsTheLoggedHub", "127.0.14.3"},
            {"EveryOtherAnswerLeavesTheHubsLogOutAndClosesTheSession", "127.0.14.4"},
            {"ALateArchiveNeverReachesTheNextCollection", "127.0.14.6"},
        };
        return addresses.at(test);
    }

    void SetUp() override
    {
        LogCollection::SetUp();
        address = addressFor(::testing::UnitTest::GetInstance()->current_test_info()->name());
        hub = startHub(address);
        ASSERT_TRUE(hub);
        selectedHub = address;
    }

    std::unique_ptr<test::HubSim> startHub(const std::string& at, bool trusted = true)
    {
        auto sim = std::make_unique<test::HubSim>(at, std::vector<std::string>{"--router", "--heart-beat", "0"});
        if (!sim->start()) {
            ADD_FAILURE() << sim->lastError();
            return nullptr;
        }
        if (trusted) EXPECT_TRUE(sim->trustCertificate("ca"));
        return sim;
    }

    std::size_t hubSessions(test::HubSim& sim)
    {
        return sim.command("wamp_sessions").value("sessions", json::array()).size();
    }
    std::size_t calls(test::HubSim& sim)
    {
        return sim.command("wamp_received", {{"procedure", "zvrnet.message.collect_logs"}})
            .value("messages", json::array())
            .size();
    }
};

TEST_F(HubLogCollection, TheHubsArchiveComesFirstAsSentThenTheLogsOfThatHub)
{
    const std::string archive = std::string("PK\x03\x04", 4) + std::string(3000, '\x7f') + "archive end";
    hub->command("set_logs", {{"available", true}, {"name", "hub-logs_7.zip"},
                              {"content", {{"$bytes", QByteArray::fromStdString(archive).toBase64().toStdString()}}}});
    for (int day = 1; day <= 6; ++day) addSessionLog(day, day == 2 ? "127.0.14.71" : address);
    writeFile(crashFolder + "/Tessura_2026-12-01-100000_1.crash", "crash");

    const auto [folder, copied] = collect();
    EXPECT_EQ(copied, (std::vector<std::string>{"logs_7.zip", sessionLogName(6), sessionLogName(5), sessionLogName(4),
                                                sessionLogName(3), "Tessura_2026-12-01-100000_1.crash"}));
    EXPECT_EQ(readAll(folder + "/logs_7.zip"), archive);
    EXPECT_EQ(modeOf(folder + "/logs_7.zip"), 0600u);
    // The log session asked once, in realm "ZVR", and was closed once the archive was in.
    EXPECT_EQ(calls(*hub), 1u);
    EXPECT_EQ(hub->command("wamp_received", {{"name", "HELLO"}})["messages"][0]["realm"], "ZVR");
    EXPECT_TRUE(test::waitUntil([&] { return hubSessions(*hub) == 0; }));
}

TEST_F(HubLogCollection, AHubRecordIsNotNeededWhenDiscoveryKnowsTheLoggedHub)
{
    hub->command("set_logs", {{"available", true}});
    addSessionLog(1, address);
    selectedHub.reset();
    discovered = {"127.0.14.60", address};
    const auto [folder, copied] = collect();
    EXPECT_EQ(copied, (std::vector<std::string>{"logs_1.zip", sessionLogName(1)}));
}

TEST_F(HubLogCollection, EveryOtherAnswerLeavesTheHubsLogOutAndClosesTheSession)
{
    timeouts().hubLogWait = 1.0;
    maxArchiveBytes = 4096;
    addSessionLog(1, address);
    // A second hub that would serve an archive, to see that the client never asks it.
    auto other = startHub("127.0.14.5", /*trusted=*/false);
    ASSERT_TRUE(other);
    other->command("set_logs", {{"available", true}});

    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no log", [&] { hub->command("set_logs", {{"available", false}}); }},
        {"an error", [&] { hub->command("wamp_fault", {{"procedure", "zvrnet.message.collect_logs"}, {"error", "wamp.error.runtime_error"}}); }},
        {"a result of the wrong type", [&] { hub->command("wamp_fault", {{"procedure", "zvrnet.message.collect_logs"}, {"result", json::array({"1"})}}); }},
        {"silence", [&] { hub->command("wamp_fault", {{"procedure", "zvrnet.message.collect_logs"}, {"no_reply", true}}); }},
        {"an archive over the cap", [&] { hub->command("set_logs", {{"available", true}, {"size", 5000}}); }},
        {"another host's archive",
         [&] { hub->command("set_logs", {{"available", true}, {"url", "https://127.0.14.5:8443/logs/hub-logs_1.zip"}}); }},
        {"a local file", [&] { hub->command("set_logs", {{"available", true}, {"url", "file://" + logFolder + "/" + sessionLogName(1)}}); }},
        {"a missing archive", [&] { hub->command("set_logs", {{"available", true}, {"url", "https://[HUBIP]:8443/logs/logs_9.zip"}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub->command("wamp_clear_faults");
        hub->command("set_logs", {{"available", true}, {"url", nullptr}, {"name", "hub-logs_1.zip"}, {"size", 100}});
        c.arrange();
        const auto [folder, copied] = collect();
        EXPECT_EQ(copied, std::vector<std::string>{sessionLogName(1)});
        EXPECT_TRUE(test::waitUntil([&] { return hubSessions(*hub) == 0; })) << "the log session stays open";
        clock += 1;
    }
    EXPECT_TRUE(other->command("logs_downloads")["downloads"].empty());
}

TEST_F(HubLogCollection, ALateArchiveNeverReachesTheNextCollection)
{
    timeouts().hubLogWait = 2.0;
    // The first hub holds its announcement until the collection has given up on it.
    hub->command("set_logs", {{"available", true}, {"name", "hub-logs_late.zip"}, {"ready_delay", nullptr}});
    auto second = startHub("127.0.14.7", /*trusted=*/false);
    ASSERT_TRUE(second);
    // The second answers slowly, so its collection is still waiting when the first hub's
    // announcement comes.
    second->command("set_logs", {{"available", true}, {"name", "hub-logs_second.zip"}});
    second->command("wamp_fault", {{"procedure", "zvrnet.message.collect_logs"}, {"delay", 1.0}});

    const auto [first, none] = collect();
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(test::waitUntil([&] { return hubSessions(*hub) == 0; })) << "the timed-out session stays open";

    // Every simulated hub makes an authority of the same name: only the second's is trusted now.
    ASSERT_EQ(std::remove((home.configHome() + "/tessura/trusted-hubs/" + address + "-ca.pem").c_str()), 0);
    ASSERT_TRUE(second->trustCertificate("ca"));
    selectedHub = "127.0.14.7";
    clock += 1;
    // This collection is meant to succeed: the slow hub gets the whole of the product's wait.
    timeouts().hubLogWait = savedTimeouts.hubLogWait;
    const std::size_t before = collectionCount();
    collector->logsAction();
    ASSERT_TRUE(test::waitUntil([&] { return calls(*second) == 1; }, 15000));
    // The first hub's late announcement reaches none of our sessions, so nothing can fetch it.
    const json late = hub->command("logs_ready_release");
    EXPECT_EQ(late.value("released", -1), 1);
    EXPECT_EQ(late.value("delivered", -1), 0);
    const auto [next, copied] = collectionAfter(before);
    EXPECT_EQ(copied, std::vector<std::string>{"logs_second.zip"});
    EXPECT_TRUE(hub->command("logs_downloads")["downloads"].empty());
    EXPECT_EQ(access((next + "/logs_late.zip").c_str(), F_OK), -1);
}

}  // namespace
