/*
 * Exercises a preferences store that keeps typed values in memory and shares them through one JSON
 * file. Setters and removals change the memory of one Defaults object; synchronize() writes them
 * out and takes in what other objects wrote to the same path. Tests therefore open a second
 * Defaults on the path to stand for a later run or another process. Some plant a damaged file or a
 * folder at the path first, and then check the return values, the file left behind and the lines
 * on stderr.
 */
#include "platform/defaults/Defaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace tessura;
using nlohmann::json;

namespace {

// Members are initialized in the order declared, so home must stay above path, which is built from
// it. The tessura folder does not exist yet: tests that plant something at path create it
// themselves, the others leave that to the store.
struct DefaultsTest : ::testing::Test {
    test::TempHome home;
    std::string path = home.configHome() + "/tessura/preferences.json";
};

}  // namespace

TEST_F(DefaultsTest, ValuesKeepTheirTypesThroughASecondReader)
{
    {
        Defaults writer(path);
        writer.setInteger("INT", 2);
        writer.setBool("BOOL", true);
        writer.setObject("REAL", 1.5);
        writer.setString("STRING", "Room 1");
        writer.setString("EMPTY", "");
        writer.setObject("DICT", json{{"code", 35}, {"ctrl", 1}, {"shift", 1}});
        writer.setData("DATA", {0x00, 0xff, 0x10});
        writer.setObject("ARRAY", json::array({"ZVR@10.0.0.1", 7}));
        // 2^53 does not fit 32 bits, so a narrowing anywhere on the way to the file and back would
        // show.
        writer.setInteger("BIG", 1LL << 53);
        ASSERT_TRUE(writer.synchronize());
    }
    Defaults reader(path);
    // The json library compares numbers by value, so 2.0 would pass here as well; the type check
    // that follows is what tells an integer from a real.
    EXPECT_EQ(reader.objectForKey("INT"), json(2));
    EXPECT_TRUE(reader.objectForKey("INT").is_number_integer());
    EXPECT_TRUE(reader.objectForKey("BOOL").is_boolean());
    EXPECT_TRUE(reader.objectForKey("REAL").is_number_float());
    EXPECT_EQ(reader.stringForKey("STRING"), "Room 1");
    EXPECT_EQ(reader.stringForKey("EMPTY"), "");
    EXPECT_EQ(reader.dictionaryForKey("DICT"), (json{{"code", 35}, {"ctrl", 1}, {"shift", 1}}));
    EXPECT_EQ(reader.dataForKey("DATA"), (json::binary_t({0x00, 0xff, 0x10})));
    EXPECT_EQ(reader.arrayForKey("ARRAY"), json::array({"ZVR@10.0.0.1", 7}));
    EXPECT_EQ(reader.integerForKey("BIG"), 1LL << 53);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DefaultsTest, CoercionsOfTheTypedReaders)
{
    struct Case {
        json stored;
        long long asInteger;
        bool asBool;
        // Empty optional means the value has no string form, which is different from a stored
        // empty string.
        std::optional<std::string> asString;
    };
    // Integers are read from the leading part of a string: " 42abc" skips the space and stops at
    // the a, giving 42, while "YES" has no digits and gives 0. The boolean follows its own rule,
    // so "YES" is true although its integer is 0. A real is cut towards zero, 2.9 to 2. Objects
    // and binary data give 0, false and no string.
    const std::vector<Case> cases = {
        {true, 1, true, "1"},
        {false, 0, false, "0"},
        {0, 0, false, "0"},
        {1, 1, true, "1"},
        {7, 7, true, "7"},
        {-1, -1, true, "-1"},
        {2.9, 2, true, "2.9"},
        {"YES", 0, true, "YES"},
        {"yes", 0, true, "yes"},
        {"true", 0, true, "true"},
        {"NO", 0, false, "NO"},
        {" 42abc", 42, true, " 42abc"},
        {"-0005", -5, true, "-0005"},
        {"000", 0, false, "000"},
        {"", 0, false, ""},
        {json::object(), 0, false, std::nullopt},
        {json::binary_t({1}), 0, false, std::nullopt},
    };
    Defaults store(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        store.setObject("K", c.stored);
        EXPECT_EQ(store.integerForKey("K"), c.asInteger);
        EXPECT_EQ(store.boolForKey("K"), c.asBool);
        EXPECT_EQ(store.stringForKey("K"), c.asString);
    }
    // Missing keys read as nothing.
    EXPECT_EQ(store.integerForKey("MISSING"), 0);
    EXPECT_FALSE(store.boolForKey("MISSING"));
    EXPECT_FALSE(store.stringForKey("MISSING"));
    EXPECT_FALSE(store.dictionaryForKey("MISSING"));
    EXPECT_TRUE(store.objectForKey("MISSING").is_null());
    EXPECT_FALSE(store.hasKey("MISSING"));
}

TEST_F(DefaultsTest, RemovedKeysAndLaterWritersAreSeenAfterSynchronize)
{
    Defaults a(path), b(path);
    a.setInteger("X", 1);
    a.setInteger("Y", 2);
    ASSERT_TRUE(a.synchronize());
    // b has no changes of its own; synchronizing is still needed for it to take in a's values.
    ASSERT_TRUE(b.synchronize());
    EXPECT_EQ(b.integerForKey("X"), 1);
    a.removeObject("X");
    ASSERT_TRUE(a.synchronize());
    // b still holds X in memory from the earlier round. The removal in the file must win over that
    // copy, and b must not write X back.
    ASSERT_TRUE(b.synchronize());
    EXPECT_FALSE(b.hasKey("X"));
    EXPECT_EQ(b.integerForKey("Y"), 2);
}

TEST_F(DefaultsTest, DamagedFileOrValuesLeaveTheRestReadable)
{
    ASSERT_TRUE(::mkdir((home.configHome() + "/tessura").c_str(), 0700) == 0);
    {
        std::ofstream out(path);
        // Each value is wrapped in an object whose key names its type. BAD has a string under the
        // int tag, ODD has data that does not decode, and NOTAG has no wrapper; each is dropped by
        // itself and GOOD still reads as 3.
        out << R"({"version":1,"values":{"GOOD":{"int":3},"BAD":{"int":"x"},"ODD":{"data":"%%%"},"NOTAG":5}})";
    }
    Defaults store(path);
    EXPECT_EQ(store.integerForKey("GOOD"), 3);
    EXPECT_FALSE(store.hasKey("BAD"));
    EXPECT_FALSE(store.hasKey("ODD"));
    EXPECT_FALSE(store.hasKey("NOTAG"));
    {
        std::ofstream out(path);
        out << "not json at all";
    }
    // Opened up on purpose: the 0600 expected of the kept copy then shows that its mode is
    // tightened rather than carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    Defaults broken(path);
    EXPECT_FALSE(broken.hasKey("GOOD"));
    broken.setInteger("NEW", 1);
    EXPECT_TRUE(broken.synchronize());
    // The damaged file is kept beside, as it was and for its owner only, before it is replaced.
    std::ifstream kept(path + ".damaged");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not json at all");
    struct stat st {};
    ASSERT_EQ(::stat((path + ".damaged").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Defaults(path).integerForKey("NEW"), 1);
}

// A damaged file is told once while it stays damaged, though the store reads it when it is made
// and again before each write; damaged anew after a sound one replaced it, it is told again.
TEST_F(DefaultsTest, ADamagedFileIsToldOnceForAsLongAsItStaysDamaged)
{
    ASSERT_EQ(::mkdir((home.configHome() + "/tessura").c_str(), 0700), 0);
    // The JSON breaks off after "values":, so it cannot be parsed. The stream closes when the
    // lambda returns, which puts the text on disk before the store reads it.
    const auto damage = [&] {
        std::ofstream out(path);
        out << "{\"version\":1,\"values\":";
    };
    damage();
    test::StderrCapture log(home.path() + "/defaults.log");
    const std::string told = "[Defaults load] Ignoring unreadable preferences file " + path + "\n";
    {
        // The first report falls in this block's opening reads. The write of N = 1 then puts a
        // sound file in place, so the second damage() starts a new spell and brings the second
        // report: two in all.
        Defaults store(path);
        EXPECT_TRUE(store.synchronize());
        store.setInteger("N", 1);
        EXPECT_TRUE(store.synchronize());
        damage();
        store.setInteger("N", 2);
        EXPECT_TRUE(store.synchronize());
    }
    const std::string text = log.text();
    std::size_t times = 0;
    for (std::size_t at = text.find(told); at != std::string::npos; at = text.find(told, at + 1)) ++times;
    EXPECT_EQ(times, 2u) << text;
}

// A file that cannot be written is told once for as long as writes fail, and once when a write
// works again, however many writes are tried meanwhile.
TEST_F(DefaultsTest, AWriteFailureIsToldOnceAndSoIsTheRecovery)
{
    ASSERT_EQ(::mkdir((home.configHome() + "/tessura").c_str(), 0700), 0);
    // A folder in the file's place: no write can replace it, whoever runs the test.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    test::StderrCapture log(home.path() + "/defaults.log");
    Defaults store(path);
    for (int i = 0; i < 5; ++i) {
        store.setInteger("N", i);
        EXPECT_FALSE(store.synchronize());
    }
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    // Nothing is set in between: the value 4 from the last failed round is still pending, and this
    // write brings the one recovery line. The next success adds none.
    EXPECT_TRUE(store.synchronize());
    store.setInteger("N", 5);
    EXPECT_TRUE(store.synchronize());
    // Failing again is a failure of its own.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    store.setInteger("N", 6);
    EXPECT_FALSE(store.synchronize());
    // The failed change stays pending, so a repeated call tries again and still answers false, but
    // without another line.
    EXPECT_FALSE(store.synchronize());
    const std::string text = log.text();
    const std::string failed = "[Defaults synchronize] Unable to write " + path + "\n";
    const std::string again = "[Defaults synchronize] Wrote " + path + " again\n";
    const auto count = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(failed), 2u) << text;
    EXPECT_EQ(count(again), 1u) << text;
    // With two failure lines and one recovery, these two checks fix the order as failed, again,
    // failed.
    EXPECT_LT(text.find(failed), text.find(again)) << text;
    EXPECT_LT(text.find(again), text.rfind(failed)) << text;
    ASSERT_EQ(::rmdir(path.c_str()), 0);
}

// Writers on several threads while another thread synchronizes without pause, and a second store
// of the same file (another process) writing too: every value written is in memory at the end and
// in the file after the last synchronize.
TEST_F(DefaultsTest, NoWriteIsLostToAConcurrentSynchronize)
{
    constexpr int kThreads = 4;
    constexpr int kWrites = 250;
    Defaults store(path);
    // The two stores share no memory and meet only in the file. Their keys do not overlap either,
    // so the final value of each key is known whatever the interleaving.
    Defaults other(path);
    std::atomic<bool> writing{true};
    std::thread syncer([&] {
        while (writing) store.synchronize();
    });
    std::thread otherProcess([&] {
        for (int i = 0; i < kWrites; ++i) {
            other.setInteger("OTHER", i);
            other.synchronize();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&store, t] {
            for (int i = 0; i < kWrites; ++i) {
                store.setInteger("T" + std::to_string(t) + "-" + std::to_string(i), i);
                // Every tenth key is removed right after it is set, so a concurrent synchronize
                // that brought a removed key back from the file would be noticed.
                if (i % 10 == 0) store.removeObject("T" + std::to_string(t) + "-" + std::to_string(i));
            }
        });
    }
    for (auto& w : writers) w.join();
    otherProcess.join();
    // Cleared only after the writers are joined, so synchronizing overlaps all their writes, and
    // before syncer.join(), which would otherwise wait forever.
    writing = false;
    syncer.join();

    // Lists keys in the wrong state: removed ones that exist and kept ones with another value. A
    // missing key reads as 0, but i = 0 is among the removed, so a lost value cannot pass for a
    // stored 0.
    auto lost = [&](const Defaults& d) {
        std::vector<std::string> wrong;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kWrites; ++i) {
                const std::string key = "T" + std::to_string(t) + "-" + std::to_string(i);
                if (i % 10 == 0 ? d.hasKey(key) : d.integerForKey(key) != i) wrong.push_back(key);
            }
        }
        return wrong;
    };
    EXPECT_EQ(lost(store), std::vector<std::string>{}) << "in memory";
    // This last call runs with no other thread left. It writes what is still pending and takes in
    // the other store's final value, 249.
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(store.integerForKey("OTHER"), kWrites - 1) << "the other writer's value is taken in";
    Defaults reader(path);
    EXPECT_EQ(lost(reader), std::vector<std::string>{}) << "in the file";
    EXPECT_EQ(reader.integerForKey("OTHER"), kWrites - 1);
}
