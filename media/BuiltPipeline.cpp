#include "media/BuiltPipeline.h"

#include "media/GStreamerRuntime.h"
#include "platform/dispatch/StreamingHandOver.h"

namespace tessura::media {

std::shared_ptr<BuiltPipeline> BuiltPipeline::parse(const std::string& text, const std::string& hubAddress,
                                                   std::string& error)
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
    // Checked on what was built, not on the words: the parser also makes elements out of property
    // values, and bins add their own.
    if (std::string outside = elementOutsideHubTextList(built->pipeline(), hubAddress); !outside.empty()) {
        error = "a hub text may not hold element " + outside;
        return nullptr;
    }
    return built;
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

namespace {

// The element of the bin itself (not of a bin in it) with this name.
ElementRef childNamed(GstElement* bin, const std::string& name)
{
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue found = G_VALUE_INIT;
    ElementRef out;
    auto named = [](gconstpointer item, gconstpointer wanted) -> gint {
        auto* element = GST_ELEMENT(g_value_get_object(static_cast<const GValue*>(item)));
        return g_strcmp0(GST_OBJECT_NAME(element), static_cast<const char*>(wanted));
    };
    if (gst_iterator_find_custom(it, named, &found, const_cast<char*>(name.c_str()))) {
        out = ElementRef::retain(GST_ELEMENT(g_value_get_object(&found)));
        g_value_unset(&found);
    }
    gst_iterator_free(it);
    return out;
}

}  // namespace

bool BuiltPipeline::insertBetween(const std::string& before, const std::string& after,
                                  const std::vector<ElementRef>& own)
{
    if (!GST_IS_BIN(_pipeline.get())) return false;
    ElementRef first = childNamed(_pipeline.get(), before);
    ElementRef last = childNamed(_pipeline.get(), after);
    if (!first || !last) return false;
    gst_element_unlink(first.get(), last.get());
    GstElement* previous = first.get();
    for (const ElementRef& element : own) {
        if (!gst_bin_add(GST_BIN(_pipeline.get()), element.get()) || !gst_element_link(previous, element.get()))
            return false;
        keep(GST_OBJECT_NAME(element.get()), element.get());
        previous = element.get();
    }
    return gst_element_link(previous, last.get());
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
