// The incoming streams' completion of the hub's texts: where the tails' joints go, what is
// rewritten, and that a text without markers is left as the hub sent it.

#include "media/IncomingText.h"
#include "tests/media/CaseName.h"

#include <gtest/gtest.h>

namespace tessura::media {
namespace {

// Runs hub pipeline texts with bracketed markers through the completion functions and compares the
// whole resulting string. For camera video the result also carries two flags, which tell the
// caller which tails the text received. The constants spell out what a marker turns into, so each
// table row shows only the surrounding text.
const std::string kVideoTail = std::string("! identity name=") + kVideoInVideoJoint;
const std::string kAudioTail = std::string("! identity name=") + kVideoInAudioJoint;
// The two texts differ in the layout field alone. A row with the audio marker expects the first to
// become the second, while the row without markers expects it untouched.
const std::string kInterleaved =
    "capsfilter name=AUDIOSRCELEM caps=\"audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2\"";
const std::string kNonInterleaved =
    "capsfilter name=AUDIOSRCELEM caps=\"audio/x-raw,format=F32LE,layout=non-interleaved,rate=44100,channels=2\"";

struct VideoInCase {
    const char* description;
    std::string hubText;
    std::string expected;
    bool videoTail;
    bool audioTail;
};

class VideoInCompletion : public ::testing::TestWithParam<VideoInCase> {};

TEST_P(VideoInCompletion, Completes)
{
    const VideoInCase& c = GetParam();
    // A plain EXPECT on each result lets a wrong text and a wrong flag show up in the same run.
    VideoInText out = completeVideoInPipeline(c.hubText, "10.0.0.7");
    EXPECT_EQ(out.text, c.expected);
    EXPECT_EQ(out.videoTail, c.videoTail);
    EXPECT_EQ(out.audioTail, c.audioTail);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VideoInCompletion,
    ::testing::Values(
        VideoInCase{"both markers and the hub address",
                    "udpsrc address=[HUBIP] ! dec [VIDEOSRCELEM] udpsrc ! adec ! " + kInterleaved + " [AUDIOSRCELEM]",
                    "udpsrc address=10.0.0.7 ! dec " + kVideoTail + " udpsrc ! adec ! " + kNonInterleaved + " " +
                        kAudioTail,
                    true, true},
        VideoInCase{"video only", "src ! dec [VIDEOSRCELEM]", "src ! dec " + kVideoTail, true, false},
        VideoInCase{"audio marker without the capsfilter the rewrite looks for", "src ! adec [AUDIOSRCELEM]",
                    "src ! adec " + kAudioTail, false, true},
        VideoInCase{"no markers: as sent", "src ! dec ! fakesink " + kInterleaved,
                    "src ! dec ! fakesink " + kInterleaved, false, false}),
    [](const auto& info) { return test::caseName(info.param.description); });

TEST(ScreenInCompletion, AppendsTheTailsJointAndFillsTheHubAddress)
{
    // The address goes in at both places, even inside an element name, so this is plain text
    // replacement. The joint is appended although the text has no marker for it.
    EXPECT_EQ(completeScreenInPipeline("udpsrc address=[HUBIP] ! avdec_h264 name=[HUBIP]x", "10.0.0.7"),
              "udpsrc address=10.0.0.7 ! avdec_h264 name=10.0.0.7x ! identity name=screen_in_joint");
}

TEST(IncomingCodecWord, ByCodecCode)
{
    // Indexed by codec code, so the loop bound must match the list's length. Codes 1 and 3 share
    // one word.
    const char* expected[] = {"H264", "H264_HQ", "MJPEG", "H264_HQ"};
    for (CodecType code = 0; code < 4; ++code) EXPECT_STREQ(incomingCodecWord(code), expected[code]) << code;
}

}  // namespace
}  // namespace tessura::media
