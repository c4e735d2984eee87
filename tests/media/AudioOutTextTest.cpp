// The completion of the hub's audio-out text (a table of hub texts, each also built by GStreamer to
// see which element ends up with which name), the driver's volume rule, and the voice socket. The
// head itself is built apart and linked at the joint (AudioOutHubTest).

#include "media/AudioOutText.h"
#include "media/GStreamerRuntime.h"
#include "media/VoiceSocket.h"

#include "tests/media/CaseName.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <string>

namespace tessura::media {
namespace {

// Checks how a hub text is completed, how a level becomes a volume and how voice sockets are
// marked, with no hub and no sound. Each table case is completed and compared as a string, then
// the same string goes to GStreamer's parser and the resulting elements are looked up by name. The
// pipelines are built but not started, so what the tests read back is only what parsing and the
// called functions set. GStreamer has to be initialised before a test parses its first text.
const std::string kJoint = std::string("identity name=") + kAudioOutJoint + " ! ";

struct Case {
    const char* name;
    const char* hubText;
    // Compared character by character, spaces included. It may use kJoint because that string is
    // defined, and so initialised, earlier in this file.
    std::string expected;
    // The factory of the element named "udpsink" once built ("" for none), and another name the
    // built pipeline must have.
    const char* udpsinkFactory;
    const char* alsoNamed;
    // When false, the test ends after checking for the parser's error, so the two name fields
    // above are not read.
    bool builds = true;
};

// The naming rule shows best with two sinks: where the first is already called ENCRYPTION:SINK,
// the second gets name=udpsink right after its factory word; where a fakesink already holds that
// name, the text gains none.
const Case kCases[] = {
    {"the head's joint replaces the marker and the address is filled in",
     "[AUDIOSINKELEM]opusenc ! rtpopuspay ! udpsink host=[HUBIP] port=5008",
     kJoint + "opusenc ! rtpopuspay ! udpsink name=udpsink host=10.1.2.3 port=5008", "udpsink", "audio_out_joint"},
    {"a text without the marker gets no joint", "appsrc ! opusenc ! rtpopuspay ! udpsink host=[HUBIP]",
     "appsrc ! opusenc ! rtpopuspay ! udpsink name=udpsink host=10.1.2.3", "udpsink", ""},
    {"a sink named with the encryption tag keeps its name",
     "[AUDIOSINKELEM]opusenc ! rtpopuspay ! udpsink name=ENCRYPTION:SINK host=[HUBIP]",
     kJoint + "opusenc ! rtpopuspay ! udpsink name=ENCRYPTION:SINK host=10.1.2.3", "", "ENCRYPTION:SINK"},
    {"a name given with blanks and quotes counts",
     "[AUDIOSINKELEM]opusenc ! rtpopuspay ! udpsink host=[HUBIP] name = \"ENCRYPTION:SINK\"",
     kJoint + "opusenc ! rtpopuspay ! udpsink host=10.1.2.3 name = \"ENCRYPTION:SINK\"", "", "ENCRYPTION:SINK"},
    {"multiudpsink is not a udpsink",
     "[AUDIOSINKELEM]opusenc ! rtpopuspay ! multiudpsink clients=[HUBIP]:5008",
     kJoint + "opusenc ! rtpopuspay ! multiudpsink clients=10.1.2.3:5008", "", ""},
    {"only the first unnamed sink is named, so the text still builds",
     "[AUDIOSINKELEM]tee name=t ! queue ! udpsink host=[HUBIP] t. ! queue ! udpsink host=[HUBIP] port=5010",
     kJoint + "tee name=t ! queue ! udpsink name=udpsink host=10.1.2.3 t. ! queue ! udpsink host=10.1.2.3 port=5010",
     "udpsink", "t"},
    {"an unnamed sink after a named one is the one named",
     "[AUDIOSINKELEM]tee name=t ! queue ! udpsink name=ENCRYPTION:SINK t. ! queue ! udpsink port=5010",
     kJoint + "tee name=t ! queue ! udpsink name=ENCRYPTION:SINK t. ! queue ! udpsink name=udpsink port=5010",
     "udpsink", "ENCRYPTION:SINK"},
    {"nothing is named when the name is taken",
     "[AUDIOSINKELEM]tee name=t ! queue ! fakesink name=udpsink t. ! queue ! udpsink",
     kJoint + "tee name=t ! queue ! fakesink name=udpsink t. ! queue ! udpsink", "fakesink", ""},
    {"the word inside a quoted value or a caps field is left alone",
     "[AUDIOSINKELEM]opusenc ! rtpopuspay ! capsfilter caps=\"application/x-rtp, udpsink=(string)x\" ! fakesink",
     kJoint + "opusenc ! rtpopuspay ! capsfilter caps=\"application/x-rtp, udpsink=(string)x\" ! fakesink", "", ""},
    {"every marker and address, every time", "[AUDIOSINKELEM]fakesink name=a [AUDIOSINKELEM]fakesink name=b",
     kJoint + "fakesink name=a " + kJoint + "fakesink name=b", "", "", false},
};

// GoogleTest finds this by argument type and prints the case's name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AudioOutText : public ::testing::TestWithParam<Case> {};

TEST_P(AudioOutText, CompletesAndBuildsAsTheHubMeantIt)
{
    const Case& c = GetParam();
    const std::string text = completeAudioOutPipeline(c.hubText, "10.1.2.3");
    EXPECT_EQ(text, c.expected);

    ASSERT_TRUE(initGStreamer(10.0));
    GError* error = nullptr;
    // The parser can return a pipeline and set an error as well, so the failing branch below has
    // to release both.
    GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
    if (!c.builds) {
        // E.g. two joints of one name: the ready step reports the parser's error.
        EXPECT_NE(error, nullptr);
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return;
    }
    // The message is only evaluated when the assertion fails, so a null error is not dereferenced
    // here.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(pipeline, nullptr);
    // The lookup returns a new reference, or null if there is no such element. GStreamer's
    // automatic names carry a number, such as udpsink0, so a sink left unnamed is not found here.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "udpsink");
    const std::string factory = sink ? GST_OBJECT_NAME(gst_element_get_factory(sink)) : "";
    EXPECT_EQ(factory, c.udpsinkFactory);
    if (sink) gst_object_unref(sink);
    if (*c.alsoNamed) {
        GstElement* other = gst_bin_get_by_name(GST_BIN(pipeline), c.alsoNamed);
        EXPECT_NE(other, nullptr) << c.alsoNamed;
        if (other) gst_object_unref(other);
    }
    gst_object_unref(pipeline);
}

// GoogleTest needs unique test names made of letters, digits and underscores, so two cases must
// still differ after caseName has converted them.
INSTANTIATE_TEST_SUITE_P(Table, AudioOutText, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return test::caseName(info.param.name); });

TEST(AudioOutVolume, FollowsTheDriversLevelRule)
{
    EXPECT_DOUBLE_EQ(volumeForLevel(0), 0.0);
    EXPECT_DOUBLE_EQ(volumeForLevel(255), 1.0);
    // The curve bends below a straight line, which would give 128 / 255, about 0.502.
    EXPECT_NEAR(volumeForLevel(128), 0.242, 1e-3);
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end. Strict growth means no two neighbouring levels share a volume.
    for (int level = 1; level < 256; ++level)
        EXPECT_GT(volumeForLevel(static_cast<std::uint8_t>(level)), volumeForLevel(static_cast<std::uint8_t>(level - 1)));
}

TEST(VoiceSocket, IsMarkedForExpeditedForwardingInBothFamilies)
{
    // Pairs an address family with the socket option that reads its marking: IPv4 keeps it in the
    // type-of-service byte, IPv6 in the traffic class.
    struct Family {
        GSocketFamily family;
        int level;
        int option;
    };
    for (Family f : {Family{G_SOCKET_FAMILY_IPV4, IPPROTO_IP, IP_TOS}, Family{G_SOCKET_FAMILY_IPV6, IPPROTO_IPV6, IPV6_TCLASS}}) {
        std::string error;
        GSocket* socket = makeVoiceSocket(f.family, error);
        ASSERT_NE(socket, nullptr) << error;
        EXPECT_EQ(g_socket_get_family(socket), f.family);
        EXPECT_EQ(g_socket_get_socket_type(socket), G_SOCKET_TYPE_DATAGRAM);
        int value = 0;
        socklen_t size = sizeof value;
        ASSERT_EQ(getsockopt(g_socket_get_fd(socket), f.level, f.option, &value, &size), 0);
        // Expedited forwarding is code point 46, held in the upper six bits of the byte: 46 * 4 =
        // 184 = 0xB8, with the two congestion bits left at zero.
        EXPECT_EQ(value, 0xB8);
        // The test owns the socket it was given; dropping the last reference closes the
        // descriptor.
        g_object_unref(socket);
    }
}

TEST(VoiceSocket, GoesToEveryUdpSinkByFactoryAndToNoOtherSink)
{
    ASSERT_TRUE(initGStreamer(10.0));
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "fakesrc ! tee name=t ! queue ! udpsink name=ENCRYPTION:SINK host=127.0.0.1 "
        "t. ! queue ! udpsink name=six host=::1 t. ! queue ! multiudpsink name=multi clients=127.0.0.1:5000",
        &error);
    ASSERT_EQ(error, nullptr) << error->message;
    std::string reason;
    // The result counts the sinks that got a socket: the IPv4 and the IPv6 udpsink, though neither
    // has the default name, and not the multiudpsink.
    EXPECT_EQ(giveVoiceSockets(pipeline, reason), 2) << reason;

    // Reading an object property hands out a new reference, so the caller must release a socket
    // that is not null. The name has to be one from the text above.
    auto socketOf = [&](const char* name, const char* property) {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        GSocket* socket = nullptr;
        g_object_get(e, property, &socket, nullptr);
        gst_object_unref(e);
        return socket;
    };
    GSocket* tagged = socketOf("ENCRYPTION:SINK", "socket");
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(g_socket_get_family(tagged), G_SOCKET_FAMILY_IPV4);
    g_object_unref(tagged);
    // udpsink has a separate property for each family, and the host ::1 calls for the IPv6 one.
    GSocket* six = socketOf("six", "socket-v6");
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(g_socket_get_family(six), G_SOCKET_FAMILY_IPV6);
    g_object_unref(six);
    // multiudpsink has the same socket property, so null here shows it was passed over, and there
    // is nothing to release.
    EXPECT_EQ(socketOf("multi", "socket"), nullptr);
    gst_object_unref(pipeline);
}

}  // namespace
}  // namespace tessura::media
