#pragma once
// A pipeline built from a completed hub text, with the elements a stream looked up in it and the
// watch on its bus. Shared (std::shared_ptr) between the stream's queue, which builds and tears it
// down, and the threads that only use it (capture, pointer, live changes), so that an element is
// never released while another thread sets one of its properties.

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

    // Looks the named elements up (elements of the pipeline itself and of its bins) and keeps them.
    void lookUp(const std::vector<std::string>& names);
    // An element looked up before, or one the stream added and keeps under a name of its own.
    GstElement* element(const std::string& name) const;
    void keep(const std::string& name, GstElement* element);
    // Puts elements the engine made itself into the pipeline between `before` and `after`, two
    // elements of the pipeline itself (not of a bin in it: names are unique only within one bin)
    // that the text links to each other, in order, and keeps each under its name. False when either
    // is missing or a link fails.
    bool insertBetween(const std::string& before, const std::string& after, const std::vector<ElementRef>& own);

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

// The running time of the element's pipeline now (clock time less base time): the time base of the
// buffers that a live source pushes. GST_CLOCK_TIME_NONE before the pipeline has a clock.
GstClockTime runningTimeNow(GstElement* element);

}  // namespace tessura::media
