// Fitting the presenter's name into the label: measured with the label's own overlay and font.

#include "media/NameFitting.h"
#include "media/ScreenOutGeometry.h"
#include "platform/resources/Resources.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace tessura::media {
namespace {

class NameFitting : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        resources::registerFontAliases();
        gst_init(nullptr, nullptr);
    }
};

TEST(DropLastCharacter, CutsWholeUtf8Characters)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"abc", "ab"},
        {"Zo\xC3\xAB", "Zo"},                   // ë: two bytes
        {"a\xE2\x82\xAC", "a"},                 // €: three bytes
        {"a\xF0\x9F\x98\x80", "a"},             // 😀: four bytes
        {"\xF0\x9F\x98\x80", ""},
        {"a\x80", "a"},                          // a stray continuation byte counts as one
        {"a\xE2\x82", "a\xE2"},                  // a cut-off sequence loses its last byte only
    };
    for (const auto& c : cases) EXPECT_EQ(dropLastCharacter(c.in), c.out) << c.in;
}

TEST_F(NameFitting, AShortNameIsDrawnWhole)
{
    auto fitted = fitPresenterName("Ann Meyer", 1920, 1088, 5.0);
    ASSERT_TRUE(fitted);
    ASSERT_TRUE(fitted->name);
    ASSERT_TRUE(fitted->namePaused);
    EXPECT_EQ(*fitted->name, "Ann Meyer");
    EXPECT_EQ(*fitted->namePaused, "Ann Meyer");
    EXPECT_GT(fitted->nameWidth, 50);
    EXPECT_LE(fitted->nameWidth, labelTextLimit(1920, 1088));
    EXPECT_EQ(fitted->nameWidth, fitted->namePausedWidth);
}

TEST_F(NameFitting, ALongNameIsCutToFitAndEndsInAnEllipsis)
{
    std::string name(80, 'W');
    auto fitted = fitPresenterName(name, 1280, 720, 5.0);
    ASSERT_TRUE(fitted && fitted->name && fitted->namePaused);
    const std::string& text = *fitted->name;
    ASSERT_GE(text.size(), 4u);
    EXPECT_TRUE(text.ends_with("..."));
    EXPECT_EQ(name.rfind(text.substr(0, text.size() - 3), 0), 0u);
    EXPECT_LE(fitted->nameWidth, labelTextLimit(1280, 720));
    // The room grows with the picture's width: at the same font size more of the name stays.
    auto wider = fitPresenterName(name, 1920, 720, 5.0);
    ASSERT_TRUE(wider && wider->name);
    EXPECT_TRUE(wider->name->ends_with("..."));
    EXPECT_GT(wider->name->size(), text.size());
}

TEST_F(NameFitting, ShorteningKeepsTheTextValidUtf8)
{
    std::string name;
    for (int i = 0; i < 60; ++i) name += "\xC3\xA9\xF0\x9F\x98\x80";  // é😀
    auto fitted = fitPresenterName(name, 640, 368, 5.0);
    ASSERT_TRUE(fitted && fitted->name);
    EXPECT_TRUE(g_utf8_validate(fitted->name->c_str(), -1, nullptr)) << *fitted->name;
    EXPECT_TRUE(fitted->name->ends_with("..."));
}

TEST_F(NameFitting, NamesAreMeasuredAsTypedNotAsMarkup)
{
    // Markup characters are the name's own: "&" alone would not even parse as markup.
    auto plain = fitPresenterName("Tom & Jerry <3", 1920, 1088, 5.0);
    ASSERT_TRUE(plain && plain->name);
    EXPECT_EQ(*plain->name, "Tom & Jerry <3");
    EXPECT_GT(plain->nameWidth, 100);
    auto sized = fitPresenterName("<span size='80000'>A</span>", 1920, 1088, 5.0);
    ASSERT_TRUE(sized && sized->name);
    auto letter = fitPresenterName("A", 1920, 1088, 5.0);
    ASSERT_TRUE(letter && letter->name);
    EXPECT_GT(sized->nameWidth, 10 * letter->nameWidth);  // the tags are drawn as text, not obeyed
}

TEST_F(NameFitting, NoNameFitsAsTheEmptyText)
{
    auto fitted = fitPresenterName("", 1920, 1088, 5.0);
    ASSERT_TRUE(fitted && fitted->name);
    EXPECT_EQ(*fitted->name, "");
}

}  // namespace
}  // namespace tessura::media
