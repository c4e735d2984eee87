/*
 * Feeds JSON hub statuses to updateFlags and reads back the HubFlags they produce, then checks the
 * parsing of comma-separated stream parameters. In the two status tests a single HubFlags goes
 * through several updates, so what one step leaves behind is the starting point of the next and
 * the order of the steps matters. The parsing test is a table whose rows don't affect one another.
 */
#include "core/HubStatus.h"

#include <gtest/gtest.h>

using namespace tessura;
using nlohmann::json;

namespace {

json presenter(const std::string& id, bool streamAvailable = true, bool paused = false, const std::string& name = "P")
{
    return {{"id", id}, {"name", name}, {"streamAvailable", streamAvailable}, {"paused", paused}};
}

}  // namespace

TEST(HubStatus, AbsentKeysTakeTheirValuesAndWordsMapToCodes)
{
    HubFlags flags;
    // These three start away from their defaults so that a kept value can be told from a reset
    // one: after an empty status the audio flag falls to false while 1 and 3 survive.
    flags.FLAG_layoutMode = 1;
    flags.FLAG_thumbnailsPosition = 3;
    flags.FLAG_hubAudio = true;
    updateFlags(flags, json::object());
    EXPECT_EQ(flags.presenterCount(), 0u);
    EXPECT_FALSE(flags.FLAG_hubAudio);
    EXPECT_EQ(flags.FLAG_webcamRes, "720p");
    EXPECT_FALSE(flags.FLAG_presentationParameters);
    EXPECT_EQ(flags.FLAG_layoutMode, 1) << "absent layout keeps its value";
    EXPECT_EQ(flags.FLAG_thumbnailsPosition, 3);

    // The multicam keys of the status land in the wirelessAV flags, so the names differ between
    // the JSON and the struct.
    updateFlags(flags, {{"layoutMode", "WEBCAM"}, {"thumbnailsPosition", "LEFT"}, {"maxMulticamStreams", 4},
                        {"multicamEnabled", true}, {"multicamStarted", 1}, {"activeSpeakerSessionId", "77"},
                        {"currentPresentationParameters", "1080p,30,4000"}, {"hubMode", 3}});
    EXPECT_EQ(flags.FLAG_layoutMode, 2);
    EXPECT_EQ(flags.FLAG_thumbnailsPosition, 2);
    EXPECT_EQ(flags.FLAG_maxMulticamStreams, 4);
    EXPECT_TRUE(flags.FLAG_wirelessAVEnabled);
    EXPECT_TRUE(flags.FLAG_wirelessAVStarted) << "an integer flag reads by its truth";
    EXPECT_EQ(flags.FLAG_activeSpeakerSessionId, "77");
    EXPECT_EQ(flags.FLAG_presentationParameters, "1080p,30,4000");
    EXPECT_EQ(flags.FLAG_hubMode, 3);

    // Here the position comes as a number instead of a word, and a presenters value of the wrong
    // type counts as an empty list.
    updateFlags(flags, {{"layoutMode", "MOSAIC"}, {"thumbnailsPosition", 2}, {"presenters", "not a list"}});
    EXPECT_EQ(flags.FLAG_layoutMode, 2) << "an unknown word keeps the previous mode";
    EXPECT_EQ(flags.FLAG_thumbnailsPosition, 2);
    EXPECT_EQ(flags.presenterCount(), 0u);
}

TEST(HubStatus, CurrentPresenterStaysWhileListedElseTheFirstEntry)
{
    HubFlags flags;
    updateFlags(flags, {{"presenters", {presenter("11", true, false, "Ada"), presenter("22", false, true, "Bob")}}});
    EXPECT_EQ(flags.FLAG_presenterSessionId, "11");
    EXPECT_EQ(flags.FLAG_presenterName, "Ada");
    EXPECT_TRUE(flags.FLAG_presenterStreamAvailable);

    // The second entry is made current by hand; keeping it proves that the lookup goes by id,
    // since taking the first entry would give "11" again.
    flags.FLAG_presenterSessionId = "22";
    updateFlags(flags, {{"presenters", {presenter("11"), presenter("22", false, true, "Bob")}}});
    EXPECT_EQ(flags.FLAG_presenterSessionId, "22");
    EXPECT_TRUE(flags.FLAG_presenterPaused);
    EXPECT_FALSE(flags.FLAG_presenterStreamAvailable);

    updateFlags(flags, {{"presenters", {presenter("33", true, false, "Cy")}}});
    EXPECT_EQ(flags.FLAG_presenterSessionId, "33") << "a presenter that left is replaced by the first entry";

    // A hub that sends the session id as a number is still understood.
    updateFlags(flags, {{"presenters", {{{"id", 44}, {"name", "Di"}, {"streamAvailable", true}}}}});
    EXPECT_EQ(flags.FLAG_presenterSessionId, "44");
    EXPECT_TRUE(iAmPresenter(flags, "44"));
    // "4" is only the beginning of "44", so the ids must match whole, and an empty id matches no
    // presenter.
    EXPECT_FALSE(iAmPresenter(flags, "4"));
    EXPECT_FALSE(iAmPresenter(flags, ""));

    updateFlags(flags, {{"presenters", json::array()}});
    EXPECT_EQ(flags.FLAG_presenterSessionId, "");
    EXPECT_FALSE(flags.FLAG_presenterPaused);
}

TEST(HubStatus, StreamParameterParsing)
{
    struct Case {
        const char* text;
        bool webcamOnly;
        StreamParameters expected;
    };
    // Fields that a text leaves out keep these values: "540p,15" changes size and framerate but
    // leaves the bitrate at "2000".
    const StreamParameters start{SizeType720p, 25, "2000"};
    const std::vector<Case> cases = {
        {"1080p,30,4000", false, {SizeType1080p, 30, "4000"}},
        {"2160p,60,12000", false, {SizeType2160p, 60, "12000"}},
        {"2160p", true, {SizeType720p, 25, "2000"}},  // the webcam knows no 2160p
        {"540p,15", false, {SizeType540p, 15, "2000"}},
        {"4k,x,9", false, {SizeType720p, 0, "9"}},
        {"360p", false, {SizeType360p, 25, "2000"}},
        {"", false, start},
        {"1080p 30 4000", false, start},  // no separator: the word is unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh copy for each case, because the parser writes into the object it is given. In
        // "4k,x,9" the unknown size keeps 720p, the framerate that is no number becomes 0, and the
        // bitrate is still read as "9".
        StreamParameters p = start;
        parseStreamParameters(c.text, p, c.webcamOnly);
        EXPECT_EQ(p.size, c.expected.size);
        EXPECT_EQ(p.framerate, c.expected.framerate);
        EXPECT_EQ(p.bitrate, c.expected.bitrate);
    }
}
