// Camera out's choices, from tables: the format search over a device's formats (with the larger-first
// pass and the walk down), the standard-size steps, the camera choice and the completed text.

#include "media/CameraFormatSearch.h"

#include "tests/media/CaseName.h"

#include <gtest/gtest.h>

namespace tessura::media {
namespace {

using capture::CameraDeviceInfo;
using capture::CameraFormat;
using capture::FrameRateRange;

// Builds one table row's format. The second field is 0 in each, so the formats of a case differ
// only in subtype, size and rates.
CameraFormat fmt(const char* subtype, int w, int h, std::vector<FrameRateRange> rates)
{
    return CameraFormat{subtype, 0, w, h, std::move(rates)};
}

// Ranges with two different ends are expected to give a whole rate over 1, as 30/1. Ranges whose
// ends are equal are expected in millionths: 25 gives 25000000/1000000, and 30000/1001 gives
// 29970030/1000000 after rounding.
const FrameRateRange kUpTo30{1, 30};
const FrameRateRange k25To30{25, 30};
const FrameRateRange kFixed25{25, 25};
const FrameRateRange kNtsc{30000.0 / 1001.0, 30000.0 / 1001.0};

// One search: the camera's formats, the size code and the frame rate asked for, then what must
// come out. With found false the numbers after it are not checked.
struct FormatCase {
    const char* name;
    std::vector<CameraFormat> formats;
    SizeType sizeType;
    int framerate;
    bool found;
    int formatIndex;       // into formats, when found
    int num, den;
    // May differ from the size of the chosen format. Size code 1 sends 1920x1080, 2 sends 1280x720
    // and 7 sends 640x360, so an 848x480 format at code 2 still goes out as 1280x720.
    int width, height;     // size sent
};

// A rate is served when a range holds it or, as with 29.97 for 30, comes close to it. At 24 the
// wanted rates are 24, 25 and 30, so a 25 to 30 camera is taken at 25. At 60 there is no other
// rate to fall back to, so the search finds nothing.
const FormatCase kFormatCases[] = {
    {"720p at 30 from a 1080p and 720p camera",
     {fmt("2vuy", 1920, 1080, {kUpTo30}), fmt("2vuy", 1280, 720, {kUpTo30})}, 2, 30, true, 1, 30, 1, 1280, 720},
    {"24 falls back to 25 on a 25 to 30 camera", {fmt("2vuy", 1280, 720, {k25To30})}, 2, 24, true, 0, 25, 1, 1280, 720},
    {"a fixed 25 keeps its fraction", {fmt("420v", 1280, 720, {kFixed25})}, 2, 25, true, 0, 25000000, 1000000, 1280, 720},
    {"29.97 is a fixed rate that serves 30", {fmt("yuvs", 1280, 720, {kNtsc})}, 2, 30, true, 0, 29970030, 1000000, 1280,
     720},
    {"a 1080p-only camera at size code 7 sends its 1080p scaled down", {fmt("2vuy", 1920, 1080, {kUpTo30})}, 7, 30, true,
     0, 30, 1, 640, 360},
    {"a 1080p-only camera at size code 1 needs no larger-first pass", {fmt("2vuy", 1920, 1080, {kUpTo30})}, 1, 30, true,
     0, 30, 1, 1920, 1080},
    {"a 4:3 camera at size code 7 sends the smallest larger format",
     {fmt("2vuy", 1280, 960, {kUpTo30}), fmt("2vuy", 640, 480, {kUpTo30})}, 7, 30, true, 1, 30, 1, 640, 360},
    {"every format above 1080p is not supported",
     {fmt("2vuy", 2560, 1440, {kUpTo30}), fmt("2vuy", 3840, 2160, {kUpTo30})}, 2, 30, false, 0, 0, 0, 0, 0},
    {"no format supports the rate", {fmt("2vuy", 1280, 720, {k25To30})}, 2, 60, false, 0, 0, 0, 0, 0},
    {"motion JPEG is never chosen",
     {fmt("dmb1", 1280, 720, {kUpTo30}), fmt("2vuy", 848, 480, {kUpTo30})}, 2, 30, true, 1, 30, 1, 1280, 720},
    {"of equal areas the later one wins",
     {fmt("420v", 1280, 720, {kUpTo30}), fmt("yuvs", 1280, 720, {kUpTo30})}, 2, 30, true, 1, 30, 1, 1280, 720},
    {"the first wanted rate wins over a larger format",
     {fmt("2vuy", 1280, 720, {FrameRateRange{30, 30}}), fmt("2vuy", 640, 360, {FrameRateRange{24, 24}})}, 2, 24, true,
     1, 24000000, 1000000, 1280, 720},
    {"the last matching range sets the rate", {fmt("2vuy", 1280, 720, {kUpTo30, kFixed25})}, 2, 25, true, 0, 25000000,
     1000000, 1280, 720},
};

class FormatSearch : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSearch, ChoosesFormatRateAndSize)
{
    const FormatCase& c = GetParam();
    std::optional<CameraOutFormat> chosen = chooseCameraOutFormat(c.formats, c.sizeType, c.framerate);
    // An assertion that ends the test, because the lines below dereference the result.
    ASSERT_EQ(chosen.has_value(), c.found);
    if (!c.found) return;
    // Compares the whole format and not only its size: in the case of equal areas the two formats
    // differ in nothing but their subtype.
    EXPECT_EQ(chosen->suitable.format, c.formats[c.formatIndex]);
    EXPECT_EQ(chosen->suitable.frameRateNum, c.num);
    EXPECT_EQ(chosen->suitable.frameRateDen, c.den);
    EXPECT_EQ(chosen->width, c.width);
    EXPECT_EQ(chosen->height, c.height);
}

// gtest allows only letters, digits and underscores in these names and wants them unique, so the
// sentences go through caseName and must stay distinct after it.
INSTANTIATE_TEST_SUITE_P(Cases, FormatSearch, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return test::caseName(info.param.name); });

// With no rates given, formats with an empty rate list qualify too, and the rate comes back as
// 0/1.
TEST(FormatSearchWithoutRates, TakesTheLargestAcceptedFormatWithinTheSizeUnchecked)
{
    // Within 1280x1000 the 1280x960 format has the largest area but is motion JPEG, and 1920x1080
    // is too large. That leaves 1280x720 ahead of 640x480.
    std::vector<CameraFormat> formats = {fmt("2vuy", 640, 480, {}), fmt("yuvs", 1280, 720, {}),
                                         fmt("2vuy", 1920, 1080, {kUpTo30}), fmt("dmb1", 1280, 960, {kUpTo30})};
    auto found = getSuitableDeviceResolutionForDevice(formats, 1280, 1000, std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->format, formats[1]);
    EXPECT_EQ(found->frameRateNum, 0);
    EXPECT_EQ(found->frameRateDen, 1);
    // Each of the four formats is larger than 320x180, and without a fit the result is empty, not
    // the smallest format.
    EXPECT_FALSE(getSuitableDeviceResolutionForDevice(formats, 320, 180, std::nullopt));
}

// Width and height may be swapped, since only their product counts: 1080x1920 has the area of
// 1920x1080 and steps to 1280x720.
TEST(StandardSizes, StepDownByAreaOnly)
{
    struct Step {
        int w, h;
        VideoDimensions next;
    };
    // The area has to be that of a standard size. 640x480 is 307200 pixels, between 848x480 and
    // 640x360, and gives 0x0 as the last step does, not the next smaller size.
    const Step steps[] = {{1920, 1080, {1280, 720}}, {1080, 1920, {1280, 720}}, {1280, 720, {1120, 630}},
                          {1120, 630, {960, 540}},   {960, 540, {848, 480}},    {848, 480, {640, 360}},
                          {640, 360, {352, 288}},    {352, 288, {320, 180}},    {320, 180, {0, 0}},
                          {640, 480, {0, 0}},        {0, 0, {0, 0}}};
    for (const Step& s : steps)
        EXPECT_EQ(findNextSuitableDimensionsForWidth(s.w, s.h), s.next) << s.w << "x" << s.h;
}

// The rate asked for comes first and the search takes the first one that a format serves, so the
// order decides the result. 25 tries 24 before 30, while 60 stands alone.
TEST(FrameRates, WantedRatesInTheirOrder)
{
    EXPECT_EQ(cameraOutFrameRates(24), (std::vector<double>{24, 25, 30}));
    EXPECT_EQ(cameraOutFrameRates(30), (std::vector<double>{30, 25, 24}));
    EXPECT_EQ(cameraOutFrameRates(25), (std::vector<double>{25, 24, 30}));
    EXPECT_EQ(cameraOutFrameRates(60), (std::vector<double>{60}));
}

struct DeviceCase {
    const char* name;
    std::vector<CameraDeviceInfo> devices;
    const char* stored;
    const char* expected;  // uniqueID, or nullptr: "Video device is not available"
};

// These stand above kDeviceCases because globals of one file are initialised in the order of their
// definition, and the table copies them. Two cameras of our own with different names show that
// skipping one does not let the other through.
const CameraDeviceInfo kOwn{"own", "Tessura", ""};
const CameraDeviceInfo kOwnToo{"own2", "Tessura Camera", ""};
const CameraDeviceInfo kBuiltIn{"built-in", "Integrated Camera", "/dev/video0"};
const CameraDeviceInfo kUsb{"usb", "USB Camera", "/dev/video2"};

// Order matters where the stored camera cannot be used: the first camera that is not our own is
// taken, so swapping kUsb and kBuiltIn changes the answer from "built-in" to "usb".
const DeviceCase kDeviceCases[] = {
    {"the stored camera", {kOwn, kBuiltIn, kUsb}, "usb", "usb"},
    {"a stored camera that is not connected gives the first other", {kOwn, kBuiltIn, kUsb}, "gone", "built-in"},
    {"no stored camera gives the first other", {kOwn, kUsb, kBuiltIn}, "", "usb"},
    {"our own camera is skipped even when stored", {kOwn, kBuiltIn}, "own", "built-in"},
    {"only our own cameras", {kOwn, kOwnToo}, "own", nullptr},
    {"no cameras at all", {}, "", nullptr},
};

class CameraChoice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(CameraChoice, SkipsOurOwnAndPrefersTheStoredOne)
{
    const DeviceCase& c = GetParam();
    std::optional<CameraDeviceInfo> chosen = chooseCameraOutDevice(c.devices, c.stored);
    // A null expected means that no camera may be chosen. It has to be handled before the
    // comparison with uniqueID below.
    if (!c.expected) {
        EXPECT_FALSE(chosen);
        return;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->uniqueID, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraChoice, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& info) { return test::caseName(info.param.name); });

TEST(CameraOutText, HeadFieldsAndRewrites)
{
    // The sent size is 16:9 and the camera 4:3, so that the head has something to crop: at 640
    // wide the picture is 480 high, and videobox cuts it to 360.
    CameraOutTextParams p;
    p.width = 640;
    p.height = 360;
    p.cameraWidth = 640;
    p.cameraHeight = 480;
    p.bitrate = 2500;
    p.hubIp = "127.0.0.9";
    p.framerate = 25;
    // Both [HUBIP] marks are filled in. gop-size=30 becomes four times the frame rate, 4 x 25 =
    // 100, also at the end of a longer key such as other-gop-size. gop-size=300 stays, as the
    // number must be 30 as a whole.
    const std::string text = completeCameraOutPipeline(
        "enc bitrate=[BITRATE] gop-size=30 ! mux gop-size=300 ! udpsink host=[HUBIP] ! udpsink host=[HUBIP] "
        "other-gop-size=30",
        p);
    EXPECT_EQ(text,
              "identity name=camera_out_joint ! enc bitrate=2500 gop-size=100 ! mux gop-size=300 ! udpsink "
              "host=127.0.0.9 ! udpsink host=127.0.0.9 other-gop-size=100");
    EXPECT_EQ(cameraOutPipelineHead(p),
              "appsrc name=videosrc ! videoscale ! capsfilter caps=video/x-raw,width=640,height=480 ! videobox "
              "autocrop=true ! capsfilter caps=video/x-raw,width=640,height=360 ! watchdog name=camera_out_watchdog ! "
              "videoconvert");

    // The scaled height keeps the camera's aspect ratio at the sent width, rounded.
    p.width = 1280;
    // Here the shapes agree: 1280 x 1080 / 1920 = 720, so the scaled height is already the sent
    // one.
    p.height = 720;
    p.cameraWidth = 1920;
    p.cameraHeight = 1080;
    // rfind from position 0 can match only at the very start, so this checks how the head begins
    // and leaves the rest open.
    EXPECT_EQ(cameraOutPipelineHead(p).rfind(
                  "appsrc name=videosrc ! videoscale ! capsfilter caps=video/x-raw,width=1280,height=720 ! videobox", 0),
              0u);
    // The hub's text is never read as a format.
    EXPECT_NE(completeCameraOutPipeline("textoverlay text=%d%s%n", p).find("text=%d%s%n"), std::string::npos);
}

}  // namespace
}  // namespace tessura::media
