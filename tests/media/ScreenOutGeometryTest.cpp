// Screen-out geometry from tables: target sizes, capture scale, centring border, label and pointer
// placement, rates.

#include "media/ScreenOutGeometry.h"

#include "tests/media/CaseName.h"

#include <gtest/gtest.h>

namespace tessura::media {
namespace {

// Pins the arithmetic that takes a display to an encoded picture. A size code gives a target size,
// the display is fitted into it and aligned to multiples of 16, and the first captured frame then
// settles crop, border and pointer scale. Label, pointer and rate tests check what is placed on or
// derived from that picture. Expected values are written out as numbers, so a changed rounding
// rule shows up as a difference of one.
TEST(ScreenOutGeometry, SizeCodes)
{
    // The position in the list is the size code, so the order matters.
    const PixelSize expected[] = {{3840, 2160}, {1920, 1080}, {1280, 720}, {1120, 630}, {960, 540}, {854, 480},
                                  {640, 480},   {640, 360},   {352, 288},  {320, 240},  {320, 180}};
    for (SizeType code = 0; code <= 10; ++code) EXPECT_EQ(screenOutTargetSize(code), expected[code]) << code;
    // Codes past the list fall back to the same size as code 7, up to the largest 32-bit value.
    for (SizeType other : {11u, 12u, 255u, 0xffffffffu}) EXPECT_EQ(screenOutTargetSize(other), (PixelSize{640, 360}));
}

struct DisplayCase {
    const char* name;
    // Display size in points, and the number of pixels per point.
    double dw, dh, backing;
    SizeType code;
    int requestedW, requestedH;
    // The encoded size: the fitted picture with each side rounded up to a multiple of 16.
    int W, H;
    // Relates to the display's pixels, not its points: 1728 / (1440 x 2) = 0.6.
    double captureScale;
    int frameW, frameH;  // what the capture delivers at that scale
    // In the order left, right, top, bottom.
    Margins margins;
    double pointerScaleX, pointerScaleY;  // after the first frame
};

// First row, traced: 1440x900 points fitted into 1920x1080 are limited by height, 1080 / 900 =
// 1.2, so the width is 1440 x 1.2 = 1728. That is already a multiple of 16, but 1080 goes up to
// 1088, which leaves 4 pixels of border above and below. The pointer scale is taken from points,
// so it is 1.2 while the capture scale is 0.6. In the ultra-wide row the width limits instead:
// 1280 / 2560 = 0.5 gives 540 lines, aligned to 544.
const DisplayCase kDisplays[] = {
    {"1440x900 at scale 2, 1080p: narrower than 16:9", 1440, 900, 2.0, 1, 1920, 1080, 1728, 1088, 0.6, 1728, 1080,
     {0, 0, 4, 4}, 1.2, 1.2},
    {"1920x1080, 1080p: same aspect, 4-pixel border", 1920, 1080, 1.0, 1, 1920, 1080, 1920, 1088, 1.0, 1920, 1080,
     {0, 0, 4, 4}, 1.0, 1.0},
    {"1280x800, 1080p: never enlarged", 1280, 800, 1.0, 1, 1280, 800, 1280, 800, 1.0, 1280, 800, {0, 0, 0, 0}, 1.0,
     1.0},
    {"1366x768, 1080p: the display's own size, width aligned", 1366, 768, 1.0, 1, 1366, 768, 1376, 768, 1.0, 1366,
     768, {5, 5, 0, 0}, 1.0, 1.0},
    {"1920x1080, 720p", 1920, 1080, 1.0, 2, 1280, 720, 1280, 720, 2.0 / 3.0, 1280, 720, {0, 0, 0, 0}, 2.0 / 3.0,
     2.0 / 3.0},
    {"1920x1080, 540p (code 4)", 1920, 1080, 1.0, 4, 960, 540, 960, 544, 0.5, 960, 540, {0, 0, 2, 2}, 0.5, 0.5},
    {"1920x1080, unknown code 12 asks for 360p", 1920, 1080, 1.0, 12, 640, 360, 640, 368, 1.0 / 3.0, 640, 360,
     {0, 0, 4, 4}, 1.0 / 3.0, 1.0 / 3.0},
    {"1440x900 at scale 2, 2160p: the display's points", 1440, 900, 2.0, 0, 1440, 900, 1440, 912, 0.5, 1440, 900,
     {0, 0, 6, 6}, 1.0, 1.0},
    {"2560x1080 ultra-wide, 720p: fitted by width", 2560, 1080, 1.0, 2, 1280, 720, 1280, 544, 0.5, 1280, 540,
     {0, 0, 2, 2}, 0.5, 0.5},
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayTable : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTable, FitsTheDisplayIntoTheWantedSize)
{
    const DisplayCase& c = GetParam();
    ScreenDimensions d = computeScreenDimensions(c.dw, c.dh, c.backing, c.code);
    EXPECT_EQ(d.requested, (PixelSize{c.requestedW, c.requestedH})) << c.name;
    EXPECT_EQ(d.width, c.W) << c.name;
    EXPECT_EQ(d.height, c.H) << c.name;
    EXPECT_EQ(d.width % 16, 0);
    EXPECT_EQ(d.height % 16, 0);
    // Scales such as 1/3 have no exact binary form, hence the tolerance.
    EXPECT_NEAR(d.captureScale, c.captureScale, 1e-9) << c.name;

    // What the capture then delivers, and what the first frame sets up from it.
    int bytesPerRow = (c.frameW * 2 + 63) / 64 * 64;
    // The row length imitates a capture buffer with two bytes per pixel, rounded up to 64: a width
    // of 1366 needs 2732 bytes and gets 2752.
    FrameSetup s = computeFrameSetup(d, c.frameW, c.frameH, bytesPerRow, 0, 0);
    EXPECT_EQ(s.margins, c.margins) << c.name;
    // Border plus frame must give the encoded size exactly, with no pixel lost to halving.
    EXPECT_EQ(c.frameW + s.margins.left + s.margins.right, c.W) << c.name;
    EXPECT_EQ(c.frameH + s.margins.top + s.margins.bottom, c.H) << c.name;
    EXPECT_NEAR(s.scaleX, c.pointerScaleX, 1e-9) << c.name;
    EXPECT_NEAR(s.scaleY, c.pointerScaleY, 1e-9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayTable, ::testing::ValuesIn(kDisplays),
                         [](const ::testing::TestParamInfo<DisplayCase>& info) { return test::caseName(info.param.name); });

TEST(ScreenOutGeometry, OddDifferencesNeverMakeThePictureLarger)
{
    // Every frame size around a target: left + frame + right is the target exactly.
    for (int frame = 1360; frame <= 1376; ++frame) {
        // The height always leaves one odd line, and every second width an odd difference: for
        // 1361 the 15 missing columns split into 7 and 8.
        Margins m = centringMargins(1376, 768, frame, 767);
        EXPECT_EQ(m.left + frame + m.right, 1376) << frame;
        EXPECT_EQ(m.top + 767 + m.bottom, 768);
        EXPECT_LE(std::abs(m.left - m.right), 1);
    }
    // A frame larger than the target is cropped, evenly too.
    Margins crop = centringMargins(640, 368, 643, 368);
    // The margins are negative here and add up to -3.
    EXPECT_EQ(crop.left + 643 + crop.right, 640);
}

TEST(ScreenOutGeometry, AlignmentColumnsAreCroppedFromTheRowPixels)
{
    ScreenDimensions d = computeScreenDimensions(1366, 768, 1.0, 1);
    // 1366 pixels in rows of 2752 bytes (aligned to 64): the source carries 1376 pixels per row.
    FrameSetup s = computeFrameSetup(d, 1366, 768, 2752, 0, 0);
    // 2752 bytes at two per pixel make 1376 columns, of which the last 10 are padding and must not
    // be seen.
    EXPECT_EQ(s.capsWidth, 1376);
    EXPECT_EQ(s.capsHeight, 768);
    EXPECT_EQ(s.cropLeft, 0);
    EXPECT_EQ(s.cropRight, 10);
    // The last two arguments are further columns to hide at the left and right. The right one adds
    // to the padding: 10 + 4 = 14.
    FrameSetup extended = computeFrameSetup(d, 1366, 768, 2752, 2, 4);
    EXPECT_EQ(extended.cropLeft, 2);
    EXPECT_EQ(extended.cropRight, 14);
}

TEST(ScreenOutGeometry, RepeatedFrameSetUpsDoNotCompoundThePointerScale)
{
    ScreenDimensions d = computeScreenDimensions(1440, 900, 2.0, 1);
    // Both calls get the same dimensions and must both give 1728 / 1440 = 1.2. A scale multiplied
    // onto the previous one would reach 1.44 the second time.
    FrameSetup first = computeFrameSetup(d, 1728, 1080, 3456, 0, 0);
    FrameSetup again = computeFrameSetup(d, 1728, 1080, 3456, 0, 0);
    EXPECT_DOUBLE_EQ(first.scaleX, again.scaleX);
    EXPECT_DOUBLE_EQ(first.scaleY, again.scaleY);
}

TEST(ScreenOutGeometry, LabelAt1080)
{
    EXPECT_EQ(labelFontPixels(1080), 27);
    EXPECT_EQ(labelBarHeight(1080), 54);
    EXPECT_EQ(labelTextLimit(1920, 1080), 532);  // round(640 - 108)
    // The same formulas on the aligned height of 1088, with a name 300 pixels wide. The bar is a
    // third of the width, and what sits at the bottom is raised by the 4-pixel border so that it
    // stays on the picture.
    LabelLayout l = computeLabelLayout(1920, 1088, 300, Margins{0, 0, 4, 4});
    EXPECT_EQ(l.fontPixels, 27);           // round(27.2)
    EXPECT_EQ(l.barHeight, 54);            // round(54.4)
    EXPECT_EQ(l.ypad, 14);                 // round(13.5)
    EXPECT_EQ(l.deltax, 783 + 54);         // round((1920 - 300 - 54) / 2) + 2 px
    EXPECT_EQ(l.barWidth, 640);
    EXPECT_EQ(l.barX, 640);
    EXPECT_EQ(l.barY, 1088 - (4 + 54));
    EXPECT_EQ(l.logoX, 783);
    EXPECT_EQ(l.logoY, 1088 - (41 + 4));   // round(54 x 0.75) = 41 (40.5 away from zero)
    EXPECT_EQ(l.logoSize, 27);
    // Counted from the centre of the picture, 960 by 544.
    EXPECT_EQ(l.pauseX, 960 - 69);
    EXPECT_EQ(l.pauseY, 544 - 69);
}

TEST(ScreenOutGeometry, LabelSitsOnTheBottomEdgeOfThePictureWithUnevenMargins)
{
    // Top and bottom differ so that using the wrong one would fail. The bar starts at the left
    // border plus a third of the width, 1376 / 3 rounded to 459.
    LabelLayout l = computeLabelLayout(1376, 768, 100, Margins{5, 5, 1, 2});
    EXPECT_EQ(l.barY, 768 - (2 + l.barHeight));
    EXPECT_EQ(l.barX, 5 + 459);
}

TEST(ScreenOutGeometry, PointerOverlayPosition)
{
    // Each coordinate is scaled, rounded and moved by the left or top border: 50 x 1.2 + 4 = 64.
    // The display's last point, 1439, lands on 1726.8 and so on column 1727, still inside a
    // 1728-pixel frame.
    struct Case {
        double x, y, sx, sy;
        Margins m;
        OverlayPosition expected;
    } cases[] = {
        {0, 0, 1.2, 1.2, {0, 0, 4, 4}, {0, 4}},
        {100, 50, 1.2, 1.2, {0, 0, 4, 4}, {120, 64}},
        {1439, 899, 1.2, 1.2, {0, 0, 4, 4}, {1727, 1083}},
        {10.25, 10.25, 2.0, 2.0, {5, 5, 0, 0}, {26, 21}},  // 20.5 rounds away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(pointerOverlayPosition(c.x, c.y, c.sx, c.sy, c.m), c.expected) << c.x << "," << c.y;
}

TEST(ScreenOutGeometry, Rates)
{
    EXPECT_DOUBLE_EQ(rateMultiplier(false), 1.0);
    EXPECT_DOUBLE_EQ(rateMultiplier(true), 1.66);
    EXPECT_EQ(captureFramesPerSecond(30, 1.66), 50);   // rint(49.8)
    // Four seconds of frames, taken from the unrounded rate: 30 x 1.66 x 4 = 199.2. Starting from
    // the rounded 50 would give 200.
    EXPECT_EQ(keyframeInterval(30, 1.66), 199);        // rint(199.2)
    EXPECT_EQ(captureFramesPerSecond(30, 1.0), 30);
    EXPECT_EQ(keyframeInterval(30, 1.0), 120);
    EXPECT_EQ(captureFramesPerSecond(15, 1.66), 25);   // rint(24.9)
}

}  // namespace
}  // namespace tessura::media
