#include "media/HubTextElements.h"

#include <cstring>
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

bool x264WithinStream(GstElement* element)
{
    if (!singlePass(element)) return false;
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
    return within;
}

// A queue that spills to a temporary file made from the template it is given.
bool queue2WithinStream(GstElement* element)
{
    return stringUnset(element, "temp-template");
}

// rtpbin builds its forward-error-correction elements from element texts in these two
// properties, long after the text was checked.
bool rtpbinWithinStream(GstElement* element)
{
    for (const char* property : {"fec-decoders", "fec-encoders"}) {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(element), property)) continue;
        GstStructure* structure = nullptr;
        g_object_get(element, property, &structure, nullptr);
        const bool empty = !structure || gst_structure_n_fields(structure) == 0;
        if (structure) gst_structure_free(structure);
        if (!empty) return false;
    }
    return true;
}

// libav's encoders: one pass, and none of those that load an OpenMAX library by name.
bool libavEncoderWithinStream(GstElement* element)
{
    GObjectClass* objectClass = G_OBJECT_GET_CLASS(element);
    return singlePass(element) && !g_object_class_find_property(objectClass, "omx-libname") &&
           !g_object_class_find_property(objectClass, "omx-libprefix");
}

// ---- the list ---------------------------------------------------------------------------------------

struct Allowed {
    const char* plugin;
    // A factory name, "*" for every element of the plug-in, or a prefix followed by "*".
    const char* factory;
    // What the text's properties must leave as it is; nothing when any setting stays in the stream.
    bool (*withinStream)(GstElement*) = nullptr;
};

// The plug-ins of the client's own folders (cmake/TessuraGstPlugins.cmake) and the elements of
// each that a hub text may name; the first entry that matches decides. Left out, and why:
// filesrc, filesink, fdsrc, fdsink (files and descriptors), downloadbuffer (a temporary file
// always), videocodectestsink (writes the pictures to its file), fpsdisplaysink (its sink is built
// from the text), tcpserversrc and tcpserversink (listen on the network), tcpclientsrc and
// tcpclientsink (connect wherever the text says, a service of this machine's own included, and
// with dataurisrc would carry bytes of the text's choosing there), dataurisrc, clockselect (its PTP
// clock starts a helper that listens on every interface), and libav's muxers (some open segment
// files or announce on the network by names of their own). No stream needs any of them.
// gdkpixbufoverlay is not even in the registry that texts are built from (GStreamerRuntime.h).
constexpr Allowed kAllowed[] = {
    {"staticelements", "pipeline"},
    {"staticelements", "bin"},
    {"staticelements", "tessurasink"},
    {"coreelements", "capsfilter"},
    {"coreelements", "clocksync"},
    {"coreelements", "concat"},
    {"coreelements", "fakesink"},
    {"coreelements", "fakesrc"},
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
    {"udp", "*"},
    {"tcp", "multifdsink"},
    {"tcp", "multisocketsink"},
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
    {"videobox", "*"},
    {"videocrop", "*"},
    {"pango", "*"},
    {"gdkpixbuf", "gdkpixbufdec"},
    {"gdkpixbuf", "gdkpixbufsink"},
    {"debugutilsbad", "watchdog"},
    {"debugutilsbad", "checksumsink"},
    {"debugutilsbad", "chopmydata"},
    {"debugutilsbad", "compare"},
    {"debugutilsbad", "debugspy"},
    {"debugutilsbad", "errorignore"},
    {"debugutilsbad", "fakeaudiosink"},
    {"debugutilsbad", "fakevideosink"},
    {"debugutilsbad", "testsrcbin"},
    {"audioconvert", "*"},
    {"audioresample", "*"},
    {"volume", "*"},
    {"videotestsrc", "*"},
    {"libav", "avdec_*"},
    {"libav", "avenc_*", libavEncoderWithinStream},
    {"libav", "avdemux_*"},
    {"libav", "avdeinterlace"},
};

bool matches(std::string_view pattern, std::string_view name)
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

bool allowedInHubText(GstElement* element)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    if (!factory) return false;
    const char* pluginName = gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory));
    const std::string_view plugin = pluginName ? pluginName : "staticelements";
    const std::string_view name = GST_OBJECT_NAME(factory);
    for (const Allowed& allowed : kAllowed)
        if (plugin == allowed.plugin && matches(allowed.factory, name))
            return !allowed.withinStream || allowed.withinStream(element);
    return false;
}

std::string elementOutsideHubTextList(GstElement* pipeline)
{
    if (!pipeline) return {};
    if (!allowedInHubText(pipeline)) return describe(pipeline);
    if (!GST_IS_BIN(pipeline)) return {};
    std::string found;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && found.empty()) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (!allowedInHubText(element)) found = describe(element);
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
        default: done = true; break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

}  // namespace tessura::media
