#include "media/HubTextElements.h"

#include "media/GstRef.h"

#include <gio/gio.h>
#include <pango/pango.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace tessura::media {

namespace {

// ---- properties that would take an element beyond its stream ---------------------------------------

// Encoders that run several passes write their statistics to a file they name on the first pass
// and read it back on the next: one pass only.
bool singlePass(GstElement* element)
{
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "pass");
    if (!spec || !G_IS_PARAM_SPEC_ENUM(spec)) return true;
    gint value = 0;
    g_object_get(element, "pass", &value, nullptr);
    const GEnumValue* named = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
    return !named || !g_str_has_prefix(named->value_nick, "pass");
}

bool stringUnset(GstElement* element, const char* property)
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)) return true;
    gchar* value = nullptr;
    g_object_get(element, property, &value, nullptr);
    const bool unset = !value || !*value;
    g_free(value);
    return unset;
}

// x264's own option text reaches what the element's properties do not: keys that write the
// statistics, the raw pictures or a compiled kernel cache to files, or read a matrix file. Each key
// is read as x264 reads it: '_' stands for '-', and a leading "no" (or "no-") only turns a switch's
// value round, so "nodump-yuv=0" names "dump-yuv" as surely as "dump-yuv=true" does.
std::string x264Key(const char* entry)
{
    std::string key(entry, std::strcspn(entry, "="));
    for (char& c : key) c = c == '_' ? '-' : static_cast<char>(g_ascii_tolower(c));
    if (key.rfind("no", 0) == 0) key.erase(0, key.size() > 2 && key[2] == '-' ? 3 : 2);
    return key;
}

std::string x264WithinStream(GstElement* element, const std::string&)
{
    if (!singlePass(element)) return "a first encoding pass (writes its statistics to a file)";
    gchar* options = nullptr;
    g_object_get(element, "option-string", &options, nullptr);
    bool within = true;
    if (options) {
        gchar** entries = g_strsplit(options, ":", -1);
        for (gchar** entry = entries; within && *entry; ++entry) {
            const std::string key = x264Key(*entry);
            for (const char* reaching : {"pass", "stats", "dump-yuv", "cqmfile", "opencl-clbin"})
                if (key == reaching) within = false;
        }
        g_strfreev(entries);
        g_free(options);
    }
    return within ? "" : "x264 options that write or read files";
}

// rtpbin builds its forward-error-correction elements from element texts in these two
// properties, long after the text was checked.
std::string rtpbinWithinStream(GstElement* element, const std::string&)
{
    for (const char* property : {"fec-decoders", "fec-encoders"}) {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)) continue;
        GstStructure* structure = nullptr;
        g_object_get(element, property, &structure, nullptr);
        const bool empty = !structure || gst_structure_n_fields(structure) == 0;
        if (structure) gst_structure_free(structure);
        if (!empty) return "builds error-correction elements from text";
    }
    return "";
}

// libav's encoders: one pass, and none of those that load an OpenMAX library by name.
std::string libavEncoderWithinStream(GstElement* element, const std::string&)
{
    GObjectClass* objectClass = G_OBJECT_GET_CLASS(element);
    if (!singlePass(element)) return "a first encoding pass (writes its statistics to a file)";
    if (g_object_class_find_property(objectClass, "omx-libname") || g_object_class_find_property(objectClass, "omx-libprefix"))
        return "loads a library by name";
    return "";
}

// ---- where a text may send ----------------------------------------------------------------------------

// Media goes to the hub: the one address a stream's datagrams may leave for is the hub's own, the
// address the text was completed with. Anything else would have the client's socket relay the
// hub's bytes to services of the user's machine (loopback ones included) or of networks the hub
// cannot reach. The address is compared as a literal, as the sender reads it before it would ask a
// resolver: a name, or any other spelling of an address, is not the hub's.
GInetAddress* literalAddress(const std::string& text)
{
    std::string bare = text;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    return bare.empty() ? nullptr : g_inet_address_new_from_string(bare.c_str());
}

// A multicast group, however it is written: an IPv4 group written as an IPv6 address (mapped,
// "::ffff:224.0.0.251", or compatible, "::224.0.0.251") is the group to the kernel all the same.
bool isMulticast(GInetAddress* address)
{
    if (g_inet_address_get_is_multicast(address)) return true;
    if (g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) return false;
    const guint8* bytes = g_inet_address_to_bytes(address);
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0) return false;
    const bool mapped = bytes[10] == 0xff && bytes[11] == 0xff, compatible = bytes[10] == 0 && bytes[11] == 0;
    return (mapped || compatible) && (bytes[12] & 0xf0) == 0xe0;
}

bool isHubAddress(const std::string& host, const std::string& hubAddress)
{
    GInetAddress* address = literalAddress(host);
    GInetAddress* hub = literalAddress(hubAddress);
    // A multicast group is no hub, whatever the hub's address says.
    const bool same = address && hub && g_inet_address_equal(address, hub) && !isMulticast(address);
    if (address) g_object_unref(address);
    if (hub) g_object_unref(hub);
    return same;
}

// udpsink and multiudpsink (udpsink is one, with a single client): every client, however the text
// gave it ("host" and "port", "clients", or both), is in the element's own client list. udpsink's
// own host must be the hub's too, also where the sender could not resolve it into a client.
std::string sendsOnlyToHub(GstElement* element, const std::string& hubAddress)
{
    const std::string hubText = hubAddress.empty() ? "no address" : hubAddress;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "host")) {
        gchar* host = nullptr;
        g_object_get(element, "host", &host, nullptr);
        const std::string named = host ? host : "";
        g_free(host);
        if (!isHubAddress(named, hubAddress)) return "sends to " + named + ", not to the hub (" + hubText + ")";
    }
    gchar* clients = nullptr;
    g_object_get(element, "clients", &clients, nullptr);
    std::string why;
    gchar** entries = g_strsplit(clients ? clients : "", ",", -1);
    for (gchar** entry = entries; why.empty() && *entry; ++entry) {
        const std::string client = *entry;
        if (client.empty()) continue;
        // "host:port", the host an IPv6 address with colons of its own.
        const std::string host = client.substr(0, client.rfind(':'));
        if (!isHubAddress(host, hubAddress))
            why = "sends to " + client + ", not to the hub (" + hubText + ")";
    }
    g_strfreev(entries);
    g_free(clients);
    return why;
}

// udpsrc receives on an address of this machine; a multicast address would have it join that group
// and take in whatever the group's members send (no stream's text asks for one). A name is
// resolved only when the element starts, into whatever address the resolver gives: a literal only.
std::string receivesWithoutGroup(GstElement* element, const std::string&)
{
    gchar* value = nullptr;
    g_object_get(element, "address", &value, nullptr);
    const std::string text = value ? value : "";
    g_free(value);
    GInetAddress* address = literalAddress(text);
    std::string why;
    if (!address)
        why = "receives on \"" + text + "\", not an address";
    else if (isMulticast(address))
        why = "joins the multicast group " + text;
    if (address) g_object_unref(address);
    return why;
}

// ---- what a text may make ------------------------------------------------------------------------------

namespace limits = hub_text_limits;

// The largest integer a caps field allows (a value, the top of a range, the largest of a list);
// nothing for a value of another kind, which cannot be bounded here.
std::optional<long long> largestInt(const GValue* value)
{
    if (G_VALUE_HOLDS_INT(value)) return g_value_get_int(value);
    if (GST_VALUE_HOLDS_INT_RANGE(value)) return gst_value_get_int_range_max(value);
    if (GST_VALUE_HOLDS_LIST(value) || GST_VALUE_HOLDS_ARRAY(value)) {
        const bool list = GST_VALUE_HOLDS_LIST(value);
        const guint size = list ? gst_value_list_get_size(value) : gst_value_array_get_size(value);
        long long largest = 0;
        for (guint i = 0; i < size; ++i) {
            std::optional<long long> item =
                largestInt(list ? gst_value_list_get_value(value, i) : gst_value_array_get_value(value, i));
            if (!item) return std::nullopt;
            largest = std::max(largest, *item);
        }
        return largest;
    }
    return std::nullopt;
}

// Likewise for a fraction (a frame rate), as a number.
std::optional<double> largestFraction(const GValue* value)
{
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        const int denominator = gst_value_get_fraction_denominator(value);
        return denominator > 0 ? static_cast<double>(gst_value_get_fraction_numerator(value)) / denominator
                               : std::optional<double>();
    }
    if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) return largestFraction(gst_value_get_fraction_range_max(value));
    if (GST_VALUE_HOLDS_LIST(value) || GST_VALUE_HOLDS_ARRAY(value)) {
        const bool list = GST_VALUE_HOLDS_LIST(value);
        const guint size = list ? gst_value_list_get_size(value) : gst_value_array_get_size(value);
        double largest = 0;
        for (guint i = 0; i < size; ++i) {
            std::optional<double> item =
                largestFraction(list ? gst_value_list_get_value(value, i) : gst_value_array_get_value(value, i));
            if (!item) return std::nullopt;
            largest = std::max(largest, *item);
        }
        return largest;
    }
    return std::nullopt;
}

// Why these caps ask for more than a stream carries; "" when they do not.
std::string capsBeyondStream(const GstCaps* caps)
{
    if (!caps || gst_caps_is_any(caps)) return "";
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        long long side[2] = {0, 0};
        const char* const sides[2] = {"width", "height"};
        for (int s = 0; s < 2; ++s) {
            const GValue* value = gst_structure_get_value(structure, sides[s]);
            if (!value) continue;
            std::optional<long long> largest = largestInt(value);
            if (!largest || *largest > limits::kPictureSide)
                return std::string("a picture ") + sides[s] + " beyond " + std::to_string(limits::kPictureSide);
            side[s] = *largest;
        }
        if (side[0] * side[1] > limits::kPictureArea)
            return "a picture of " + std::to_string(side[0]) + "x" + std::to_string(side[1]) + ", beyond " +
                   std::to_string(limits::kPictureArea) + " pixels";
        for (const char* rate : {"framerate", "max-framerate"}) {
            const GValue* value = gst_structure_get_value(structure, rate);
            if (!value) continue;
            std::optional<double> largest = largestFraction(value);
            if (!largest || *largest > limits::kFrameRate)
                return "a frame rate beyond " + std::to_string(limits::kFrameRate) + " a second";
        }
        const struct {
            const char* field;
            long long limit;
            const char* what;
        } audio[] = {{"rate", limits::kAudioRate, "a sample rate beyond "}, {"channels", limits::kAudioChannels, "channels beyond "}};
        for (const auto& a : audio) {
            const GValue* value = gst_structure_get_value(structure, a.field);
            if (!value) continue;
            std::optional<long long> largest = largestInt(value);
            if (!largest || *largest > a.limit) return a.what + std::to_string(a.limit);
        }
    }
    return "";
}

// Every caps-valued property of the element, whatever its factory (capsfilter's, appsrc's,
// udpsrc's, typefind's): the parser also makes a capsfilter of each caps text between two links.
std::string capsPropertiesWithinStream(GstElement* element)
{
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count);
    std::string why;
    for (guint i = 0; i < count && why.empty(); ++i) {
        if (!(specs[i]->flags & G_PARAM_READABLE) || G_PARAM_SPEC_VALUE_TYPE(specs[i]) != GST_TYPE_CAPS) continue;
        GstCaps* caps = nullptr;
        g_object_get(element, specs[i]->name, &caps, nullptr);
        if (std::string beyond = capsBeyondStream(caps); !beyond.empty())
            why = std::string("its \"") + specs[i]->name + "\" asks for " + beyond;
        if (caps) gst_caps_unref(caps);
    }
    g_free(specs);
    return why;
}

// Elements that print their data: fakesink's and identity's "dump" (and that of the sinks built
// on fakesink) writes a hex dump of every buffer to the client's standard output, which a session
// may keep as its log (57 MB in 3 s were seen).
std::string printsNothing(GstElement* element)
{
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "dump");
    if (!spec || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_BOOLEAN) return "";
    gboolean dump = FALSE;
    g_object_get(element, "dump", &dump, nullptr);
    return dump ? "writes hex dumps of its data to standard output" : "";
}

// The engine hands each stream's sink its surface once the text is built; a surface named in the
// text would be another view of the client's (handles are given out in sequence).
std::string drawsOnlyWhereHanded(GstElement* element, const std::string&)
{
    guint64 surface = 0;
    g_object_get(element, "surface", &surface, nullptr);
    return surface == 0 ? "" : "draws into surface " + std::to_string(surface) + ", not the one the engine hands it";
}

// A queue that spills to a temporary file made from the template it is given.
std::string queue2WithinStream(GstElement* element, const std::string&)
{
    return stringUnset(element, "temp-template") ? "" : "spills to a temporary file";
}

// videobox adds a border for every negative edge, however large: the picture grows beyond any a
// stream carries (30000 pixels on two edges end the client). A hub's text may crop with it; the
// engine sets its own border after the text is built.
std::string videoboxWithinStream(GstElement* element, const std::string&)
{
    for (const char* edge : {"left", "right", "top", "bottom"}) {
        gint value = 0;
        g_object_get(element, edge, &value, nullptr);
        if (value < 0) return std::string("adds a border on its ") + edge + " edge";
    }
    return "";
}

// ---- what an element may hold ---------------------------------------------------------------------

// A setting the engine bounds, on the factories whose name matches (a name, or a prefix followed by
// "*"). `zeroUnbounded`: 0 means "no limit" to the element, so it becomes the ceiling too.
struct Bound {
    const char* factory;
    const char* property;
    unsigned long long ceiling;
    bool zeroUnbounded;
};

constexpr Bound kBounds[] = {
    // A queue is full at the first limit it meets: "max-size-buffers=0 max-size-bytes=0
    // max-size-time=0", the usual way to write an unlimited queue, plays with these in force.
    {"queue", "max-size-bytes", limits::kQueueBytes, true},
    {"queue", "max-size-buffers", limits::kQueueBuffers, true},
    {"queue2", "max-size-bytes", limits::kQueueBytes, true},
    {"queue2", "max-size-buffers", limits::kQueueBuffers, true},
    {"queue2", "ring-buffer-max-size", limits::kQueueBytes, false},
    // multiqueue lets a queue pass its buffer limit while another is empty: the bytes hold it.
    {"multiqueue", "max-size-bytes", limits::kQueueBytes, true},
    {"multiqueue", "max-size-buffers", limits::kQueueBuffers, true},
    // An application's sink in a text that no application reads keeps every buffer by default.
    {"appsink", "max-buffers", limits::kSinkBuffers, true},
    {"rtprtxqueue", "max-size-packets", limits::kPackets, true},
    {"rtprtxsend", "max-size-packets", limits::kPackets, true},
    {"rtpredenc", "distance", limits::kPackets, false},
    {"rtpstorage", "size-time", limits::kPacketStoreTime, false},
    {"rtpst2022-1-fecdec", "size-time", limits::kPacketStoreTime, false},
    {"rtpst2022-1-fecenc", "columns", limits::kFecSide, false},
    {"rtpst2022-1-fecenc", "rows", limits::kFecSide, false},
    {"rtpjitterbuffer", "latency", limits::kJitterLatencyMs, false},
    {"rtpbin", "latency", limits::kJitterLatencyMs, false},
    {"udpsrc", "mtu", limits::kPacketBytes, false},
    {"chopmydata", "max-size", limits::kPacketBytes, false},
    {"chopmydata", "min-size", limits::kPacketBytes, false},
    {"chopmydata", "step-size", limits::kPacketBytes, false},
    {"mpegtsmux", "bitrate", limits::kMuxBitrate, false},
    {"atscmux", "bitrate", limits::kMuxBitrate, false},
    // Pictures an encoder holds ahead of the one it codes: libav's B-frames.
    {"avenc_*", "max-bframes", 0, false},
};

// A setting the engine gives, whatever the text said.
struct Fixed {
    const char* factory;
    const char* property;
    const char* value;
};

constexpr Fixed kFixed[] = {
    // Nobody reads it: the newest buffer is kept, not the oldest until the stream stalls.
    {"appsink", "drop", "true"},
    // Without address reuse the port is the receiver's alone: a service of this machine that listens
    // on it (as many bind, with reuse) keeps its datagrams, and no multicast member's arrive.
    {"udpsrc", "reuse", "false"},
    // x264 holds the pictures of its look-ahead, its B-frames, its references and one for each frame
    // thread (sliced threads share one): at 3840x2160 its defaults held 2.3 GB and a text's own
    // options 4 GB, at 7680x4320 four times as much. A live stream has no use for pictures held
    // ahead. Given as settings, whatever the preset, tuning or option text said: x264enc applies the
    // settings given to it after both.
    {"x264enc", "rc-lookahead", "0"},
    {"x264enc", "sync-lookahead", "0"},
    {"x264enc", "bframes", "0"},
    {"x264enc", "ref", "1"},
    {"x264enc", "sliced-threads", "true"},
};

bool factoryMatches(std::string_view pattern, std::string_view name);

void setNumber(GstElement* element, GParamSpec* spec, unsigned long long value)
{
    GValue wide = G_VALUE_INIT, typed = G_VALUE_INIT;
    g_value_init(&wide, G_TYPE_UINT64);
    g_value_set_uint64(&wide, value);
    g_value_init(&typed, G_PARAM_SPEC_VALUE_TYPE(spec));
    if (g_value_transform(&wide, &typed)) g_object_set_property(G_OBJECT(element), spec->name, &typed);
    g_value_unset(&typed);
    g_value_unset(&wide);
}

// A signed setting read as a number (x264's sync-lookahead is -1 for "as x264 likes").
std::optional<long long> signedProperty(GstElement* element, GParamSpec* spec)
{
    GValue value = G_VALUE_INIT, wide = G_VALUE_INIT;
    g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_object_get_property(G_OBJECT(element), spec->name, &value);
    g_value_init(&wide, G_TYPE_INT64);
    std::optional<long long> out;
    if (g_value_transform(&value, &wide)) out = g_value_get_int64(&wide);
    g_value_unset(&value);
    g_value_unset(&wide);
    return out;
}

// RTP payloaders: a packet larger than a datagram can carry is no packet of a stream, and the
// stores above count packets.
bool isPayloader(GstElement* element)
{
    static const GType payloader = g_type_from_name("GstRTPBasePayload");
    return payloader && g_type_is_a(G_OBJECT_TYPE(element), payloader);
}

// ---- the list ---------------------------------------------------------------------------------------

struct Allowed {
    const char* plugin;
    // A factory name, "*" for every element of the plug-in, or a prefix followed by "*".
    const char* factory;
    // Why the text's properties take it beyond the stream ("" when they do not); nothing when any
    // setting stays in the stream. Given the hub's address.
    std::string (*withinStream)(GstElement*, const std::string&) = nullptr;
};

// The plug-ins of the client's own folders (cmake/TessuraGstPlugins.cmake) and the elements of
// each that a hub text may name; the first entry that matches decides. Left out, and why:
// filesrc, filesink, fdsrc, fdsink (files and descriptors), downloadbuffer (a temporary file
// always), videocodectestsink (writes the pictures to its file), fpsdisplaysink (its sink is built
// from the text), tcpserversrc and tcpserversink (listen on the network), tcpclientsrc and
// tcpclientsink (connect wherever the text says, a service of this machine's own included, and
// with dataurisrc would carry bytes of the text's choosing there), dataurisrc, clockselect (its PTP
// clock starts a helper that listens on every interface), libav's muxers (some open segment
// files or announce on the network by names of their own), dynudpsink (sends each buffer where
// the buffer itself says, so the data, not the text, chooses the destination), and the elements
// that only make test data (videotestsrc, fakesrc, testsrcbin: a picture of any size the caps ask
// for, at any rate), and checksumsink (prints a line for every buffer to standard output). Also
// the text overlays (textoverlay, timeoverlay, clockoverlay, textrender): they scale their font with
// the picture and take Pango markup from their text, and a text's picture beyond what an allocation
// can hold ended the client within every font limit tried (the engine's own label is its own
// overlay); gdkpixbufdec, which decodes a picture of whatever size the data names before anything
// can look at it (a 1 MB picture file decoded into 2 GB); and multifdsink and multisocketsink, which
// serve only descriptors and sockets an application hands them, so in a text they could do nothing
// but keep what reaches them (as much as their "-min" settings ask). No stream needs any of them: a
// hub's text carries what the engine captures or what the hub sends.
// The engine's own measuring pipeline for the presenter's name uses videotestsrc, which is why the
// plug-in stays in the folder; it is built without this check, as it is not a hub text.
// gdkpixbufoverlay is not even in the registry that texts are built from (GStreamerRuntime.h).
constexpr Allowed kAllowed[] = {
    {"staticelements", "pipeline"},
    {"staticelements", "bin"},
    {"staticelements", "tessurasink", drawsOnlyWhereHanded},
    {"coreelements", "capsfilter"},
    {"coreelements", "clocksync"},
    {"coreelements", "concat"},
    {"coreelements", "fakesink"},
    {"coreelements", "funnel"},
    {"coreelements", "identity"},
    {"coreelements", "input-selector"},
    {"coreelements", "multiqueue"},
    {"coreelements", "output-selector"},
    {"coreelements", "queue"},
    {"coreelements", "queue2", queue2WithinStream},
    {"coreelements", "streamiddemux"},
    {"coreelements", "tee"},
    {"coreelements", "typefind"},
    {"coreelements", "valve"},
    {"app", "*"},
    {"udp", "udpsrc", receivesWithoutGroup},
    {"udp", "udpsink", sendsOnlyToHub},
    {"udp", "multiudpsink", sendsOnlyToHub},
    {"tcp", "socketsrc"},
    {"rtp", "*"},
    {"rtpmanager", "rtpbin", rtpbinWithinStream},
    {"rtpmanager", "*"},
    {"x264", "x264enc", x264WithinStream},
    {"openh264", "*"},
    {"videoparsersbad", "*"},
    {"mpegtsmux", "*"},
    {"opus", "*"},
    {"jpeg", "*"},
    {"videoconvertscale", "*"},
    {"videobox", "videobox", videoboxWithinStream},
    {"videocrop", "*"},
    {"gdkpixbuf", "gdkpixbufsink"},
    {"debugutilsbad", "watchdog"},
    {"debugutilsbad", "chopmydata"},
    {"debugutilsbad", "compare"},
    {"debugutilsbad", "debugspy"},
    {"debugutilsbad", "errorignore"},
    {"debugutilsbad", "fakeaudiosink"},
    {"debugutilsbad", "fakevideosink"},
    {"audioconvert", "*"},
    {"audioresample", "*"},
    {"volume", "*"},
    {"libav", "avdec_*"},
    {"libav", "avenc_*", libavEncoderWithinStream},
    {"libav", "avdemux_*"},
    {"libav", "avdeinterlace"},
};

bool factoryMatches(std::string_view pattern, std::string_view name)
{
    if (!pattern.empty() && pattern.back() == '*') return name.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
    return pattern == name;
}

std::string describe(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    return std::string(GST_OBJECT_NAME(element)) + " (" + (factory ? GST_OBJECT_NAME(factory) : "no factory") + ")";
}

}  // namespace

void boundHubTextElement(GstElement* element)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    if (!factory) return;
    const std::string_view name = GST_OBJECT_NAME(factory);
    GObjectClass* objectClass = G_OBJECT_GET_CLASS(element);
    for (const Bound& bound : kBounds) {
        if (!factoryMatches(bound.factory, name)) continue;
        GParamSpec* spec = g_object_class_find_property(objectClass, bound.property);
        if (!spec || !(spec->flags & G_PARAM_WRITABLE)) continue;
        const std::optional<long long> value = signedProperty(element, spec);
        if (!value) continue;
        const bool unbounded = bound.zeroUnbounded && *value == 0;
        if (unbounded || *value < 0 || static_cast<unsigned long long>(*value) > bound.ceiling)
            setNumber(element, spec, bound.ceiling);
    }
    for (const Fixed& fixed : kFixed)
        if (factoryMatches(fixed.factory, name) && g_object_class_find_property(objectClass, fixed.property))
            gst_util_set_object_arg(G_OBJECT(element), fixed.property, fixed.value);
    if (isPayloader(element))
        if (GParamSpec* mtu = g_object_class_find_property(objectClass, "mtu"))
            if (signedProperty(element, mtu).value_or(0) > limits::kPacketBytes) setNumber(element, mtu, limits::kPacketBytes);
}

std::string outsideHubText(GstElement* element, const std::string& hubAddress)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    if (!factory) return "not made by a factory";
    const char* pluginName = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory));
    const std::string_view plugin = pluginName ? pluginName : "staticelements";
    const std::string_view name = GST_OBJECT_NAME(factory);
    for (const Allowed& allowed : kAllowed) {
        if (plugin != allowed.plugin || !factoryMatches(allowed.factory, name)) continue;
        if (allowed.withinStream)
            if (std::string why = allowed.withinStream(element, hubAddress); !why.empty()) return why;
        if (std::string why = printsNothing(element); !why.empty()) return why;
        return capsPropertiesWithinStream(element);
    }
    return "not an element a hub text may name";
}

std::string elementOutsideHubTextList(GstElement* pipeline, const std::string& hubAddress)
{
    if (!pipeline) return {};
    if (std::string why = outsideHubText(pipeline, hubAddress); !why.empty()) return describe(pipeline) + ": " + why;
    for (const ElementRef& element : allElements(pipeline))
        if (std::string why = outsideHubText(element.get(), hubAddress); !why.empty())
            return describe(element.get()) + ": " + why;
    return {};
}

}  // namespace tessura::media
