// The interface's font names resolve to Roboto at their weights, for Pango (the overlays'
// "Roboto-Regular %dpx") and for Qt (the interface).

#include "platform/resources/QtResources.h"
#include "platform/resources/Resources.h"

#include <QFontInfo>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace tessura;

namespace {

// Asks the font libraries which font they really pick for a name, and compares family, weight and,
// for Pango, the file. The Pango tests register the aliases first and then load each description
// through a font map; the Qt test asks the resources for a font by name and looks at what Qt
// matched. A name without an alias must end up on some other family, which can only be told apart
// where the system's own sans-serif font is not Roboto.
struct Resolved {
    std::string family;
    int weight = 0;
    std::string file;
};

// Loads the description as a text overlay would and reports the font actually chosen.
Resolved resolve(PangoFontMap* map, const char* description)
{
    // When no font loads, the family and file stay empty and the weight 0, so the caller's
    // comparisons fail instead of crashing.
    Resolved out;
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* desc = pango_font_description_from_string(description);
    PangoFont* font = pango_font_map_load_font(map, context, desc);
    if (font) {
        // Describes the loaded font, not the request, so a substitute shows up under its own name.
        // The family string belongs to this description and is copied before it is freed.
        PangoFontDescription* loaded = pango_font_describe(font);
        out.family = pango_font_description_get_family(loaded);
        out.weight = pango_font_description_get_weight(loaded);
        pango_font_description_free(loaded);
        if (PANGO_IS_FC_FONT(font)) {
            FcChar8* file = nullptr;
            // The file name belongs to the font's pattern: it is copied, never freed, and only its
            // last part is kept, since the folder differs between machines.
            if (FcPatternGetString(pango_fc_font_get_pattern(PANGO_FC_FONT(font)), FC_FILE, 0, &file) ==
                FcResultMatch)
                out.file = std::filesystem::path(reinterpret_cast<const char*>(file)).filename().string();
        }
        g_object_unref(font);
    }
    pango_font_description_free(desc);
    g_object_unref(context);
    return out;
}

std::string defaultSansFamily()
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    // Fontconfig expects both substitutions before a match: the first applies the configured
    // rules, including those for sans-serif, the second fills in properties still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string family;
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        family = reinterpret_cast<const char*>(name);
    // The family name points into the match, so it had to be copied before this.
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

TEST(FontAliases, PangoResolvesTheNamesToRobotoAtTheirWeights)
{
    ASSERT_TRUE(resources::registerFontAliases());
    ASSERT_TRUE(resources::registerFontAliases());  // a second call changes nothing

    struct Case {
        const char* description;
        PangoWeight weight;
        const char* file;
    };
    const Case cases[] = {
        {"Roboto-Regular 20px", PANGO_WEIGHT_NORMAL, "Roboto-Regular.ttf"},
        {"Roboto-Regular 27px", PANGO_WEIGHT_NORMAL, "Roboto-Regular.ttf"},
        {"Roboto-Light 13px", PANGO_WEIGHT_LIGHT, "Roboto-Light.ttf"},
        {"Roboto-Bold 13px", PANGO_WEIGHT_BOLD, "Roboto-Bold.ttf"},
    };
    // The shared default map, and a map of its own as GStreamer's text overlay makes.
    std::unique_ptr<PangoFontMap, decltype(&g_object_unref)> own(pango_cairo_font_map_new(), g_object_unref);
    // The default map is Pango's own and is not released here; the other is released by its
    // deleter.
    for (PangoFontMap* map : {pango_cairo_font_map_get_default(), own.get()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.description);
            Resolved font = resolve(map, c.description);
            EXPECT_EQ(font.family, "Roboto");
            EXPECT_EQ(font.weight, c.weight);
            // The file proves the real face was used: "Roboto-Light 13px" must load
            // Roboto-Light.ttf, not another Roboto file.
            EXPECT_EQ(font.file, c.file);
        }
    }
}

TEST(FontAliases, ANameWeDoNotAliasFallsBack)
{
    ASSERT_TRUE(resources::registerFontAliases());
    // With Roboto as the fallback, an unknown name would also resolve to it, and the last check
    // could not tell an alias from a fallback.
    if (defaultSansFamily() == "Roboto") GTEST_SKIP() << "Roboto is this system's fallback font";
    Resolved font = resolve(pango_cairo_font_map_get_default(), "Roboto-Medium 20px");
    EXPECT_FALSE(font.family.empty());
    EXPECT_NE(font.family, "Roboto");
}

TEST(QtFonts, TheNamesGiveRobotoAtTheirWeights)
{
    struct Case {
        const char* name;
        QFont::Weight weight;
    };
    for (const Case& c : {Case{"Roboto-Light", QFont::Light}, Case{"Roboto-Regular", QFont::Normal},
                          Case{"Roboto-Bold", QFont::Bold}}) {
        SCOPED_TRACE(c.name);
        QFont font = resources::font(c.name, 13.0);
        // QFont only holds the request; QFontInfo tells which font Qt matched to it.
        QFontInfo info(font);
        EXPECT_EQ(info.family(), "Roboto");
        EXPECT_EQ(info.weight(), c.weight);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 13.0);
    }
    // Other names are families; no size keeps the default one.
    EXPECT_EQ(resources::font("DejaVu Sans", 0).family(), "DejaVu Sans");
    // Compared with a default QFont, because that size depends on the system.
    EXPECT_EQ(resources::font("DejaVu Sans", 0).pointSizeF(), QFont().pointSizeF());
}
