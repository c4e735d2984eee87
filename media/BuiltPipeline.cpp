#include "media/BuiltPipeline.h"

#include "media/GStreamerRuntime.h"
#include "platform/dispatch/StreamingHandOver.h"

#include <cstring>
#include <set>

namespace tessura::media {

namespace {

// Elements whose files, folders, devices, descriptors or shared memory are named in their
// properties.
constexpr const char* kLocalFileFactories[] = {
    "filesrc",   "filesink",  "multifilesrc", "multifilesink", "splitfilesrc", "splitmuxsrc", "splitmuxsink",
    "hlssink",   "hlssink2",  "hlssink3",     "dashsink",      "giosrc",       "giosink",     "fdsrc",
    "fdsink",    "shmsrc",    "shmsink",      "unixfdsrc",     "unixfdsink",   "v4l2sink",
};

bool reachesLocalFiles(GstElement* element, const std::set<std::string>& own)
{
    if (own.count(GST_OBJECT_NAME(element))) return false;
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* name = factory ? GST_OBJECT_NAME(factory) : nullptr;
    if (name) {
        for (const char* listed : kLocalFileFactories)
            if (std::strcmp(name, listed) == 0) return true;
        // An image overlay reads the picture file it names into what we send.
        if (std::strcmp(name, "gdkpixbufoverlay") == 0) return true;
    }
    // Elements that take URIs (uridecodebin and the like) may be handed file:// ones.
    if (GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "uri");
        spec && G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_STRING && (spec->flags & G_PARAM_READABLE)) {
        gchar* uri = nullptr;
        g_object_get(element, "uri", &uri, nullptr);
        bool local = uri && g_ascii_strncasecmp(uri, "file:", 5) == 0;
        g_free(uri);
        if (local) return true;
    }
    if (GST_IS_URI_HANDLER(element)) {
        const gchar* const* protocols = gst_uri_handler_get_protocols(GST_URI_HANDLER(element));
        for (const gchar* const* p = protocols; p && *p; ++p)
            if (g_ascii_strcasecmp(*p, "file") == 0) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<BuiltPipeline> BuiltPipeline::parse(const std::string& text, std::string& error)
{
    GError* parseError = nullptr;
    GstElement* element = gst_parse_launch(text.c_str(), &parseError);
    // An element the start-up's registry lacks may be in a plug-in loaded only on demand.
    if (parseError && g_error_matches(parseError, GST_PARSE_ERROR, GST_PARSE_ERROR_NO_SUCH_ELEMENT) &&
        loadOnDemandPlugins()) {
        g_clear_error(&parseError);
        if (element) gst_object_unref(element);
        element = gst_parse_launch(text.c_str(), &parseError);
    }
    if (parseError) {
        // Also the "recoverable" errors (an unknown property): the hub's text is not what it meant.
        error = parseError->message ? parseError->message : "unknown error";
        g_error_free(parseError);
        if (element) gst_object_unref(element);
        return nullptr;
    }
    if (!element) {
        error = "no pipeline";
        return nullptr;
    }
    std::shared_ptr<BuiltPipeline> built(new BuiltPipeline);
    built->_pipeline = ElementRef::adopt(GST_ELEMENT(gst_object_ref_sink(element)));
    return built;
}

std::string BuiltPipeline::localFileElement(const std::set<std::string>& own) const
{
    GstElement* root = _pipeline.get();
    if (!GST_IS_BIN(root)) return reachesLocalFiles(root, own) ? GST_OBJECT_NAME(root) : "";
    std::string found;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(root));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && found.empty()) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            if (reachesLocalFiles(element, own)) found = GST_OBJECT_NAME(element);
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

BuiltPipeline::~BuiltPipeline()
{
    unwatchBus();
    disconnectSignals();
    if (_pipeline) {
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
        dispatch::streamingStopped(_pipeline.get());
    }
}

void BuiltPipeline::lookUp(const std::vector<std::string>& names)
{
    if (!GST_IS_BIN(_pipeline.get())) return;
    for (const auto& name : names) {
        GstElement* found = gst_bin_get_by_name(GST_BIN(_pipeline.get()), name.c_str());
        if (found) _elements[name] = ElementRef::adopt(found);
    }
}

GstElement* BuiltPipeline::element(const std::string& name) const
{
    auto it = _elements.find(name);
    return it == _elements.end() ? nullptr : it->second.get();
}

void BuiltPipeline::keep(const std::string& name, GstElement* element)
{
    _elements[name] = ElementRef::retain(element);
}

void BuiltPipeline::watchBus(BusWatch::Handler handler, gpointer userData)
{
    _busWatch = std::make_unique<BusWatch>(_pipeline.get(), handler, userData);
}

void BuiltPipeline::unwatchBus()
{
    if (_busWatch) _busWatch->remove();
}

GstState BuiltPipeline::currentState() const
{
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(_pipeline.get(), &state, &pending, 0);
    return state;
}

void BuiltPipeline::setState(GstState state) const
{
    gst_element_set_state(_pipeline.get(), state);
    if (state == GST_STATE_NULL) dispatch::streamingStopped(_pipeline.get());
}

void BuiltPipeline::setStateAndWait(GstState state, double seconds) const
{
    if (gst_element_set_state(_pipeline.get(), state) == GST_STATE_CHANGE_ASYNC)
        gst_element_get_state(_pipeline.get(), nullptr, nullptr, static_cast<GstClockTime>(seconds * GST_SECOND));
}

void BuiltPipeline::connectSignal(GstElement* element, const char* signal, GCallback callback, gpointer data)
{
    if (!element) return;
    gulong id = g_signal_connect(element, signal, callback, data);
    if (id) _signals.emplace_back(ElementRef::retain(element), id);
}

void BuiltPipeline::disconnectSignals()
{
    for (auto& [element, id] : _signals)
        if (g_signal_handler_is_connected(element.get(), id)) g_signal_handler_disconnect(element.get(), id);
    _signals.clear();
}

GstClockTime runningTimeNow(GstElement* element)
{
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return GST_CLOCK_TIME_NONE;
    GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    GstClockTime base = gst_element_get_base_time(element);
    return now >= base ? now - base : 0;
}

}  // namespace tessura::media
