/*
 * Checks window arithmetic against exact numbers: the picture area fitted into a window, the
 * content size after full screen, and the panel's origin when an undocked window docks again. The
 * functions take plain numbers and return their result, so no window is opened and the tests share
 * no state. Without a usable picture size the area is an empty optional, while the full-screen
 * size falls back to a default.
 */
#include "core/WindowGeometry.h"

#include <gtest/gtest.h>

using namespace tessura;

TEST(WindowGeometry, ScreenInResizeKeepsOneSideAndTurnsTheWindow)
{
    struct Case {
        const char* what;
        double W, H, cw, ch;
        std::optional<std::array<double, 2>> area;
    };
    const double t = 22;
    // Where content is left under the title bar, its shorter side becomes the picture's shorter
    // side. In the first row 700 - 22 leaves 678, so 382 is the shorter: the height is 382 and the
    // width 382 * 1920 / 1080 = 679.1, rounded to 679.
    const std::vector<Case> cases = {
        {"landscape picture in a portrait window: its width becomes the height", 1920, 1080, 382, 700,
         std::array<double, 2>{679, 382}},
        {"landscape picture in a landscape window keeps the picture height", 1920, 1080, 800, 382,
         std::array<double, 2>{640, 360}},
        {"portrait picture in a landscape window turns it", 1080, 1920, 800, 382, std::array<double, 2>{360, 640}},
        {"portrait picture in a portrait window keeps the width", 1080, 1920, 360, 700, std::array<double, 2>{360, 640}},
        {"square picture counts as portrait", 500, 500, 400, 300, std::array<double, 2>{278, 278}},
        {"a half rounds down", 3, 2, 300, 22 + 1, std::array<double, 2>{1, 1}},
        {"no picture width", 0, 1080, 640, 382, std::nullopt},
        {"no picture height", 1920, 0, 640, 382, std::nullopt},
        {"window not laid out", 1920, 1080, 0, 0, std::nullopt},
        {"content no taller than the title bar takes the smallest side", 1920, 1080, 800, 22,
         std::array<double, 2>{640, 360}},
    };
    for (const Case& c : cases) {
        const auto area = screenInPictureArea(c.W, c.H, c.cw, c.ch, t);
        // A mismatch must end the test here, since the lines below dereference both optionals.
        ASSERT_EQ(area.has_value(), c.area.has_value()) << c.what;
        if (!area) continue;
        EXPECT_EQ((std::array<double, 2>{area->width, area->height}), *c.area) << c.what;
        EXPECT_GT(area->width, 0) << c.what;
    }
    // 3 x 2 picture with one point of content: 1.5 rounds to 1, the unrounded value is kept.
    EXPECT_DOUBLE_EQ(screenInPictureArea(3, 2, 300, 23, t)->rawWidth, 1.5);
}

TEST(WindowGeometry, LeavingFullScreenSizesByOrientation)
{
    // The sides are 640 and 360 whatever the exact aspect, plus 22 for the title bar: 360 + 22 =
    // 382, 640 + 22 = 662.
    EXPECT_EQ(exitFullScreenContentSize(1920, 1080, 22), (std::array<double, 2>{640, 382}));
    EXPECT_EQ(exitFullScreenContentSize(1080, 1920, 22), (std::array<double, 2>{360, 662}));
    EXPECT_EQ(exitFullScreenContentSize(500, 500, 22), (std::array<double, 2>{360, 662}));
    // No picture yet: the size the window opens with, not the full screen's.
    EXPECT_EQ(exitFullScreenContentSize(0, 1080, 22), (std::array<double, 2>{640, 382}));
    EXPECT_EQ(exitFullScreenContentSize(1920, -1, 22), (std::array<double, 2>{640, 382}));
}

TEST(WindowGeometry, DockingPlacesThePreviewWhereItWasWithinTheScreen)
{
    const UiRect screen{0, 30, 1920, 1050};  // below a 30-point panel
    const std::array<double, 2> preview{12, 40};
    struct Case {
        const char* what;
        UiRect undocked;
        double panelHeight;
        std::array<double, 2> origin;
    };
    // In the first row x is 500 - 12 = 488, and y 282 puts the preview's top at 282 + 40 = 322, 22
    // below the window's top. The screen ends at 30 + 1050 = 1080, so a 400-point panel may start
    // no lower than 1080 - 20 - 400 = 660.
    const std::vector<Case> cases = {
        {"free space: the preview lands on the undocked picture", {500, 300, 640, 382}, 400, {488, 282}},
        {"too far left: 60 from the screen's left edge", {20, 300, 640, 382}, 400, {60, 282}},
        {"too low: the panel's bottom 20 above the screen's bottom", {500, 900, 640, 180}, 400, {488, 660}},
        {"panel height unknown: only its top is kept in", {500, 1100, 640, 180}, 0, {488, 1060}},
    };
    for (const Case& c : cases) EXPECT_EQ(dockedOrigin(c.undocked, preview, c.panelHeight, screen), c.origin) << c.what;

    // Undocking and docking again put the panel back where it was.
    const UiRect docked{400, 200, 700, 450};
    const std::array<double, 2> out = undockedOrigin(docked, preview);
    EXPECT_EQ(dockedOrigin({out[0], out[1], 640, 360}, preview, docked.height, screen),
              (std::array<double, 2>{docked.x, docked.y}));
}
