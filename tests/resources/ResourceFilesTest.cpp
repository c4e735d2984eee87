// The locator and the files it finds: every resource the client names exists in the build's
// resource folder and loads as what its users expect.

#include "platform/resources/QtResources.h"
#include "platform/resources/Resources.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace tessura;

namespace {

// The folder lives inside `base`, so the returned path is good only while that QTemporaryDir
// exists. The marker is a `strings.json` holding an empty table: findRoot is tested on the file
// being there, not on what it says.
std::string makeFolder(const QTemporaryDir& base, const std::string& name, bool withMarker)
{
    fs::path dir = fs::path(base.path().toStdString()) / name;
    fs::create_directories(dir);
    if (withMarker) std::ofstream(dir / "strings.json") << "{}";
    return dir.string();
}

// True when the picture has both see-through and solid parts: an overlay, not a filled box.
bool hasTransparencyAndContent(const QImage& image)
{
    // Alpha 0 counts as clear and 200 or more as solid. Values from 1 to 199, such as softened
    // edges, count as neither, so a faint picture fails. An image that did not load has no pixels,
    // both flags stay false, and the check fails as well.
    bool clear = false, solid = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            int a = qAlpha(image.pixel(x, y));
            clear |= a == 0;
            solid |= a >= 200;
        }
    return clear && solid;
}

}  // namespace

TEST(ResourceLocator, SearchesTheEnvironmentThenTheInstallThenTheBuildTree)
{
    // Nothing here creates this folder, yet it is expected in the list: searchFolders names
    // candidates, and findRoot decides which one is usable.
    test::ScopedEnv env("TESSURA_RESOURCES", "/somewhere/else");
    std::vector<std::string> folders = resources::searchFolders();
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0], "/somewhere/else");
    // On Linux this link names the running binary, so the expected folders depend on where the
    // test program lies and not on the directory it was started from.
    fs::path programDir = fs::read_symlink("/proc/self/exe").parent_path();
    // Normalising removes the `..` step by text alone: a program in /opt/t/bin gives
    // /opt/t/share/tessura, not /opt/t/bin/../share/tessura.
    EXPECT_EQ(folders[1], (programDir / ".." / "share" / "tessura").lexically_normal().string());
    EXPECT_EQ(folders[2], (programDir / "resources").string());
    // The test runner has to set TESSURA_BINARY_DIR, because building a std::string from the null
    // that getenv returns for an unset variable is undefined.
    EXPECT_EQ(folders[3], std::string(std::getenv("TESSURA_BINARY_DIR")) + "/resources");

    // Without the variable its entry disappears altogether, leaving three folders and no empty
    // first one. This object is destroyed before `env`, so the two settings are undone in reverse
    // order.
    test::ScopedEnv unset("TESSURA_RESOURCES", std::nullopt);
    EXPECT_EQ(resources::searchFolders().size(), 3u);
}

TEST(ResourceLocator, TakesTheFirstFolderThatHoldsTheStringsTable)
{
    QTemporaryDir base;
    std::string empty = makeFolder(base, "empty", false);
    std::string first = makeFolder(base, "first", true);
    std::string second = makeFolder(base, "second", true);
    // The first three candidates each fail in their own way: an empty name, a folder that does not
    // exist, and one that exists without the marker. The search must pass over them and stop at
    // `first`, although `second` qualifies too.
    EXPECT_EQ(resources::findRoot({"", "/no/such/folder", empty, first, second}), first);
    // With the two good folders swapped the answer swaps too, so position in the list decides, not
    // name or age.
    EXPECT_EQ(resources::findRoot({second, first}), second);
    EXPECT_EQ(resources::findRoot({empty, "/no/such/folder"}), "");
    // The process's own root is the build's folder that the test runner names.
    EXPECT_EQ(resources::root(), std::getenv("TESSURA_RESOURCES"));
}

TEST(ResourceFiles, EveryNamedImageLoadsAtItsSizeAndTwiceIt)
{
    struct Image {
        const char* name;
        // The side of the square picture in pixels at normal scale. The icon must also offer twice
        // that, so 22 stands for 22x22 and 44x44.
        int points;
    };
    const Image images[] = {
        {"StatusIconNeutral", 22}, {"StatusIconBlueNine", 22}, {"StatusIconOrangeNine", 22},
        {"StatusIconWarning", 22},
        {"Webcam", 16}, {"HubModeMulticam", 16}, {"HubModeAuditorium", 16}, {"RoomReserved", 16},
        {"RoomPreferredOn", 16}, {"RoomPreferredOff", 16}, {"RoomPreferredOffOnHover", 16},
        {"Participants", 16}, {"HubHdmi", 16},
        {"PresenterPlay", 24}, {"PresenterStop", 24}, {"PresenterPause", 24},
        {"PresenterResume", 24}, {"PresenterLock", 24}, {"PresenterUnlock", 24},
        {"PresenterAdd", 24}, {"PresenterAddMyCamera", 24}, {"PresenterRemoveMyCamera", 24},
        {"PresenterOpenPresentation", 24}, {"PresenterSetMeAsSpeaker", 24},
        {"HeaderSearch", 16}, {"HeaderDots", 16}, {"HeaderClose", 16}, {"HeaderCancel", 16},
        {"MenuCheckmark", 12}, {"MenuSubmenuArrow", 12},
        {"MulticamUndock", 16}, {"MulticamDock", 16}, {"TitlebarIcon", 16}, {"Logo", 64},
    };
    for (const Image& image : images) {
        SCOPED_TRACE(image.name);
        const std::string file = resources::imagePath(image.name);
        // An ASSERT leaves the whole test, so one missing file hides the results for the images
        // after it. The EXPECT checks below let the loop go on.
        ASSERT_FALSE(file.empty());
        QImage normal(QString::fromStdString(file));
        EXPECT_EQ(normal.size(), QSize(image.points, image.points));
        EXPECT_TRUE(hasTransparencyAndContent(normal));

        QIcon icon = resources::icon(image.name);
        ASSERT_FALSE(icon.isNull());
        // The sizes come from the pictures the icon holds, so the doubled size shows up only if a
        // second, larger picture was added to it.
        const QList<QSize> sizes = icon.availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(image.points, image.points)));
        EXPECT_TRUE(sizes.contains(QSize(2 * image.points, 2 * image.points)));
    }
    // An unknown name is answered with an empty path and a null icon, which is how callers can
    // tell that there is no such picture.
    EXPECT_EQ(resources::imagePath("NoSuchImage"), "");
    EXPECT_TRUE(resources::icon("NoSuchImage").isNull());
}

TEST(ResourceFiles, OverlaysAreTransparentPicturesSizedForTheSharedPicture)
{
    struct Overlay {
        const char* name;
        QSize size;
    };
    const Overlay overlays[] = {
        {"OSD/Arrow_1080", {48, 76}},
        {"OSD/SmallArrow_1080", {30, 48}},
        // Placed 69 pixels up and left of the centre of the picture.
        {"OSD/Pause_1080", {138, 138}},
        {"OSD/TextBackground", {640, 54}},
        {"OSD/Watermark", {128, 128}},
    };
    for (const Overlay& overlay : overlays) {
        SCOPED_TRACE(overlay.name);
        // The name may carry a subfolder, and the extension is passed separately without its dot.
        const std::string file = resources::path(overlay.name, "png");
        ASSERT_FALSE(file.empty());
        QImage image(QString::fromStdString(file));
        EXPECT_EQ(image.size(), overlay.size);
        // This looks only at the pixel format. The next check makes sure the alpha channel is
        // really used, since a picture can have one and still be solid throughout.
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_TRUE(hasTransparencyAndContent(image));
    }
    // The pointer's hot spot is the picture's top-left corner: the arrow's tip must be there.
    QImage arrow(QString::fromStdString(resources::path("OSD/Arrow_1080", "png")));
    // Takes the strongest alpha in the 6x6 corner instead of pixel (0, 0) alone, so a softened
    // outline at the very tip passes as long as one solid pixel lies within six pixels of the
    // corner on both axes.
    int tipAlpha = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) tipAlpha = std::max(tipAlpha, qAlpha(arrow.pixel(x, y)));
    EXPECT_GE(tipAlpha, 200);
}

TEST(ResourceFiles, PlaceholderFramesAreWholeOpaqueBgraPictures)
{
    struct Frame {
        const char* name;
        int width, height;
    };
    for (const Frame& frame : {Frame{"frame_720p", 1280, 720}, Frame{"frame_1080p", 1920, 1080}}) {
        SCOPED_TRACE(frame.name);
        const std::string file = resources::path(frame.name, "bgra");
        ASSERT_FALSE(file.empty());
        std::string bytes;
        {
            // Binary mode and the stream iterator keep each byte as it is, with no skipping of
            // white space. The inner scope closes the file before the checks.
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        // The file is bare pixels without a header: 1280 x 720 x 4 = 3,686,400 bytes and 1920 x
        // 1080 x 4 = 8,294,400. This must be an ASSERT, because the code below reads `bytes[i +
        // 3]` and `bytes[2]` without checking bounds.
        ASSERT_EQ(bytes.size(), size_t(frame.width) * frame.height * 4);
        bool opaque = true, hasText = false;
        for (size_t i = 0; i < bytes.size(); i += 4) {
            // Plain char may be signed, in which case a stored 255 reads as -1. The cast is what
            // makes the comparisons with 255, 200 and 64 mean what they say.
            opaque &= static_cast<unsigned char>(bytes[i + 3]) == 255;
            // Blue, green and red all bright: the light lettering on the dark background.
            hasText |= static_cast<unsigned char>(bytes[i]) > 200 &&
                       static_cast<unsigned char>(bytes[i + 1]) > 200 &&
                       static_cast<unsigned char>(bytes[i + 2]) > 200;
        }
        EXPECT_TRUE(opaque);
        EXPECT_TRUE(hasText);
        // The top-left corner is background: dark.
        EXPECT_LT(static_cast<unsigned char>(bytes[2]), 64);
    }
}

TEST(ResourceFiles, LicenceTextAndFontRulesArePresent)
{
    const std::string licence = resources::path("license", "md");
    ASSERT_FALSE(licence.empty());
    std::string text;
    {
        std::ifstream in(licence);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    QTextDocument document;
    document.setMarkdown(QString::fromStdString(text));
    // The title is looked for in the rendered plain text, so Markdown signs around or inside it do
    // not matter.
    EXPECT_TRUE(document.toPlainText().contains("Tessura Licence Agreement"));
    EXPECT_FALSE(resources::path("fonts/tessura-fonts", "conf").empty());
    // The base name exists, but not with this extension: both parts must match, and a miss gives
    // an empty path.
    EXPECT_EQ(resources::path("license", "rtf"), "");
}

TEST(BundleValues, NameAndVersionForDialogsAndVersionChecks)
{
    EXPECT_EQ(resources::bundleDisplayName(), "Tessura");
    // The project's version: four numbers, as the hub's version check compares them.
    EXPECT_EQ(resources::bundleVersion(), "2.3.0.0");
}
