// The elements a hub text may name: every factory of the client's plug-in folders is looked at on
// its own (does any property of it name a file, descriptor, device or library, or build an element
// from text, or does it serve on the network or name where it sends?), an allowed one with such a
// property must be refused once that setting reaches, each rule on settings has its case, and the
// texts a hub has been seen to send are built and must be refused before anything of theirs runs.

#include "media/BuiltPipeline.h"
#include "media/GStreamerRuntime.h"
#include "media/HubTextElements.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <regex>
#include <set>

namespace tessura::media {
namespace {

// The hub the texts of these tests were completed for.
const std::string kHub = "127.0.4.20";
// Pictures as the engine hands them to a hub's text (no element that makes test data is allowed).
const std::string kPictures = "appsrc caps=video/x-raw,format=I420,width=320,height=240,framerate=30/1";

class HubTextElements : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        home = new test::TempHome;
        ASSERT_TRUE(initGStreamer(10.0));
        ASSERT_TRUE(loadOnDemandPlugins());
    }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }

    // What would open something of the machine's, read off the element's own properties: a
    // writable text naming a file, folder, template, device or library, a descriptor, an element
    // property (the parser builds it from the text), or a server's address.
    static std::string reachingProperty(GstElement* element)
    {
        static const std::regex names("location|file|path|dir|template|device|lib", std::regex::icase);
        guint count = 0;
        GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count);
        std::string found;
        for (guint i = 0; i < count && found.empty(); ++i) {
            GParamSpec* spec = specs[i];
            if (!(spec->flags & G_PARAM_WRITABLE)) continue;
            const std::string name = spec->name;
            const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
            if ((type == G_TYPE_STRING && std::regex_search(name, names)) || name == "fd" ||
                g_type_is_a(type, GST_TYPE_ELEMENT))
                found = name;
        }
        g_free(specs);
        if (found.empty()) {
            GstElementFactory* factory = gst_element_get_factory(element);
            const char* description = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_DESCRIPTION);
            if (description && std::regex_search(description, std::regex("server", std::regex::icase)))
                found = "(serves on the network)";
        }
        return found;
    }

    static bool refused(const std::string& text)
    {
        std::string error;
        std::shared_ptr<BuiltPipeline> built = BuiltPipeline::parse(text, kHub, error);
        EXPECT_TRUE(built || !error.empty()) << text;
        return !built;
    }

    static test::TempHome* home;
};

test::TempHome* HubTextElements::home = nullptr;

// The setting that takes an allowed factory (a name, or a prefix followed by "*") beyond its stream
// where its properties show one that may: the list must refuse the element once it is given.
struct ReachingSetting {
    const char* factory;
    const char* property;
    const char* value;
};
const ReachingSetting kReachingSettings[] = {
    {"x264enc", "pass", "pass1"},    // the statistics file of "multipass-cache-file"
    {"avenc_*", "pass", "pass1"},    // likewise
    {"queue2", "temp-template", "/tmp/spillXXXXXX"},
};

const ReachingSetting* reachingSettingOf(const std::string& factory)
{
    for (const ReachingSetting& s : kReachingSettings) {
        const std::string pattern = s.factory;
        if (pattern.back() == '*' ? factory.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0 : factory == pattern)
            return &s;
    }
    return nullptr;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// Each rule on settings that the properties' names above do not show: the factory (a name, or a
// prefix followed by "*"), settings a hub's own text gives it (it must be allowed with them), and
// settings added to those that take it beyond the stream (it must be refused then).
struct BoundCase {
    const char* rule;
    const char* factory;
    Settings within;
    Settings beyond;
};
const std::vector<BoundCase>& boundCases()
{
    static const std::vector<BoundCase> cases = {
        // Where a text sends: to the hub's address alone.
        {"a sender to another address", "udpsink", {{"host", kHub}, {"port", "5004"}}, {{"host", "127.0.0.1"}}},
        {"a sender to the hub's name", "udpsink", {{"host", kHub}}, {{"host", "localhost"}}},
        {"a sender to the hub with a second client", "udpsink", {{"host", kHub}},
         {{"clients", kHub + ":5004,127.0.0.1:9999"}}},
        {"a sender to the hub's address spelt another way", "udpsink", {{"host", kHub}}, {{"host", "127.0.1044"}}},
        {"a sender to a multicast group", "udpsink", {{"host", kHub}}, {{"host", "224.0.0.251"}}},
        {"a sender to an IPv6 address", "udpsink", {{"host", kHub}}, {{"host", "::1"}}},
        {"senders to the hub and beyond", "multiudpsink", {{"clients", kHub + ":5004," + kHub + ":5006"}},
         {{"clients", kHub + ":5004,127.0.0.1:9999"}}},
        // What a receiver takes in: no multicast group.
        {"a receiver in a multicast group", "udpsrc", {{"address", "0.0.0.0"}}, {{"multicast-group", "224.0.0.251"}}},
        {"a receiver on a multicast address", "udpsrc", {{"address", "127.0.0.1"}}, {{"address", "239.255.0.1"}}},
        {"a receiver in an IPv6 multicast group", "udpsrc", {{"address", "::"}}, {{"address", "ff02::fb"}}},
        {"a receiver in a group given by its address", "udpsrc", {}, {{"uri", "udp://224.0.0.251:5353"}}},
        {"a receiver on a name", "udpsrc", {}, {{"address", "localhost"}}},
        {"a receiver in a group written as a mapped IPv6 address", "udpsrc", {{"address", "::"}},
         {{"address", "::ffff:224.0.0.251"}}},
        {"a receiver in a group written as a compatible IPv6 address", "udpsrc", {{"address", "::"}},
         {{"address", "::239.255.0.1"}}},
        {"a sender to a group written as an IPv6 address", "udpsink", {{"host", kHub}}, {{"host", "::ffff:224.0.0.251"}}},
        // A picture grown by borders beyond any a stream carries.
        {"borders added", "videobox", {{"top", "4"}, {"bottom", "4"}}, {{"left", "-30000"}}},
        // Nothing of the stream printed, nothing drawn where the engine did not hand it.
        {"a sink's hex dumps", "fakesink", {}, {{"dump", "true"}}},
        {"identity's hex dumps", "identity", {}, {{"dump", "true"}}},
        {"a surface named in the text", "tessurasink", {}, {{"surface", "7"}}},
    };
    return cases;
}

bool factoryMatches(const std::string& pattern, const std::string& factory)
{
    return pattern.back() == '*' ? factory.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0 : factory == pattern;
}

// What a hub's own text gives the factory: the "within" settings of its first case.
const Settings* hubSettingsOf(const std::string& factory)
{
    for (const BoundCase& c : boundCases())
        if (factoryMatches(c.factory, factory)) return &c.within;
    return nullptr;
}

void apply(GstElement* element, const Settings& settings)
{
    for (const auto& [property, value] : settings) gst_util_set_object_arg(G_OBJECT(element), property.c_str(), value.c_str());
}

// A writable property that names where the element sends or what it receives: every allowed
// element with one must have its rule, or a new sender would slip in unchecked.
std::string addressingProperty(GstElement* element)
{
    static const std::set<std::string> names = {"host", "clients", "address", "multicast-group", "uri"};
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count);
    std::string found;
    for (guint i = 0; i < count && found.empty(); ++i)
        if ((specs[i]->flags & G_PARAM_WRITABLE) && G_PARAM_SPEC_VALUE_TYPE(specs[i]) == G_TYPE_STRING &&
            names.count(specs[i]->name))
            found = specs[i]->name;
    g_free(specs);
    return found;
}

// Caps a stream carries, and caps beyond it (sizes, rates and channels past the limits, in every
// form a caps text can give them): every caps-valued property of an allowed element takes each.
const char* const kCapsWithinStream[] = {
    "video/x-raw,format=I420,width=1920,height=1080,framerate=30/1",
    "video/x-raw,width=4320,height=7680,framerate=240/1",  // upright 8K
    "video/x-raw,width=[1,7680],height=[1,4320],framerate=[0/1,60/1]",
    "audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2",
    "audio/x-raw,rate=384000,channels=8",
    "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96",
};
const char* const kCapsBeyondStream[] = {
    "video/x-raw,format=BGRA,width=23200,height=23200",
    "video/x-raw,width=7681",
    "video/x-raw,width=7680,height=7680",
    "video/x-raw,width=[1,2147483647]",
    "video/x-raw,width={320,23200}",
    "video/x-raw,framerate=1000/1",
    "video/x-raw,framerate=[1/1,10000/1]",
    "audio/x-raw,rate=1000000",
    "audio/x-raw,channels=64",
    "video/x-raw,width=(string)wide",
};

std::vector<std::string> capsProperties(GstElement* element)
{
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count);
    std::vector<std::string> found;
    for (guint i = 0; i < count; ++i)
        if ((specs[i]->flags & G_PARAM_WRITABLE) && G_PARAM_SPEC_VALUE_TYPE(specs[i]) == GST_TYPE_CAPS)
            found.push_back(specs[i]->name);
    g_free(specs);
    return found;
}

// Refused although none of their properties shows it, each for what it does by itself: libav's
// muxers (some open segment files or announce on the network by names of their own), the TCP
// clients (connect wherever the text says, services of this machine's own included), dataurisrc
// (bytes of the text's choosing), clockselect (its PTP clock starts a helper that listens on every
// interface), dynudpsink (sends where each buffer says), what only makes test data or prints,
// and textrender (its font, which can end the client, cannot be read back to be bounded).
bool refusedForWhatItDoes(const std::string& factory)
{
    static const std::set<std::string> named = {"tcpclientsink", "tcpclientsrc", "dataurisrc", "clockselect",
                                                "dynudpsink", "videotestsrc", "fakesrc", "testsrcbin",
                                                "checksumsink", "textrender", "textoverlay", "timeoverlay",
                                                "clockoverlay", "gdkpixbufdec", "multifdsink", "multisocketsink"};
    return factory.rfind("avmux_", 0) == 0 || named.count(factory);
}

TEST_F(HubTextElements, EveryFactoryOfThePlugInFoldersIsAllowedOnlyWhereItStaysInTheStream)
{
    // Every element factory of the registry, whatever its class: "Generic" and "Filter" ones too.
    GList* factories = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
    std::set<std::string> allowedSeen;
    for (GList* item = factories; item; item = item->next) {
        auto* factory = GST_ELEMENT_FACTORY(item->data);
        const std::string name = GST_OBJECT_NAME(factory);
        SCOPED_TRACE(name);
        GstElement* element = gst_element_factory_create(factory, nullptr);
        ASSERT_TRUE(element);
        gst_object_ref_sink(element);
        if (const Settings* hubSettings = hubSettingsOf(name)) apply(element, *hubSettings);
        const std::string reaching = reachingProperty(element);
        const bool allowed = allowedInHubText(element, kHub);
        if (allowed) allowedSeen.insert(name);
        if (!reaching.empty() && allowed) {
            const ReachingSetting* setting = reachingSettingOf(name);
            ASSERT_TRUE(setting) << "allowed although its \"" << reaching << "\" reaches beyond the stream";
            gst_util_set_object_arg(G_OBJECT(element), setting->property, setting->value);
            EXPECT_FALSE(allowedInHubText(element, kHub)) << "allowed with " << setting->property << "=" << setting->value;
        }
        if (allowed) {
            for (const std::string& property : capsProperties(element)) {
                SCOPED_TRACE(property);
                for (const char* caps : kCapsWithinStream) {
                    gst_util_set_object_arg(G_OBJECT(element), property.c_str(), caps);
                    EXPECT_EQ(outsideHubText(element, kHub), "") << caps;
                }
                for (const char* caps : kCapsBeyondStream) {
                    gst_util_set_object_arg(G_OBJECT(element), property.c_str(), caps);
                    EXPECT_NE(outsideHubText(element, kHub), "") << caps;
                }
                gst_util_set_object_arg(G_OBJECT(element), property.c_str(), kCapsWithinStream[0]);
            }
        }
        if (allowed && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "dump")) {
            gst_util_set_object_arg(G_OBJECT(element), "dump", "true");
            EXPECT_FALSE(allowedInHubText(element, kHub)) << "allowed with dump=true";
            gst_util_set_object_arg(G_OBJECT(element), "dump", "false");
        }
        if (allowed && !addressingProperty(element).empty()) {
            EXPECT_TRUE(hubSettingsOf(name)) << "allowed with \"" << addressingProperty(element) << "\" and no rule for it";
        }
        if (reaching.empty() && !allowed) {
            EXPECT_TRUE(refusedForWhatItDoes(name)) << "refused with nothing that reaches beyond the stream";
        }
        if (reaching.empty() && refusedForWhatItDoes(name)) {
            EXPECT_FALSE(allowed) << "allowed although what it does reaches beyond the stream";
        }
        gst_object_unref(element);
    }
    gst_plugin_feature_list_free(factories);
    // Both folders were there: the start-up's own and the one loaded on demand; and the walk met
    // the elements that the class filter of the factory lists leaves out.
    EXPECT_TRUE(gst_registry_find_plugin(gst_registry_get(), "coreelements"));
    EXPECT_TRUE(gst_registry_find_plugin(gst_registry_get(), "libav"));
    for (const char* generic : {"identity", "tee", "queue2", "valve", "rtpbin", "videoconvert", "mpegtsmux"})
        EXPECT_TRUE(allowedSeen.count(generic)) << generic;
    // Every rule's case was met on an allowed factory of the folders.
    for (const BoundCase& c : boundCases()) {
        bool met = false;
        for (const std::string& seen : allowedSeen) met = met || factoryMatches(c.factory, seen);
        EXPECT_TRUE(met) << c.rule << ": no allowed " << c.factory;
    }
}

// Each rule on settings, on the factories it is for: allowed with what a hub's own text gives it,
// refused once the setting beyond the stream is added, and the reason names the rule's subject.
TEST_F(HubTextElements, EachSettingBeyondTheStreamIsRefusedWhereTheHubsOwnIsAllowed)
{
    GList* factories = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY);
    for (const BoundCase& c : boundCases()) {
        SCOPED_TRACE(c.rule);
        for (GList* item = factories; item; item = item->next) {
            auto* factory = GST_ELEMENT_FACTORY(item->data);
            if (!factoryMatches(c.factory, GST_OBJECT_NAME(factory))) continue;
            SCOPED_TRACE(GST_OBJECT_NAME(factory));
            GstElement* element = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_create(factory, nullptr)));
            apply(element, c.within);
            EXPECT_EQ(outsideHubText(element, kHub), "");
            apply(element, c.beyond);
            EXPECT_NE(outsideHubText(element, kHub), "");
            gst_object_unref(element);
        }
    }
    gst_plugin_feature_list_free(factories);
}

// The engine's picture overlay reads its file the moment its location is set: no text can make
// one, so a text that names it opens nothing while it is parsed, wherever it hides the overlay.
TEST_F(HubTextElements, TheEnginesPictureOverlayCannotBeNamedAndItsFileIsNeverOpened)
{
    const std::string picture = home->path() + "/picture.png";
    QFile file(QString::fromStdString(picture));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, picture.c_str(), IN_OPEN | IN_ACCESS), 0);
    EXPECT_FALSE(gst_element_factory_find("gdkpixbufoverlay"));
    for (const std::string& text : {kPictures + " ! gdkpixbufoverlay location=" + picture + " ! fakesink",
                                    kPictures + " ! bin.( gdkpixbufoverlay name=osd_logo location=" + picture +
                                        " ) ! fakesink"}) {
        EXPECT_TRUE(refused(text)) << text;
    }
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the picture was opened";
    close(watch);
    // The engine still makes its own.
    GstElement* own = makePictureOverlay("osd_logo");
    ASSERT_TRUE(own);
    EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(own)), "gdkpixbufoverlay");
    gst_object_unref(gst_object_ref_sink(own));
}

TEST_F(HubTextElements, TextsThatReachBeyondTheStreamAreRefusedBeforeAnythingRuns)
{
    const std::string written = home->path() + "/written";
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        // Seen sent for screen in and video in.
        {"a file read into a file", "filesrc location=/etc/hostname ! filesink location=" + written, true},
        {"raw pictures written to a file", kPictures + " ! videocodectestsink location=" + written, true},
        {"an element built out of a property value",
         kPictures + " ! fpsdisplaysink video-sink=\"filesink location=" + written + "\"", true},
        {"a picture file read into the picture", kPictures + " ! gdkpixbufoverlay location=/etc/hostname ! fakesink", true},
        {"a server on the network", kPictures + " ! tcpserversink host=0.0.0.0 port=0", true},
        {"a descriptor", "fdsrc fd=0 ! fakesink", true},
        {"a queue spilling to a file", kPictures + " ! queue2 temp-template=" + written + "XXXXXX ! fakesink", true},
        {"a queue kept in memory", kPictures + " ! queue2 max-size-buffers=2 ! fakesink", false},
        {"a first encoding pass", kPictures + " ! x264enc pass=pass1 multipass-cache-file=" + written + " ! fakesink", true},
        {"a quality pass", kPictures + " ! x264enc pass=qual ! fakesink", false},
        {"x264's own options writing pictures", kPictures + " ! x264enc option-string=dump_yuv=" + written + " ! fakesink", true},
        {"x264's own options writing statistics",
         kPictures + " ! x264enc option-string=\"bframes=0:stats=" + written + "\" ! fakesink", true},
        {"x264's own options in the stream", kPictures + " ! x264enc option-string=\"bframes=0:ref=1\" ! fakesink", false},
        // x264 drops a leading "no" (and "no-") and turns the value round: each names the file key.
        {"x264's switch turned round writing pictures", kPictures + " ! x264enc option-string=nodump-yuv=0 ! fakesink", true},
        {"x264's switch turned round, spelt with '_'", kPictures + " ! x264enc option-string=no-dump_yuv=0 ! fakesink", true},
        {"x264's switch turned round reading a matrix",
         kPictures + " ! x264enc option-string=\"bframes=0:nocqmfile=0\" ! fakesink", true},
        {"x264's switches in the stream", kPictures + " ! x264enc option-string=\"no-cabac=1:nodeblock=0\" ! fakesink",
         false},
        {"bytes of the text's choosing to a service of this machine",
         "dataurisrc uri=\"data:,POST /admin/delete-all\" ! tcpclientsink host=127.0.0.1 port=9", true},
        {"a connection to a service of this machine", "tcpclientsrc host=127.0.0.1 port=9 ! fakesink", true},
        {"a PTP clock", "clockselect.( clock-id=ptp " + kPictures + " ! fakesink )", true},
        {"the picture carried in MPEG-TS by the muxer hubs name \"mmux\"",
         kPictures + " ! x264enc ! mpegtsmux name=mmux ! rtpmp2tpay ! udpsink host=" + kHub + " port=9", false},
        {"a libav encoder's first pass",
         kPictures + " ! avenc_mpeg4 pass=pass1 multipass-cache-file=" + written + " ! fakesink", true},
        {"a libav encoder", kPictures + " ! avenc_mpeg4 ! fakesink", false},
        {"a library loaded by name", kPictures + " ! avenc_h264_omx omx-libname=" + written + " ! fakesink", true},
        {"error correction built from text",
         "rtpbin fec-decoders=\"fec,0=(string)\\\"filesink\\\\ location\\\\=" + written + "\\\";\"", true},
        {"rtpbin", "rtpbin name=rtp", false},
        {"a bin hiding a file", "bin.( filesrc location=/etc/hostname ! fakesink )", true},
        {"a receiver the hub sends", "udpsrc port=0 ! application/x-rtp ! rtph264depay ! h264parse ! avdec_h264 ! fakesink",
         false},
        {"a sender the hub asks for", kPictures + " ! x264enc ! rtph264pay ! udpsink host=" + kHub + " port=9", false},
        // Seen sent beside a screen-out text: the hub's datagrams relayed to a service of this
        // machine, from the client's own socket.
        {"the hub's datagrams relayed to this machine",
         "udpsrc port=5030 ! udpsink host=127.0.0.1 port=9999 bin.( udpsink host=" + kHub + " port=9 )", true},
        {"a sender hidden in a bin", "bin.( udpsrc port=0 ! udpsink host=10.0.0.7 port=9 )", true},
        {"senders to the hub and to another host", "udpsrc port=0 ! multiudpsink clients=" + kHub + ":9,10.0.0.7:9",
         true},
        {"destinations the data chooses", "udpsrc port=0 ! dynudpsink", true},
        {"a multicast group joined", "udpsrc multicast-group=224.0.0.251 port=5353 ! fakesink", true},
        {"a receiver on this machine's address", "udpsrc address=127.0.0.1 port=0 ! fakesink", false},
        // Seen sent beside a stream's text: the client died about 5 s later (a picture over 2 GB).
        {"a test picture of 23200x23200", "videotestsrc ! video/x-raw,format=BGRA,width=23200,height=23200 ! fakesink",
         true},
        {"a test picture of any size", "videotestsrc ! fakesink", true},
        {"test data", "fakesrc ! fakesink", true},
        {"the engine's pictures scaled to 23200x23200",
         kPictures + " ! videoscale ! video/x-raw,width=23200,height=23200 ! fakesink", true},
        {"a source's caps beyond the stream", "appsrc caps=video/x-raw,width=23200,height=23200 ! fakesink", true},
        {"a receiver's caps beyond the stream", "udpsrc port=0 caps=audio/x-raw,rate=1000000,channels=2 ! fakesink",
         true},
        {"a picture scaled to what a stream carries",
         kPictures + " ! videoscale ! video/x-raw,width=1920,height=1080,framerate=30/1 ! fakesink", false},
        {"a picture grown by borders", kPictures + " ! videobox left=-30000 top=-30000 ! fakesink", true},
        // Seen sent: the overlay scales its font with the picture (500 points on a 7680-wide picture are
        // 6000), and its text's picture overflowed the allocation; markup sets sizes of its own.
        {"a text overlay", kPictures + " ! textoverlay font-desc=\"Sans 500\" wrap-mode=none text=WWWW ! fakesink", true},
        {"a text overlay's markup", kPictures + " ! textoverlay text=\"<span font_desc='Sans 30000'>W</span>\" ! fakesink",
         true},
        {"a clock drawn on the picture", kPictures + " ! clockoverlay ! fakesink", true},
        {"a picture file of the data's own size decoded", "udpsrc port=0 ! gdkpixbufdec ! fakesink", true},
        {"a socket sink nobody hands a socket, keeping what reaches it",
         kPictures + " ! multisocketsink buffers-min=100000", true},
        // Queues of every form play: the engine bounds what they hold (HubTextElements.BoundsAreSet...).
        {"a queue without limits", kPictures + " ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0 ! fakesink",
         false},
        {"the engine's own leaky queue of one nanosecond",
         kPictures + " ! queue max-size-bytes=0 max-size-time=1 max-size-buffers=0 leaky=2 ! fakesink", false},
        {"a queue as GStreamer makes it", kPictures + " ! queue ! multiqueue ! queue2 ! fakesink", false},
        {"a jitter buffer holding for days",
         "udpsrc port=0 caps=application/x-rtp ! rtpjitterbuffer latency=4294967295 ! fakesink", false},
        // Seen sent: 57 MB of hex dumps on the client's standard output in 3 s.
        {"a sink's hex dumps", kPictures + " ! fakesink dump=true", true},
        {"identity's hex dumps", kPictures + " ! identity dump=true ! fakesink", true},
        {"a checksum printed for every buffer", kPictures + " ! checksumsink", true},
        {"a sink drawing into another view", kPictures + " ! videoconvert ! tessurasink surface=3", true},
        {"the sink the engine hands its surface", kPictures + " ! videoconvert ! tessurasink sync=0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused(c.text), c.refused) << c.text;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(written)));
    }
}

// Elements that hold data keep the forms a hub writes (an unlimited queue, the engine's own leaky
// one, a sink nobody reads, stores of packets) and play with the engine's bound in force; a text's
// own tighter limit stays as it is.
TEST_F(HubTextElements, WhatAnElementHoldsIsBoundedWhateverTheTextSaid)
{
    struct Case {
        const char* name;
        std::string text;
        Settings expected;  // on the element named "held"
    };
    const std::string unlimited = "max-size-buffers=0 max-size-bytes=0 max-size-time=0";
    const std::string packets = kPictures + " ! rtpvrawpay";
    const Case cases[] = {
        {"an unlimited queue", kPictures + " ! queue name=held " + unlimited + " ! fakesink",
         {{"max-size-bytes", "67108864"}, {"max-size-buffers", "1000"}, {"max-size-time", "0"}}},
        {"the engine's own leaky queue",
         kPictures + " ! queue name=held max-size-bytes=0 max-size-time=1 max-size-buffers=0 leaky=2 ! fakesink",
         {{"max-size-bytes", "67108864"}, {"max-size-buffers", "1000"}, {"max-size-time", "1"}, {"leaky", "downstream"}}},
        {"a queue of a thousand 8K pictures", kPictures + " ! queue name=held max-size-buffers=1000 max-size-bytes=0 ! fakesink",
         {{"max-size-bytes", "67108864"}, {"max-size-buffers", "1000"}}},
        {"a queue's own tighter limits", kPictures + " ! queue name=held max-size-buffers=3 max-size-bytes=1000 ! fakesink",
         {{"max-size-bytes", "1000"}, {"max-size-buffers", "3"}}},
        {"an unlimited queue2 with a ring buffer of 100 GB",
         kPictures + " ! queue2 name=held " + unlimited + " ring-buffer-max-size=100000000000 ! fakesink",
         {{"max-size-bytes", "67108864"}, {"max-size-buffers", "1000"}, {"ring-buffer-max-size", "67108864"}}},
        {"an unlimited multiqueue", kPictures + " ! multiqueue name=held " + unlimited + " ! fakesink",
         {{"max-size-bytes", "67108864"}, {"max-size-buffers", "1000"}}},
        {"a sink nobody reads", kPictures + " ! appsink name=held", {{"max-buffers", "1"}, {"drop", "true"}}},
        {"a retransmission queue without limits",
         packets + " ! rtprtxqueue name=held max-size-packets=0 max-size-time=0 ! fakesink", {{"max-size-packets", "1000"}}},
        {"packets larger than a datagram", kPictures + " ! rtpvrawpay name=held mtu=4000000000 ! fakesink",
         {{"mtu", "65507"}}},
        {"a payloader's own packets", kPictures + " ! rtpvrawpay name=held mtu=1200 ! fakesink", {{"mtu", "1200"}}},
        {"error correction keeping packets for days",
         "udpsrc port=0 caps=application/x-rtp ! rtpst2022-1-fecdec name=held size-time=100000000000000 ! fakesink",
         {{"size-time", "250000000"}}},
        {"a jitter buffer holding for days",
         "udpsrc port=0 caps=application/x-rtp ! rtpjitterbuffer name=held latency=4294967295 ! fakesink",
         {{"latency", "10000"}}},
        {"a receiver", "udpsrc name=held port=0 mtu=2147483647 ! fakesink", {{"reuse", "false"}, {"mtu", "65507"}}},
        {"a muxer padding to 100 Gbit/s", kPictures + " ! x264enc ! mpegtsmux name=held bitrate=100000000000 ! fakesink",
         {{"bitrate", "100000000"}}},
        {"x264's pictures held ahead",
         kPictures + " ! x264enc name=held option-string=\"rc-lookahead=250:sync-lookahead=250:bframes=16\" ! fakesink",
         {{"rc-lookahead", "0"}, {"sync-lookahead", "0"}, {"bframes", "0"}, {"ref", "1"}, {"sliced-threads", "true"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::shared_ptr<BuiltPipeline> built = BuiltPipeline::parse(c.text, kHub, error);
        ASSERT_TRUE(built) << error;
        ElementRef held = ElementRef::adopt(gst_bin_get_by_name(GST_BIN(built->pipeline()), "held"));
        ASSERT_TRUE(held);
        for (const auto& [property, value] : c.expected) {
            GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(held.get()), property.c_str());
            ASSERT_TRUE(spec) << property;
            GValue read = G_VALUE_INIT;
            g_value_init(&read, G_PARAM_SPEC_VALUE_TYPE(spec));
            g_object_get_property(G_OBJECT(held.get()), property.c_str(), &read);
            gchar* text = gst_value_serialize(&read);
            EXPECT_EQ(std::string(text ? text : ""), value) << property;
            g_free(text);
            g_value_unset(&read);
        }
    }
}

}  // namespace
}  // namespace tessura::media
