/*
 * Checks the list of discovered hubs and its JSON file: pushing adds or refreshes an entry and
 * evicts the oldest ones, saving writes the list, and loading replaces it with the usable entries
 * of the file. Each test makes its temporary home before its first list, because the list's path
 * lies under that home. Most eviction cases start from a written file, which lets them choose the
 * time stamps that decide who goes.
 */
#include "discovery/DiscoveryFifo.h"

#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>

using namespace tessura;
using nlohmann::json;

namespace {

// Seconds since the epoch with their fraction, from the system clock, so that the value can be
// compared with the stamps that push sets.
double now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The time stamp of 0 is only a filler, as push puts the current time in its place. The number
// becomes the last part of the address, so different numbers make different hubs.
DiscoveryItem item(int n, const std::string& realm = "ZVR")
{
    return {"Room " + std::to_string(n), "127.0.1." + std::to_string(n), realm, 0};
}

std::string writeDevices(const test::TempHome& home, const std::string& content)
{
    std::string folder = home.dataHome() + "/Varnesk/Tessura";
    paths::makeDirs(folder);
    paths::writeFileAtomically(folder + "/devices.json", content);
    return folder + "/devices.json";
}

// All entries get the same time stamp, so a test must change single ones to make them older. Their
// addresses start with 127.0.2, apart from the 127.0.1 of item(), so pushing an item() adds a hub
// and never refreshes a loaded one.
json fileEntries(int count, double timestamp)
{
    json entries = json::array();
    for (int i = 0; i < count; ++i)
        entries.push_back({{"room", "Saved " + std::to_string(i)}, {"ip", "127.0.2." + std::to_string(i)},
                           {"realm", "ZVR"}, {"timestamp", timestamp}});
    return entries;
}

}  // namespace

// A hub is known by address and realm together: the second push matches the first entry and only
// renews its stamp, while the third differs in realm and is added.
TEST(DiscoveryFifo, RefreshesAKnownHubAndKeepsItsFirstRoom)
{
    test::TempHome home;
    DiscoveryFifo fifo;
    double before = now();
    fifo.push(item(1));
    fifo.push({"Renamed", "127.0.1.1", "ZVR", 0});
    fifo.push({"Other realm", "127.0.1.1", "ZVR2", 0});
    ASSERT_EQ(fifo.count(), 2u);
    EXPECT_EQ(fifo.objectAtIndex(0)->room, "Room 1");
    EXPECT_GE(fifo.objectAtIndex(0)->timestamp, before);
    EXPECT_EQ(fifo.objectAtIndex(1)->realm, "ZVR2");
    EXPECT_FALSE(fifo.objectAtIndex(2));
}

TEST(DiscoveryFifo, EvictsTheOldestEntryBeyondFifty)
{
    test::TempHome home;
    {
        // Pushed one after another: the first is the oldest.
        DiscoveryFifo fifo;
        // Items 0 to 50 are pushed; the last push drops item 0, which leaves item 1 at index 0 and
        // item 50 at index 49.
        for (int i = 0; i < 51; ++i) fifo.push(item(i));
        ASSERT_EQ(fifo.count(), 50u);
        EXPECT_EQ(fifo.objectAtIndex(0)->ip, "127.0.1.1");
        EXPECT_EQ(fifo.objectAtIndex(49)->ip, "127.0.1.50");
    }
    {
        // The oldest time stamp goes wherever it stands; with equal time stamps the first one.
        json entries = fileEntries(50, 1000.0);
        entries[7]["timestamp"] = 10.0;
        entries[20]["timestamp"] = 10.0;
        writeDevices(home, entries.dump());
        DiscoveryFifo fifo;
        fifo.load();
        fifo.push(item(1));
        ASSERT_EQ(fifo.count(), 50u);
        EXPECT_EQ(fifo.objectAtIndex(7)->ip, "127.0.2.8");   // index 7 went
        EXPECT_EQ(fifo.objectAtIndex(19)->ip, "127.0.2.20");  // index 20 stays (now at 19)
        // Entry 20 is now the only one stamped 10, so it goes, and entry 21 moves up to index 19.
        fifo.push(item(2));
        EXPECT_EQ(fifo.objectAtIndex(19)->ip, "127.0.2.21");
        fifo.push(item(3));
        EXPECT_EQ(fifo.objectAtIndex(0)->ip, "127.0.2.1");  // all equal now: the first went
    }
    {
        // Sixty loaded entries all stay until a new hub arrives; then 49 remain plus the new one.
        writeDevices(home, fileEntries(60, 1000.0).dump());
        DiscoveryFifo fifo;
        fifo.load();
        EXPECT_EQ(fifo.count(), 60u);
        fifo.push({"Saved 3", "127.0.2.3", "ZVR", 0});  // known: refreshed only
        EXPECT_EQ(fifo.count(), 60u);
        // The list must shrink from 60 to 49 before the new hub goes in, so 11 entries leave.
        // Entry 3 has a fresh stamp and is passed over: 0 to 2 and 4 to 11 go, which leaves entry
        // 3 first and entry 12 second.
        fifo.push(item(99));
        ASSERT_EQ(fifo.count(), 50u);
        EXPECT_EQ(fifo.objectAtIndex(49)->ip, "127.0.1.99");
        EXPECT_EQ(fifo.objectAtIndex(0)->ip, "127.0.2.3");  // the refreshed one outlived older ones
        EXPECT_EQ(fifo.objectAtIndex(1)->ip, "127.0.2.12");
    }
}

TEST(DiscoveryFifo, SavesAtomicallyAndLoadsWhatItSaved)
{
    test::TempHome home;
    DiscoveryFifo fifo;
    fifo.push(item(1));
    // The accented letter and the quotes must survive JSON escaping, and the dotted realm must
    // come back unchanged.
    fifo.push({"Caf\xc3\xa9 \"quoted\"", "127.0.1.2", "ZVR.lab", 0});
    fifo.save();

    std::string path = home.dataHome() + "/Varnesk/Tessura/devices.json";
    EXPECT_EQ(fifo.path(), path);
    std::string text;
    ASSERT_TRUE(paths::readFile(path, text));
    json file = json::parse(text);
    ASSERT_TRUE(file.is_array());
    EXPECT_EQ(file[1]["room"], "Caf\xc3\xa9 \"quoted\"");
    EXPECT_EQ(file[1]["realm"], "ZVR.lab");
    EXPECT_TRUE(file[0]["timestamp"].is_number_float());
    EXPECT_NE(text.find("\n  {\n    \""), std::string::npos) << "pretty-printed, one member per line";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file type bits; only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    DiscoveryFifo again;
    again.load();
    ASSERT_EQ(again.count(), 2u);
    // Whole items are compared, so the time stamp too must come back from the text without loss.
    EXPECT_EQ(*again.objectAtIndex(0), *fifo.objectAtIndex(0));
    EXPECT_EQ(*again.objectAtIndex(1), *fifo.objectAtIndex(1));
}

TEST(DiscoveryFifo, LoadSkipsMalformedElementsAndAcceptsOldNameMembers)
{
    test::TempHome home;
    // Four of the 15 elements are kept. A realm that is absent, foreign or not text becomes "ZVR"
    // and does not cost the entry its place, whereas a room, address or time stamp of the wrong
    // type does. "name" stands in only when "room" is absent: a null room drops the entry even
    // with a name beside it.
    json file = json::array({
        {{"name", "Old room"}, {"ip", "127.0.3.1"}, {"timestamp", 5}},                        // older file form
        {{"room", "Kept"}, {"name", "ignored"}, {"ip", "127.0.3.2"}, {"realm", "ZVR2"}, {"timestamp", 6.5}},
        {{"room", "Foreign realm"}, {"ip", "127.0.3.3"}, {"realm", "OTHER"}, {"timestamp", 7}},
        {{"room", "Realm not text"}, {"ip", "127.0.3.4"}, {"realm", 5}, {"timestamp", 8}},
        42,
        "text",
        nullptr,
        json::array({1, 2}),
        {{"ip", "127.0.3.9"}, {"timestamp", 1}},                                              // no room
        {{"room", "No ip"}, {"timestamp", 1}},
        {{"room", "No time"}, {"ip", "127.0.3.9"}},
        {{"room", 7}, {"ip", "127.0.3.9"}, {"timestamp", 1}},
        {{"room", "Bad ip"}, {"ip", 127}, {"timestamp", 1}},
        {{"room", "Bad time"}, {"ip", "127.0.3.9"}, {"timestamp", "yesterday"}},
        {{"room", nullptr}, {"name", "room is null"}, {"ip", "127.0.3.9"}, {"timestamp", 1}},
    });
    writeDevices(home, file.dump());
    DiscoveryFifo fifo;
    fifo.load();
    ASSERT_EQ(fifo.count(), 4u);
    EXPECT_EQ(*fifo.objectAtIndex(0), (DiscoveryItem{"Old room", "127.0.3.1", "ZVR", 5}));
    EXPECT_EQ(*fifo.objectAtIndex(1), (DiscoveryItem{"Kept", "127.0.3.2", "ZVR2", 6.5}));
    EXPECT_EQ(fifo.objectAtIndex(2)->realm, "ZVR");
    EXPECT_EQ(fifo.objectAtIndex(3)->realm, "ZVR");

    // The next save writes the room under "room".
    fifo.save();
    std::string text;
    ASSERT_TRUE(paths::readFile(fifo.path(), text));
    json saved = json::parse(text);
    EXPECT_EQ(saved[0]["room"], "Old room");
    EXPECT_FALSE(saved[0].contains("name"));
}

TEST(DiscoveryFifo, BadFilesNeverStopTheLoad)
{
    test::TempHome home;
    // A file that is read but holds nothing usable empties the list, so the pushed hub is gone and
    // the count is 0. A file over the size limit is not read, so that hub stays and the count is
    // 1.
    struct Case {
        std::string content;
        size_t count;  // entries after load when the fifo held one before
    } cases[] = {
        {"{\"room\":\"x\",\"ip\":\"127.0.0.1\",\"timestamp\":1}", 0},  // an object, not an array
        {"[1, 2, 3]", 0},
        {"not json at all", 0},
        {"", 0},
        {"[", 0},
        {std::string("[\"\xff\"]"), 0},                                    // not UTF-8
        {std::string(DiscoveryFifo::kMaxFileBytes + 1, ' '), 1},           // too large: unread
        {std::string(100000, '[') + std::string(100000, ']'), 0},         // deep nesting
    };
    for (const auto& c : cases) {
        DiscoveryFifo fifo;
        fifo.push(item(1));
        writeDevices(home, c.content);
        fifo.load();
        // Only the first 40 bytes name the case, as some contents are very long.
        EXPECT_EQ(fifo.count(), c.count) << c.content.substr(0, 40);
    }

    // No file at all leaves the list as it was.
    test::TempHome empty;
    DiscoveryFifo fifo;
    fifo.push(item(1));
    fifo.load();
    EXPECT_EQ(fifo.count(), 1u);
}
