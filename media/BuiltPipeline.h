#pragma once
// A pipeline built from a completed hub text, with the engine's own parts attached to it, the
// elements a stream uses, and the watch on its bus. Shared (std::shared_ptr) between the stream's
// queue, which builds and tears it down, and the threads that only use it (capture, pointer, live
// changes), so that an element is never released while another thread sets one of its properties.
//
// The engine knows its own elements by identity: each of its parts (a stream's head or tail) is
// built from the engine's own text alone, into a bin of its own, and its elements are kept by
// reference before that bin joins the pipeline. A hub text meets a part only at a joint: an element
// of the pipeline itself (not of a bin in it) that the completion put where the hub's text has the
// part's marker. So the names in a hub's text are the hub's own: an element of the text called as
// one of a part's is not the part's, and takes no place of it. Names meet only at the top level,
// where a bin takes no second element of a name: a part that cannot join is a text that does not
// build.

#include "media/GStreamerRuntime.h"
#include "media/GstRef.h"
#include "media/HubTextElements.h"

#include <gst/gst.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessura::media {

class BuiltPipeline {
public:
    // The parsed text, or the reason in `error`: the parser's message, or the first element that a
    // hub text may not hold (HubTextElements.h). Every text the engine builds carries the hub's;
    // `hubAddress` is the one it was completed with, the only destination its senders may have.
    static std::shared_ptr<BuiltPipeline> parse(const std::string& text, const std::string& hubAddress,
                                                std::string& error);

    ~BuiltPipeline();
    BuiltPipeline(const BuiltPipeline&) = delete;
    BuiltPipeline& operator=(const BuiltPipeline&) = delete;

    GstElement* pipeline() const { return _pipeline.get(); }

    // Puts a joint named `joint` (an identity) in the place of the top-level source element of the
    // hub's text named `name` and made by `factory`, linked to whatever that source fed; the source
    // goes. False when there is no such source or its links cannot be moved.
    bool replaceSourceWithJoint(const std::string& name, const std::string& factory, const std::string& joint);
    // Takes the named elements of the hub's text that the engine uses, at the top level only.
    void takeFromText(const std::vector<std::string>& names);
    // Adds one of the engine's own parts (makeOwnPart) and links it at the top-level element named
    // `joint`: a part with a free source pad (a head) feeds the joint, a part with a free sink pad
    // (a tail) is fed by it. Every element of the part is kept under its name. False, with the
    // reason in `error`, when there is no such joint or the link fails.
    bool attachOwnPart(const ElementRef& part, const std::string& joint, std::string& error);

    // An element of the engine's own parts, one taken from the hub's text, or one the stream added
    // and keeps under a name of its own.
    GstElement* element(const std::string& name) const;
    void keep(const std::string& name, GstElement* element);

    void watchBus(BusWatch::Handler handler, gpointer userData);
    void unwatchBus();

    // The pipeline's current state, without waiting for a change under way.
    GstState currentState() const;
    void setState(GstState state) const;
    // Sets the state and waits at most `seconds` for it to settle.
    void setStateAndWait(GstState state, double seconds) const;

    // Signal handlers connected by the stream, disconnected before the pipeline is released.
    void connectSignal(GstElement* element, const char* signal, GCallback callback, gpointer data);
    void disconnectSignals();

private:
    BuiltPipeline() = default;

    ElementRef _pipeline;
    std::map<std::string, ElementRef> _elements;
    std::unique_ptr<BusWatch> _busWatch;
    std::vector<std::pair<ElementRef, gulong>> _signals;
};

// A part of the engine's own, built from `text` (the engine's, never a hub's) into a bin named `name`
// whose free source pad (a head), or else its free sink pad (a tail), is ghosted; null, with the
// reason in `error`, when it does not build.
ElementRef makeOwnPart(const char* name, const std::string& text, std::string& error);

// Puts elements the engine made itself into its own part between `before` and `after`, two elements
// of the part that its text links to each other, in order. False when either is missing or a link
// fails.
bool insertBetween(GstElement* part, const std::string& before, const std::string& after,
                   const std::vector<ElementRef>& own);

// The running time of the element's pipeline now (clock time less base time): the time base of the
// buffers that a live source pushes. GST_CLOCK_TIME_NONE before the pipeline has a clock.
GstClockTime runningTimeNow(GstElement* element);

}  // namespace tessura::media
