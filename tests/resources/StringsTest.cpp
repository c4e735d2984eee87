// The localisation table: the keys the client names, their texts and how texts take arguments.

#include "platform/resources/Resources.h"
#include "platform/resources/StringTable.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace tessura;

namespace {

// A file that cannot be opened reads as an empty string, with no error. Callers that depend on the
// content must check for it themselves.
std::string readAll(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The families of localisation keys and how many keys each has.
const std::map<std::string, size_t> kFamilies = {
    {"SETTINGS_", 59}, {"MESSAGEBOX_", 29}, {"MAINMENU_", 19}, {"MULTICAMLAYOUT_", 17},
    {"DISCOVERY_HINT_", 8}, {"UPDATE_", 7}, {"LICENSE_", 4}, {"THREEDOTSMENU_", 4},
    {"TRAYICON_", 4}, {"VERSIONCOMPATIBILITY_", 4}, {"PRESENTERWINDOW_", 3},
    {"WIRELESSCAMERA_", 1},
};

// The keys whose texts are used as formats with one argument.
const std::set<std::string> kFormatKeys = {
    "TRAYICON_HINT_CONNECTED", "TRAYICON_HINT_PRESENTING", "TRAYICON_HINT_RUNNING",
    "TRAYICON_HINT_ERROR", "SETTINGS_PLUGIN_INSTALLED", "SETTINGS_PLUGIN_UPDATEAVAILABLE",
    "SETTINGS_UPDATEVERSION", "UPDATE_NEWRELEASE", "SETTINGS_DOWNLOADDONE_PATH", "MESSAGEBOX_LOGSCOLLECTED",
    "MESSAGEBOX_LOGSNOTCOLLECTED", "MESSAGEBOX_HUBNOTTRUSTED_MESSAGE", "SETTINGS_HELP_ADDRESS",
};

// Moves on by one character after each hit, so overlapping hits count: "100%%" holds two "%", and
// "%@ (%@)" holds two "%@".
size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

// Counts the keys by prefix and compares the whole map with kFamilies, so a lost key, an added key
// or a new family fails the test. Whoever changes the table has to change the counts with it.
TEST(LocalizedStrings, EveryFamilyHasItsKeysAndEveryKeyAText)
{
    std::map<std::string, size_t> counted;
    const std::vector<std::string> keys = resources::localizationKeys();
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        std::string family;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. No prefix in the table begins another, so at most one family fits and the
        // order of the loop does not matter.
        for (const auto& [prefix, count] : kFamilies)
            if (key.rfind(prefix, 0) == 0) family = prefix;
        EXPECT_FALSE(family.empty()) << "a key of no known family";
        // A key of no known family is counted under the empty name, which makes the comparison of
        // the maps fail too.
        ++counted[family];

        const std::string text = resources::localizedString(key);
        // localizedString gives the key back when it has no text, so getting the key itself means
        // that the text is missing.
        EXPECT_NE(text, key) << "no text";
        // The result is 0 only when the first character is not blank. An empty or all-blank text
        // gives npos, and a leading blank gives 1 or more.
        EXPECT_EQ(text.find_first_not_of(" \t\n"), 0u) << "empty or padded text";
        // Format texts may use their argument once or leave it out, as TRAYICON_HINT_RUNNING does.
        // Other texts are shown without formatting, where even a doubled percent sign would appear
        // as two.
        if (kFormatKeys.count(key))
            EXPECT_LE(countOf(text, "%@"), 1u) << "asks for more than the one argument it gets";
        else
            EXPECT_EQ(countOf(text, "%"), 0u) << "a format sequence in a text shown as it is";
    }
    EXPECT_EQ(counted, kFamilies);
    // The sum of the family counts above: 59 + 29 + 19 + 17 + 8 + 7 + 4 + 4 + 4 + 4 + 3 + 1 = 159.
    EXPECT_EQ(keys.size(), 159u);
}

TEST(LocalizedStrings, EveryKeyTheClientNamesHasAText)
{
    // Settings, preference and notification names share some prefixes with the localisation keys;
    // they are all declared in common/Keys.h and are not texts.
    const fs::path source = std::getenv("TESSURA_SOURCE_DIR");
    std::set<std::string> names;
    const std::string keysHeader = readAll(source / "common" / "Keys.h");
    // Matches literals made up wholly of capitals, digits and underscores. The group leaves out
    // the quotes, so the names can be compared directly with the keys found below.
    const std::regex literal("\"([A-Z0-9_]+)\"");
    for (std::sregex_iterator it(keysHeader.begin(), keysHeader.end(), literal), end; it != end; ++it)
        names.insert((*it)[1]);
    // Proves that Keys.h was found and parsed. With an empty set of names, every setting or event
    // sharing a prefix would be reported as a key without a text.
    ASSERT_TRUE(names.count("UPDATE_APP_STATUS_EVENT"));

    // The quotes are part of the pattern, so the key must be the whole literal. A bare "SETTINGS_"
    // does not match, as at least one more character has to follow, and names put together at run
    // time are not seen.
    const std::regex key(
        "\"((SETTINGS|MESSAGEBOX|MAINMENU|MULTICAMLAYOUT|DISCOVERY_HINT|UPDATE|LICENSE|"
        "THREEDOTSMENU|TRAYICON|VERSIONCOMPATIBILITY|PRESENTERWINDOW|WIRELESSCAMERA)_[A-Z0-9_]+)\"");
    const std::vector<std::string> keys = resources::localizationKeys();
    const std::set<std::string> known(keys.begin(), keys.end());
    for (const char* folder : {"app", "common", "core", "discovery", "launcher", "media", "platform",
                               "ui", "VirtualCamera", "wamp"}) {
        if (!fs::is_directory(source / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            const std::string code = readAll(entry.path());
            for (std::sregex_iterator it(code.begin(), code.end(), key), end; it != end; ++it) {
                const std::string name = (*it)[1];
                if (!names.count(name)) {
                    EXPECT_TRUE(known.count(name)) << name << " in " << entry.path() << " has no text";
                }
            }
        }
    }
}

TEST(LocalizedStrings, AKeyWithoutATextShowsItself)
{
    EXPECT_EQ(resources::localizedString("MAINMENU_NO_SUCH_KEY"), "MAINMENU_NO_SUCH_KEY");
    EXPECT_EQ(resources::localizedString(""), "");
    // The key stands in for the missing text before the arguments are filled in, so a placeholder
    // inside the key is replaced too.
    EXPECT_EQ(resources::localizedFormat("NO_SUCH_KEY_%@", {"x"}), "NO_SUCH_KEY_x");
}

TEST(LocalizedStrings, TextsTakeTheirArgumentsInOrder)
{
    struct Case {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    };
    // The rules the cases fix: surplus arguments are dropped, a placeholder without an argument
    // becomes empty, "%%" becomes "%", other percent sequences stay as written, and an inserted
    // argument is not searched for placeholders.
    const Case cases[] = {
        {"%@ (%@)", {"Anna", "paused"}, "Anna (paused)"},
        {"in %@", {"Room 1 (0042)"}, "in Room 1 (0042)"},
        {"no argument shown", {"Room 1"}, "no argument shown"},
        {"%@ and %@", {"one"}, "one and "},
        {"100%% of %@", {"it"}, "100% of it"},
        {"%d and %s stay, so does a last %", {"x"}, "%d and %s stay, so does a last %"},
        {"%@", {"%@ is not read again"}, "%@ is not read again"},
        {"", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resources::formatObjects(c.format, c.arguments), c.expected) << c.format;

    // Only the argument's presence is checked, not the sentence around it, so the text can be
    // reworded freely while it keeps its placeholder.
    const std::string tooltip = resources::localizedFormat("TRAYICON_HINT_CONNECTED", {"Room 1 (0042)"});
    EXPECT_NE(tooltip.find("Room 1 (0042)"), std::string::npos);
    EXPECT_EQ(tooltip.find("%@"), std::string::npos);
    // This text has no placeholder, so the argument is dropped and the result equals the plain
    // text.
    EXPECT_EQ(resources::localizedFormat("TRAYICON_HINT_RUNNING", {"Room 1"}),
              resources::localizedString("TRAYICON_HINT_RUNNING"));
}

TEST(StringTableFile, ABrokenTableShowsEveryKeyAsItself)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    struct Case {
        const char* name;
        const char* content;  // nullptr: no such file
        // Whether load leaves `error` empty. Values of the wrong type do not count as a failure; a
        // missing file, broken JSON or a top level that is no object does.
        bool loads;
    };
    const Case cases[] = {
        {"missing.json", nullptr, false},
        {"truncated.json", "{\"A\": \"a\"", false},
        {"list.json", "[\"A\", \"a\"]", false},
        {"mixed.json", "{\"A\": \"a\", \"B\": 2, \"C\": null, \"D\": \"\"}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder + "/" + c.name;
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before load reads it.
        if (c.content) std::ofstream(file) << c.content;
        std::string error;
        resources::StringTable table = resources::StringTable::load(file, &error);
        EXPECT_EQ(error.empty(), c.loads) << error;
        // In the truncated file "A" stands complete before the break, yet it must not be found: a
        // table that fails to load keeps nothing of what came before the error.
        EXPECT_EQ(table.lookup("A"), c.loads ? "a" : "A");
        // Values that are no text, or an empty one, leave the key showing.
        EXPECT_EQ(table.lookup("B"), "B");
        EXPECT_EQ(table.lookup("D"), "D");
    }
}
