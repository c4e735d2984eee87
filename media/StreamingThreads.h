#pragma once
// What our code hands to GStreamer's streaming threads: captured frames as buffers, and pad probes
// with their data. Both mark the hand-over for the thread checker (platform/dispatch/HandOver.h),
// which cannot see the queues and locks of GStreamer that carry them; a probe also marks its way
// back (platform/dispatch/StreamingHandOver.h).

#include "platform/capture/CapturedFrame.h"

#include <gst/gst.h>

#include <memory>

namespace tessura::media {

// A read-only buffer over the first `size` bytes of the frame's memory. The buffer holds the frame
// until GStreamer lets go of it, on whatever thread that is; the frame then returns to its pool.
GstBuffer* wrapCapturedFrame(std::shared_ptr<const capture::CapturedFrame> frame, gsize size);

// gst_pad_add_probe, with what this thread did before it ordered before every call of `callback`,
// and every call ordered before the pipeline's stop to NULL.
gulong addPadProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, gpointer data,
                   GDestroyNotify destroy);

}  // namespace tessura::media
