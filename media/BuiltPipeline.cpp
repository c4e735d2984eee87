/*
 * Turns a hub's launch text into a checked GStreamer pipeline, joins the engine's own bins to it
 * and owns the result until teardown. parse() comes first; replaceSourceWithJoint() can then turn
 * a source of the text into a joint, and attachOwnPart() links a bin from makeOwnPart() at a
 * joint. The elements in use are held in one map by name, which takeFromText(), attachOwnPart()
 * and keep() fill and element() reads. On destruction the callbacks go first, then the pipeline
 * drops to NULL.
 */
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
    // The parser returns a floating reference; ref_sink makes it one that _pipeline owns. From
    // here on an early return needs no clean-up of its own, as the destructor of `built` stops and
    // releases the pipeline.
    built->_pipeline = ElementRef::adopt(GST_ELEMENT(gst_object_ref_sink(element)));
    // Bounded and checked on what was built, not on the words: the parser also makes elements out of
    // property values, and bins add their own.
    for (const ElementRef& element : allElements(built->pipeline())) boundHubTextElement(element.get());
    if (std::string outside = elementOutsideHubTextList(built->pipeline(), hubAddress); !outside.empty()) {
        error = "a hub text may not hold element " + outside;
        return nullptr;
    }
    return built;
}

// The bus watch and the signal handlers go before the state change, so that nothing raised while
// the pipeline stops reaches a handler whose user data may be on its way out. GStreamer requires
// an element to be in NULL before its last reference is dropped.
BuiltPipeline::~BuiltPipeline()
{
    unwatchBus();
    disconnectSignals();
    if (_pipeline) {
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
        dispatch::streamingStopped(_pipeline.get());
    }
}

// The pointer is borrowed: it stays good while the map holds the entry, so a caller holds on to
// the BuiltPipeline while using it. Null for a name that was never kept.
GstElement* BuiltPipeline::element(const std::string& name) const
{
    auto it = _elements.find(name);
    return it == _elements.end() ? nullptr : it->second.get();
}

// The map takes a reference of its own, and a later call with the same name replaces the earlier
// entry.
void BuiltPipeline::keep(const std::string& name, GstElement* element)
{
    _elements[name] = ElementRef::retain(element);
}

namespace {

// The element of the bin itself (not of a bin in it) with this name.
ElementRef childNamed(GstElement* bin, const std::string& name)
{
    // This iterator does not descend into nested bins, whereas gst_bin_get_by_name would, and
    // could return an element inside a part that shares the name.
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue found = G_VALUE_INIT;
    ElementRef out;
    // Compares as strcmp does: 0 is the match that ends the search.
    auto named = [](gconstpointer item, gconstpointer wanted) -> gint {
        auto* element = GST_ELEMENT(g_value_get_object(static_cast<const GValue*>(item)));
        return g_strcmp0(GST_OBJECT_NAME(element), static_cast<const char*>(wanted));
    };
    if (gst_iterator_find_custom(it, named, &found, const_cast<char*>(name.c_str()))) {
        // The GValue holds its own reference and gives it up when unset, so the element is
        // retained first.
        out = ElementRef::retain(GST_ELEMENT(g_value_get_object(&found)));
        g_value_unset(&found);
    }
    gst_iterator_free(it);
    return out;
}

}  // namespace

bool BuiltPipeline::replaceSourceWithJoint(const std::string& name, const std::string& factory, const std::string& joint)
{
    ElementRef source = GST_IS_BIN(_pipeline.get()) ? childNamed(_pipeline.get(), name) : ElementRef();
    GstElementFactory* made = source ? gst_element_get_factory(source.get()) : nullptr;
    // The name alone is not enough: the factory must match and the element must have no sink pads,
    // or taking it out would cut a chain in two. Up to the unlink below, every false return leaves
    // the pipeline as it was.
    if (!made || factory != GST_OBJECT_NAME(made) || source->numsinkpads != 0) return false;
    PadRef out = PadRef::adopt(gst_element_get_static_pad(source.get(), "src"));
    PadRef fed = out ? PadRef::adopt(gst_pad_get_peer(out.get())) : PadRef();
    GstElement* identity = gst_element_factory_make("identity", joint.c_str());
    if (!fed || !identity) {
        // No bin has taken the new element yet, so its floating reference is sunk and then
        // dropped.
        if (identity) gst_object_unref(gst_object_ref_sink(identity));
        return false;
    }
    gst_pad_unlink(out.get(), fed.get());
    gst_bin_remove(GST_BIN(_pipeline.get()), source.get());
    if (!gst_bin_add(GST_BIN(_pipeline.get()), identity)) return false;
    // Only the joint's source pad is linked here. Its sink pad stays free, and that is where
    // attachOwnPart() later links a head.
    PadRef jointOut = PadRef::adopt(gst_element_get_static_pad(identity, "src"));
    return gst_pad_link(jointOut.get(), fed.get()) == GST_PAD_LINK_OK;
}

void BuiltPipeline::takeFromText(const std::vector<std::string>& names)
{
    // A text of one single element parses to that element and not to a pipeline, so there may be
    // no bin to search. A name that is not found is skipped, and element() then returns null for
    // it.
    if (!GST_IS_BIN(_pipeline.get())) return;
    for (const auto& name : names)
        if (ElementRef found = childNamed(_pipeline.get(), name)) _elements[name] = std::move(found);
}

bool BuiltPipeline::attachOwnPart(const ElementRef& part, const std::string& joint, std::string& error)
{
    ElementRef at = GST_IS_BIN(_pipeline.get()) ? childNamed(_pipeline.get(), joint) : ElementRef();
    if (!at) {
        error = "the text has no place for the engine's " + std::string(GST_OBJECT_NAME(part.get()));
        return false;
    }
    // Before the part joins the pipeline: nothing in it but what the engine made.
    for (const ElementRef& element : allElements(part.get())) keep(GST_OBJECT_NAME(element.get()), element.get());
    if (!gst_bin_add(GST_BIN(_pipeline.get()), part.get())) {
        error = "the engine's " + std::string(GST_OBJECT_NAME(part.get())) + " cannot join the pipeline";
        return false;
    }
    PadRef source = PadRef::adopt(gst_element_get_static_pad(part.get(), "src"));
    // A part from makeOwnPart() has one ghost pad, named "src" for a head or "sink" for a tail, so
    // the name found tells which way to link.
    PadRef sink = source ? PadRef() : PadRef::adopt(gst_element_get_static_pad(part.get(), "sink"));
    PadRef ours = source ? source : sink;
    PadRef theirs = ours ? PadRef::adopt(gst_element_get_compatible_pad(at.get(), ours.get(), nullptr)) : PadRef();
    // gst_pad_link takes the source pad first: a head's pad leads, while for a tail the joint's
    // pad does.
    const bool linked = theirs && (source ? gst_pad_link(source.get(), theirs.get())
                                          : gst_pad_link(theirs.get(), sink.get())) == GST_PAD_LINK_OK;
    if (!linked) error = "the engine's " + std::string(GST_OBJECT_NAME(part.get())) + " cannot be linked at " + joint;
    return linked;
}

void BuiltPipeline::watchBus(BusWatch::Handler handler, gpointer userData)
{
    _busWatch = std::make_unique<BusWatch>(_pipeline.get(), handler, userData);
}

void BuiltPipeline::unwatchBus()
{
    // The watch object stays after removal, so the destructor calls remove() again after an
    // explicit unwatchBus().
    if (_busWatch) _busWatch->remove();
}

GstState BuiltPipeline::currentState() const
{
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    // A time-out of 0 returns at once with the state reached so far; the pending state is not
    // reported.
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
    // Only an asynchronous change is waited for; 0.5 seconds becomes 500,000,000 ns. The outcome
    // is not returned, so a caller that must know reads currentState() afterwards.
    if (gst_element_set_state(_pipeline.get(), state) == GST_STATE_CHANGE_ASYNC)
        gst_element_get_state(_pipeline.get(), nullptr, nullptr, static_cast<GstClockTime>(seconds * GST_SECOND));
}

void BuiltPipeline::connectSignal(GstElement* element, const char* signal, GCallback callback, gpointer data)
{
    if (!element) return;
    gulong id = g_signal_connect(element, signal, callback, data);
    // An id of 0 means that nothing was connected. The retained element keeps the id usable even
    // if the element has left the pipeline by then.
    if (id) _signals.emplace_back(ElementRef::retain(element), id);
}

void BuiltPipeline::disconnectSignals()
{
    for (auto& [element, id] : _signals)
        if (g_signal_handler_is_connected(element.get(), id)) g_signal_handler_disconnect(element.get(), id);
    _signals.clear();
}

ElementRef makeOwnPart(const char* name, const std::string& text, std::string& error)
{
    GError* parseError = nullptr;
    // FALSE turns off automatic ghost pads, since the one free end is chosen and ghosted below.
    GstElement* bin = gst_parse_bin_from_description(text.c_str(), FALSE, &parseError);
    if (parseError && g_error_matches(parseError, GST_PARSE_ERROR, GST_PARSE_ERROR_NO_SUCH_ELEMENT) &&
        loadOnDemandPlugins()) {
        g_clear_error(&parseError);
        if (bin) gst_object_unref(gst_object_ref_sink(bin));
        bin = gst_parse_bin_from_description(text.c_str(), FALSE, &parseError);
    }
    if (parseError || !bin) {
        error = parseError && parseError->message ? parseError->message : "no bin";
        g_clear_error(&parseError);
        if (bin) gst_object_unref(gst_object_ref_sink(bin));
        return {};
    }
    ElementRef part = ElementRef::adopt(GST_ELEMENT(gst_object_ref_sink(bin)));
    // Renamed while it has no parent: GStreamer refuses to rename an object that is already in a
    // bin.
    gst_object_set_name(GST_OBJECT(part.get()), name);
    // One free end: a head's free source pad, else a tail's free sink pad. Only that one: a head's
    // label overlay has a free text pad too, and an overlay whose text pad is linked waits for text.
    PadRef end = PadRef::adopt(gst_bin_find_unlinked_pad(GST_BIN(part.get()), GST_PAD_SRC));
    if (!end) end = PadRef::adopt(gst_bin_find_unlinked_pad(GST_BIN(part.get()), GST_PAD_SINK));
    GstPad* ghost = end ? gst_ghost_pad_new(GST_PAD_IS_SRC(end.get()) ? "src" : "sink", end.get()) : nullptr;
    if (!ghost || !gst_element_add_pad(part.get(), ghost)) {
        error = "no free end";
        return {};
    }
    return part;
}

// With `own` holding a and b, before ! after becomes before ! a ! b ! after; an empty list links
// the two again. Call it before attachOwnPart(), which keeps the elements the part holds at that
// moment. After a false from the loop or the last link, the original link is already gone, so the
// part is not usable as it was.
bool insertBetween(GstElement* part, const std::string& before, const std::string& after,
                   const std::vector<ElementRef>& own)
{
    if (!GST_IS_BIN(part)) return false;
    ElementRef first = childNamed(part, before);
    ElementRef last = childNamed(part, after);
    if (!first || !last) return false;
    gst_element_unlink(first.get(), last.get());
    GstElement* previous = first.get();
    for (const ElementRef& element : own) {
        if (!gst_bin_add(GST_BIN(part), element.get()) || !gst_element_link(previous, element.get())) return false;
        previous = element.get();
    }
    return gst_element_link(previous, last.get());
}

GstClockTime runningTimeNow(GstElement* element)
{
    GstClock* clock = gst_element_get_clock(element);
    if (!clock) return GST_CLOCK_TIME_NONE;
    GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    GstClockTime base = gst_element_get_base_time(element);
    // Clock times are unsigned, so a base later than now would wrap to a huge value: 5 s less a
    // base of 3 s gives 2 s, but a base of 7 s gives 0.
    return now >= base ? now - base : 0;
}

}  // namespace tessura::media
