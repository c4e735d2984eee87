// The completion of the hub's screen-out text, from a table of hub texts and settings.

#include "media/PipelineText.h"
#include "media/SettingValues.h"

#include "tests/media/CaseName.h"

#include <gtest/gtest.h>

namespace tessura::media {
namespace {

// Checks how the hub's screen-out text is completed, and the helpers that work rests on. Each
// table row becomes one parameterised test: its bitrate and key-frame interval go into the
// parameters, and the completed text must equal the fixed leading joint followed by the row's
// tail. Separate tests pin the ends of the pipeline head, the text replacement and the reading of
// numbers from JSON settings.
struct Case {
    const char* name;
    const char* hubText;
    long bitrate;
    int keyframeInterval;
    const char* expectedTail;  // what follows the head's joint
};

// The encoder's name arrives together with the bitrate: "[BITRATE]" at 800 becomes "800
// name=codec", and a text without that placeholder gets no name. The rows on key-frame intervals
// and caps come in pairs, one that matches and one near miss: an interval of 30 is replaced but 60
// is not, and baseline turns into main only in the longer caps string.
const Case kCases[] = {
    {"bitrate above the ceiling starts at 1000 and names the encoder",
     "x264enc bitrate=[BITRATE] ! fakesink", 2500, 120, "x264enc bitrate=1000 name=codec ! fakesink"},
    {"bitrate below the ceiling is kept", "x264enc bitrate=[BITRATE] ! fakesink", 800, 120,
     "x264enc bitrate=800 name=codec ! fakesink"},
    {"every placeholder, every time", "enc bitrate=[BITRATE] ! udpsink host=[HUBIP] ! udpsink host=[HUBIP]", 500, 120,
     "enc bitrate=500 name=codec ! udpsink host=127.0.0.160 ! udpsink host=127.0.0.160"},
    {"the audio sink placeholder disappears", "mux name=mux ! fakesink [AUDIOSINKELEM]", 500, 120,
     "mux name=mux ! fakesink "},
    {"key-frame interval from the capture rate", "enc max-keyframe-interval=30 ! fakesink", 500, 199,
     "enc max-keyframe-interval=199 ! fakesink"},
    {"other key-frame intervals stay", "enc max-keyframe-interval=60 ! fakesink", 500, 199,
     "enc max-keyframe-interval=60 ! fakesink"},
    {"baseline caps become main",
     "enc ! video/x-h264,stream-format=byte-stream,alignment=au,profile=baseline ! fakesink", 500, 120,
     "enc ! video/x-h264,stream-format=byte-stream,alignment=au,profile=main ! fakesink"},
    {"other caps stay", "enc ! video/x-h264,profile=baseline ! fakesink", 500, 120,
     "enc ! video/x-h264,profile=baseline ! fakesink"},
    {"a text without placeholders is taken as it is", "videoconvert ! fakesink", 500, 120,
     "videoconvert ! fakesink"},
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct.
// Without it a failure would print the row as raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class PipelineTextTable : public ::testing::TestWithParam<Case> {};

TEST_P(PipelineTextTable, CompletesTheHubText)
{
    const Case& c = GetParam();
    ScreenOutTextParams params;
    params.bitrate = c.bitrate;
    params.hubIp = "127.0.0.160";
    params.keyframeInterval = c.keyframeInterval;
    // The joint is put in front even when the hub's text holds nothing to replace.
    EXPECT_EQ(completeScreenOutPipeline(c.hubText, params), std::string("identity name=screen_out_joint ! ") + c.expectedTail)
        << c.name;
}

// The row names contain spaces and punctuation, which GoogleTest does not accept in test names,
// hence the conversion. The converted names must also differ from one another.
INSTANTIATE_TEST_SUITE_P(Texts, PipelineTextTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return test::caseName(info.param.name); });

// The picture overlays are no part of the head's text: the engine puts them between the border and
// the label once the head is built.
TEST(PipelineText, HeadFeedsTheHubTextThroughTheLabelWatchdogAndNewestFrameQueue)
{
    std::string head = kScreenOutPipelineHead;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check that pins the order of the elements.
    EXPECT_EQ(head.rfind("appsrc name=screensrc ! videocrop name=videocrop ! videobox name=videobox ! "
                         "textoverlay name=osd_name text=\"\" ! watchdog name=screen_out_watchdog ! ",
                         0),
              0u);
    EXPECT_EQ(head.find("gdkpixbufoverlay"), std::string::npos);
    // The byte and buffer limits are off at 0, and the time limit is one nanosecond, so waiting
    // frames fill the queue almost at once. In leaky mode 2 it then drops old frames instead of
    // holding up the capture.
    EXPECT_TRUE(head.ends_with(
        "queue name=pretcpsinkqueue max-size-bytes=0 max-size-time=1 max-size-buffers=0 leaky=2"));
}

TEST(PipelineText, ReplaceAllNeverRescansWhatItPutIn)
{
    // The replacement contains the pattern itself, so a search that resumed inside the inserted
    // text would never end. Two matches, each doubled, give four.
    EXPECT_EQ(replaceAll("[A][A]", "[A]", "[A][A]"), "[A][A][A][A]");
    // An empty pattern would match at every position, so the text must come back unchanged.
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

TEST(SettingValues, NumbersAsTheHubSendsThem)
{
    using nlohmann::json;
    // Strings are read up to the first character that is no digit, after leading blanks and a
    // sign: " 800kbps" gives 800, and "fast" gives 0 rather than an error.
    EXPECT_EQ(intValue(json("2500")), 2500);
    EXPECT_EQ(intValue(json(" 800kbps")), 800);
    EXPECT_EQ(intValue(json("-12")), -12);
    EXPECT_EQ(intValue(json("fast")), 0);
    EXPECT_EQ(intValue(json(30)), 30);
    // The fraction is cut off, not rounded.
    EXPECT_EQ(intValue(json(29.97)), 29);
    EXPECT_EQ(intValue(json(true)), 1);
    EXPECT_EQ(intValue(json()), 0);
    // A number too large for a long stops at the largest value instead of wrapping round.
    EXPECT_EQ(intValue(json("99999999999999999999999")), LONG_MAX);
    EXPECT_TRUE(boolValue(json(1)));
    EXPECT_TRUE(boolValue(json(true)));
    EXPECT_FALSE(boolValue(json(0)));
    EXPECT_FALSE(boolValue(json()));
}

}  // namespace
}  // namespace tessura::media
