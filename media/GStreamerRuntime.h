#pragma once
// GStreamer for the whole process: its start-up (environment, registry, plug-ins) and the GLib main
// loop that dispatches the bus watches of every pipeline. The loop runs on a thread of its own with
// a GMainContext of its own; Qt keeps the default context on the main thread.

#include <gst/gst.h>

namespace tessura::media {

// Starts GStreamer once and waits at most `timeoutSeconds` for it. Later calls return at once.
// True when GStreamer was up within the wait.
bool initGStreamer(double timeoutSeconds);

// Loads the plug-ins that the start-up leaves out (see the on-demand folder): once, on the first
// text that names an element the registry lacks. True when any are loaded, by this call or an
// earlier one (a caller that waited for another thread's load may try its text again).
bool loadOnDemandPlugins();

// A picture overlay (gdkpixbufoverlay) of the engine's own, named `name`; null before
// initGStreamer or without the plug-in. Start-up takes the overlay's factory out of the registry
// and keeps it for this alone: the overlay reads the picture file named in its "location" the
// moment that is set, so a pipeline text that could name one would open any file while it is being
// parsed, before anything built can be looked at. Texts that name it fail as unknown elements.
GstElement* makePictureOverlay(const char* name);

// The context of the engine's main loop (null before initGStreamer).
GMainContext* gstreamerMainContext();

// A watch on a pipeline's bus, dispatched on the engine's main loop. Removing it (or destroying the
// object) guarantees that the handler is not running and never runs again.
class BusWatch {
public:
    using Handler = gboolean (*)(GstBus* bus, GstMessage* message, gpointer userData);

    BusWatch(GstElement* pipeline, Handler handler, gpointer userData);
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    void remove();

private:
    GSource* _source = nullptr;
};

}  // namespace tessura::media
