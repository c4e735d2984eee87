/*
 * Passes captured frames and pad probes to GStreamer, which may use and release them on other
 * threads. With the thread checker built in, a probe is wrapped so that its data is marked on
 * hand-over and again on each call and on destruction; otherwise the probe is added directly.
 */
#include "media/StreamingThreads.h"

#include "platform/dispatch/StreamingHandOver.h"

namespace tessura::media {

GstBuffer* wrapCapturedFrame(std::shared_ptr<const capture::CapturedFrame> frame, gsize size)
{
    using Holder = std::shared_ptr<const capture::CapturedFrame>;
    // A shared pointer on the heap keeps the frame's memory alive for as long as the buffer's
    // memory exists.
    auto* holder = new Holder(std::move(frame));
    std::uint8_t* data = const_cast<std::uint8_t*>((*holder)->data);
    const gsize maxSize = (*holder)->size;
    dispatch::handOver(holder);
    // The whole frame is wrapped but only the first size bytes show, so size must not exceed the
    // frame's own.
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, data, maxSize, 0, size, holder, [](gpointer p) {
        dispatch::takeOver(p);
        delete static_cast<Holder*>(p);
    });
}

#ifdef TESSURA_THREAD_CHECKER

namespace {

struct ProbeCall {
    GstPadProbeCallback callback;
    gpointer data;
    GDestroyNotify destroy;
};

GstPadProbeReturn callProbe(GstPad* pad, GstPadProbeInfo* info, gpointer p)
{
    dispatch::takeOver(p);
    auto* call = static_cast<ProbeCall*>(p);
    const GstPadProbeReturn result = call->callback(pad, info, call->data);
    dispatch::streamingCallbackDone(pad);
    return result;
}

void destroyProbe(gpointer p)
{
    dispatch::takeOver(p);
    auto* call = static_cast<ProbeCall*>(p);
    // Probes with borrowed data, such as the encryption gates, come without a destroy callback.
    if (call->destroy) call->destroy(call->data);
    delete call;
}

}  // namespace

gulong addPadProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, gpointer data,
                   GDestroyNotify destroy)
{
    auto* call = new ProbeCall{callback, data, destroy};
    // Marked before the probe is added, since a streaming thread may call it at once.
    dispatch::handOver(call);
    return gst_pad_add_probe(pad, mask, callProbe, call, destroyProbe);
}

#else

gulong addPadProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, gpointer data,
                   GDestroyNotify destroy)
{
    return gst_pad_add_probe(pad, mask, callback, data, destroy);
}

#endif

}  // namespace tessura::media
