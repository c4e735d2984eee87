#pragma once
// The way back from GStreamer's streaming threads, for the thread checker (HandOver.h): what a
// streaming callback of ours did is ordered before the code that follows the pipeline's stop to
// NULL, which joins those threads in a way the checker cannot see. The pipeline itself is the
// mark both sides use.

#include "platform/dispatch/HandOver.h"

#include <gst/gst.h>

namespace tessura::dispatch {

// At the end of a callback of ours on a streaming thread; `object` is any element or pad of the
// pipeline.
inline void streamingCallbackDone([[maybe_unused]] gpointer object)
{
#ifdef TESSURA_THREAD_CHECKER
    GstObject* top = GST_OBJECT(object);
    while (GstObject* parent = GST_OBJECT_PARENT(top)) top = parent;
    handOver(top);
#endif
}

// The same, for a callback with several ways out: marks its end when it goes out of scope.
struct StreamingCallbackScope {
    gpointer object;
    explicit StreamingCallbackScope(gpointer o) : object(o) {}
    StreamingCallbackScope(const StreamingCallbackScope&) = delete;
    StreamingCallbackScope& operator=(const StreamingCallbackScope&) = delete;
    ~StreamingCallbackScope() { streamingCallbackDone(object); }
};

// Once the pipeline has gone to NULL: its streaming threads have ended.
inline void streamingStopped([[maybe_unused]] GstElement* pipeline)
{
    takeOver(pipeline);
}

}  // namespace tessura::dispatch
