/*
 * Checks the order in which rooms are listed and how the set of preferred hub keys is stored. The
 * ordering test hands sortRooms its own predicate and so needs no store. The other tests use a
 * fixture that points the helper's static state at a preferences file in a temporary home, then
 * follow a mark from setRoom through the file to isPreferred and back into the sort. Each
 * resetForTesting call chooses the store that later helper calls use, so it has to come before
 * them.
 */
#include "discovery/PreferredRoomsHelper.h"

#include "common/Keys.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tessura;

namespace {

// The sort reads the hub key from userDefined_1 and the busy flag from userDefined_2, so both
// slots are filled even for a plain row.
MenuItemPropertyPtr row(const char* title, const char* key, bool busy = false, bool reserved = false)
{
    auto item = std::make_shared<MenuItemProperty>();
    item->title = QString::fromUtf8(title);
    item->userDefined_1 = key;
    item->userDefined_2 = busy;
    item->reserved = reserved;
    return item;
}

// Returns the titles in map order and also checks that the keys run 0, 1, 2 and so on without a
// gap. EXPECT rather than ASSERT lets the titles still be returned for comparison.
std::vector<std::string> titles(const MenuRows& rows)
{
    std::vector<std::string> out;
    int expected = 0;
    for (const auto& [index, item] : rows) {
        EXPECT_EQ(index, expected++);
        out.push_back(item->title->toStdString());
    }
    return out;
}

class PreferredRoomsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _store = std::make_unique<Defaults>(_home.configHome() + "/tessura/preferences.json");
        PreferredRoomsHelper::resetForTesting(_store.get());
    }
    // Runs before the members are destroyed, so the helper lets go of the store while it still
    // exists.
    void TearDown() override { PreferredRoomsHelper::resetForTesting(nullptr); }

    // Declared before _store, so the folder is there when the store is made and is destroyed after
    // it.
    test::TempHome _home;
    std::unique_ptr<Defaults> _store;
};

}  // namespace

TEST(SortRooms, OrdersReservedThenPreferredThenBusyThenTitle)
{
    // True only when the prefix stands at position 0: "P@1" is preferred, "ZVR@2" is not.
    auto preferred = [](const std::string& key) { return key.rfind("P@", 0) == 0; };
    // In "all rules together", z leads as reserved; b and c are preferred, with busy b ahead of c;
    // then busy d comes before e.
    struct Case {
        const char* what;
        std::vector<MenuItemPropertyPtr> rows;
        std::vector<std::string> order;
    } cases[] = {
        {"reserved beats preferred", {row("b", "P@1"), row("a", "ZVR@2", false, true)}, {"a", "b"}},
        {"preferred beats busy", {row("a", "ZVR@1", true), row("b", "P@2")}, {"b", "a"}},
        {"busy beats title", {row("a", "ZVR@1"), row("b", "ZVR@2", true)}, {"b", "a"}},
        {"titles case-sensitively", {row("alpha", "ZVR@1"), row("Beta", "ZVR@2"), row("Alpha", "ZVR@3")},
         {"Alpha", "Beta", "alpha"}},
        {"all rules together",
         {row("e", "ZVR@1"), row("d", "ZVR@2", true), row("c", "P@3"), row("b", "P@4", true), row("z", "ZVR@5", false, true)},
         {"z", "b", "c", "d", "e"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        // Three rows get the keys 0, 3 and 6, so titles() is satisfied only if sortRooms numbers
        // its result anew.
        MenuRows input;
        int i = 0;
        for (const auto& r : c.rows) input[i++ * 3] = r;  // keys need not be 0..n-1 on the way in
        EXPECT_EQ(titles(PreferredRoomsHelper::sortRooms(input, preferred)), c.order) << c.what;
    }

    // Slot values of other types: a number counts as users when not zero; a key that is no text is
    // never preferred.
    auto numeric = row("n", "P@9");
    numeric->userDefined_2 = 2;
    auto keyless = row("k", "");
    // With 7 as its key, k is not preferred; it ties with a on every earlier rule, and the title
    // puts a first.
    keyless->userDefined_1 = 7;
    MenuRows mixed{{0, keyless}, {1, row("a", "ZVR@1")}, {2, numeric}};
    EXPECT_EQ(titles(PreferredRoomsHelper::sortRooms(mixed, preferred)), (std::vector<std::string>{"n", "a", "k"}));
}

TEST_F(PreferredRoomsTest, FirstUseStoresAnEmptySetAndMarksSurviveARestart)
{
    EXPECT_FALSE(_store->hasKey(prefs::PreferredRooms));
    // A mere query is enough to write the empty set, which the next line finds in the store.
    EXPECT_FALSE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.5"));
    ASSERT_TRUE(_store->dataForKey(prefs::PreferredRooms));
    EXPECT_EQ(PreferredRoomsHelper::preferreds(), PreferredRoomsHelper::RoomSet{});

    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(notes::UpdateAppStatusEvent, nullptr,
                                                                 [&](const Notification&) { ++posted; });
    PreferredRoomsHelper::setRoom("ZVR@127.0.0.5", true);
    PreferredRoomsHelper::setRoom("ZVR@127.0.0.6", true);
    PreferredRoomsHelper::setRoom("ZVR@127.0.0.6", false);
    PreferredRoomsHelper::setRoom("ZVR@127.0.0.7", false);
    NotificationCenter::defaultCenter().removeObserver(token);
    // Every call posts once, even the last, which unmarks a key that was never marked. The count
    // is read without waiting, so the notifications must arrive before setRoom returns.
    EXPECT_EQ(posted, 4);

    // A new process reads the file afresh: the mark belongs to the hub key, not the room.
    Defaults reopened(_store->path());
    PreferredRoomsHelper::resetForTesting(&reopened);
    EXPECT_TRUE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.5"));
    EXPECT_FALSE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.6"));
    EXPECT_FALSE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.50"));

    // Without a predicate the sort uses the stored marks, so b goes ahead of a despite its title.
    MenuRows rows{{0, row("a", "ZVR@127.0.0.9")}, {1, row("b", "ZVR@127.0.0.5")}};
    EXPECT_EQ(titles(PreferredRoomsHelper::sortRooms(rows)), (std::vector<std::string>{"b", "a"}));
}

TEST_F(PreferredRoomsTest, AnUndecodableEntryIsRemovedThenReplacedByAnEmptySet)
{
    struct Case {
        const char* what;
        nlohmann::json stored;
    } cases[] = {
        {"not data", "ZVR@127.0.0.5"},
        {"not an archive", nlohmann::json::binary({1, 2, 3})},
        {"a set of numbers", nlohmann::json::binary([] {
             // A well-formed archive of a set, but its one member is the number 1 instead of text,
             // so the members have to be checked too.
             std::string text = R"({"$archiver":"TessuraKeyedArchive","$version":1,"root":{"$class":"NSSet","NS.objects":[1]}})";
             return std::vector<std::uint8_t>(text.begin(), text.end());
         }())},
    };
    for (const auto& c : cases) {
        // Drops the state left by the previous round, so that the helper has to read the entry
        // stored next.
        PreferredRoomsHelper::resetForTesting(_store.get());
        _store->setObject(prefs::PreferredRooms, c.stored);
        // Recovery takes two reads: the first returns nothing and removes the entry, the second
        // finds no entry and stores an empty set.
        EXPECT_FALSE(PreferredRoomsHelper::preferreds()) << c.what;
        EXPECT_FALSE(_store->hasKey(prefs::PreferredRooms)) << c.what;
        EXPECT_EQ(PreferredRoomsHelper::preferreds(), PreferredRoomsHelper::RoomSet{}) << c.what;
        EXPECT_TRUE(_store->hasKey(prefs::PreferredRooms)) << c.what;

        // A mark given while the entry is unusable changes nothing; the next use starts afresh.
        PreferredRoomsHelper::resetForTesting(_store.get());
        _store->setObject(prefs::PreferredRooms, c.stored);
        PreferredRoomsHelper::setRoom("ZVR@127.0.0.5", true);
        EXPECT_FALSE(_store->hasKey(prefs::PreferredRooms)) << c.what;
        EXPECT_FALSE(PreferredRoomsHelper::isPreferred("ZVR@127.0.0.5")) << c.what;
    }
    auto archived = PreferredRoomsHelper::archive({"ZVR@1", "ZVR@2"});
    EXPECT_EQ(PreferredRoomsHelper::unarchive(archived), (PreferredRoomsHelper::RoomSet{"ZVR@1", "ZVR@2"}));
}
