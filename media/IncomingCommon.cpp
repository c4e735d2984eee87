// What screen in and video in share: the bound on the hub's pictures, the size report on the
// watchdog's pad and the video-overlay sink pointed at a surface by its handle.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "media/HubTextElements.h"
#include "media/IncomingText.h"
#include "media/StreamNames.h"
#include "media/StreamingThreads.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/surface/VideoSurface.h"

#include <gst/video/videooverlay.h>

#include <cstring>
#include <functional>

namespace tessura::media {

namespace {

guintptr surfaceHandle(const nlohmann::json& view)
{
    if (view.is_number_unsigned()) return static_cast<guintptr>(view.get<std::uint64_t>());
    if (view.is_number_integer() && view.get<std::int64_t>() > 0) return static_cast<guintptr>(view.get<std::int64_t>());
    return 0;
}

struct SizeProbeContext {
    GathryHubController* engine;
    std::uint32_t stream;
};

// The sink of the engine's own tail that draws into the stream's view; never one of the hub's.
GstElement* ownOverlay(BuiltPipeline& built)
{
    for (const char* name : {kVideoInPreview, kScreenInView})
        if (GstElement* sink = built.element(name); sink && GST_IS_VIDEO_OVERLAY(sink)) return sink;
    return nullptr;
}

// ---- the bound on the hub's pictures ------------------------------------------------------------------

// The limits of a hub text's caps hold only for what the text writes; the hub's data brings its
// own sizes (an H.264 stream of 16000x16000 had the client decode and show it, taking 1.9-2.2 GB).
struct Picture {
    int width = 0;
    int height = 0;
};

// The first picture of the caps beyond what a stream carries. Caps on a pad are fixed: one size.
std::optional<Picture> pictureBeyondLimits(const GstCaps* caps)
{
    namespace limits = hub_text_limits;
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        Picture picture;
        gst_structure_get_int(structure, "width", &picture.width);
        gst_structure_get_int(structure, "height", &picture.height);
        if (picture.width > limits::kPictureSide || picture.height > limits::kPictureSide ||
            static_cast<long long>(picture.width) * picture.height > limits::kPictureArea)
            return picture;
    }
    return std::nullopt;
}

// What the probes and handlers of one pipeline share. Each holds a reference of its own, so the
// bound lives as long as the last of them; it reaches the engine only through `fail`.
struct PictureBound {
    const char* stream = "";
    std::function<void()> fail;  // called once, from a streaming thread
    std::atomic<bool> failed{false};
};
using PictureBoundRef = std::shared_ptr<PictureBound>;

gpointer share(const PictureBoundRef& bound)
{
    return new PictureBoundRef(bound);
}
void unshare(gpointer data)
{
    delete static_cast<PictureBoundRef*>(data);
}
void unshareClosure(gpointer data, GClosure*)
{
    unshare(data);
}

GQuark refusingQuark()
{
    static const GQuark quark = g_quark_from_static_string("tessura-refuses-data");
    return quark;
}

// The data behind caps that were not let through: "not negotiated", as an element that cannot take
// caps answers, which ends the flow upstream (the receiver stops reading the hub's packets).
GstPadProbeReturn refuseData(GstPad*, GstPadProbeInfo* info, gpointer)
{
    gst_mini_object_unref(GST_MINI_OBJECT(GST_PAD_PROBE_INFO_DATA(info)));
    GST_PAD_PROBE_INFO_DATA(info) = nullptr;
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED;
    return GST_PAD_PROBE_HANDLED;
}

// Events only: caps are rare, buffers never come here.
GstPadProbeReturn pictureProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const std::optional<Picture> picture = pictureBeyondLimits(caps);
    if (!picture) return GST_PAD_PROBE_OK;
    // Dropped caps stay pending on the pad and come here again with its next buffer, which is
    // refused: nothing downstream learns the size or gets data for it.
    if (!g_object_get_qdata(G_OBJECT(pad), refusingQuark())) {
        g_object_set_qdata(G_OBJECT(pad), refusingQuark(), GINT_TO_POINTER(1));
        addPadProbe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    refuseData, nullptr, nullptr);
    }
    PictureBound& bound = **static_cast<PictureBoundRef*>(data);
    if (!bound.failed.exchange(true)) {
        tlog("[GathryHubController %s] %s:%s puts out pictures of %dx%d, beyond the stream's %d a side or %lld "
             "pixels: the stream fails",
             bound.stream, GST_DEBUG_PAD_NAME(pad), picture->width, picture->height, hub_text_limits::kPictureSide,
             hub_text_limits::kPictureArea);
        bound.fail();
    }
    return GST_PAD_PROBE_DROP;
}

void watchPad(GstPad* pad, const PictureBoundRef& bound)
{
    if (GST_PAD_IS_SRC(pad)) addPadProbe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, pictureProbe, share(bound), unshare);
}

void watchElement(GstElement* element, const PictureBoundRef& bound)
{
    // Connected before the pads are walked: a pad added in between gets two probes that agree.
    g_signal_connect_data(element, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                              watchPad(pad, *static_cast<PictureBoundRef*>(data));
                          }),
                          share(bound), unshareClosure, GConnectFlags(0));
    gst_element_foreach_src_pad(
        element,
        [](GstElement*, GstPad* pad, gpointer data) -> gboolean {
            watchPad(pad, *static_cast<PictureBoundRef*>(data));
            return TRUE;
        },
        const_cast<PictureBoundRef*>(&bound));
}

// A decoder fed by what is no parser (a depayloader, say) sizes its own frames by the stream before
// anything outside it learns the size: at 16000x16000 libav's took 1.0-1.5 GB (one thread or many)
// before its first picture came out to be stopped. A parser in front of it announces the size
// first, where the bound stops it; the engine puts one where the hub's text has none.
struct ParserFor {
    const char* decoder;
    const char* parser;
};
constexpr ParserFor kParsers[] = {{"avdec_h264", "h264parse"}, {"openh264dec", "h264parse"}, {"avdec_h265", "h265parse"}};

bool isParser(GstPad* pad)
{
    ElementRef element = ElementRef::adopt(gst_pad_get_parent_element(pad));
    GstElementFactory* factory = element ? gst_element_get_factory(element.get()) : nullptr;
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Parser");
}

void parseBeforeDecoding(GstElement* top)
{
    for (const ElementRef& element : allElements(top)) {
        GstElementFactory* factory = gst_element_get_factory(element.get());
        const ParserFor* needed = nullptr;
        for (const ParserFor& p : kParsers)
            if (factory && std::strcmp(GST_OBJECT_NAME(factory), p.decoder) == 0) needed = &p;
        PadRef sink = needed ? PadRef::adopt(gst_element_get_static_pad(element.get(), "sink")) : PadRef();
        PadRef fed = sink ? PadRef::adopt(gst_pad_get_peer(sink.get())) : PadRef();
        // Fed later, if at all (a pad a demuxer adds once it runs), or by a parser already.
        if (!fed || isParser(fed.get())) continue;
        GstElement* parser = gst_element_factory_make(needed->parser, nullptr);
        if (!parser) continue;
        gst_pad_unlink(fed.get(), sink.get());
        gst_bin_add(GST_BIN(GST_OBJECT_PARENT(element.get())), parser);
        PadRef in = PadRef::adopt(gst_element_get_static_pad(parser, "sink"));
        PadRef out = PadRef::adopt(gst_element_get_static_pad(parser, "src"));
        gst_pad_link(fed.get(), in.get());
        gst_pad_link(out.get(), sink.get());
    }
}

}  // namespace

void GathryHubController::addPictureBound(std::uint32_t stream, const std::shared_ptr<BuiltPipeline>& built)
{
    auto bound = std::make_shared<PictureBound>();
    bound->stream = streamName(stream);
    std::weak_ptr<GathryHubController> weak = weak_from_this();
    std::weak_ptr<BuiltPipeline> pipeline = built;
    bound->fail = [weak, pipeline, stream] {
        dispatch::mainQueue().async([weak, pipeline, stream] {
            if (auto self = weak.lock()) self->picturesBeyondLimits(stream, pipeline);
        });
    };
    GstElement* top = built->pipeline();
    parseBeforeDecoding(top);
    // Elements that bins of the text (rtpbin's sessions, say) add while they run.
    g_signal_connect_data(top, "deep-element-added",
                          G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
                              watchElement(element, *static_cast<PictureBoundRef*>(data));
                          }),
                          share(bound), unshareClosure, GConnectFlags(0));
    for (const ElementRef& element : allElements(top)) watchElement(element.get(), bound);
}

void GathryHubController::picturesBeyondLimits(std::uint32_t stream, const std::weak_ptr<BuiltPipeline>& pipeline)
{
    std::shared_ptr<BuiltPipeline> built = pipeline.lock();
    // Stopped meanwhile, or started again with a pipeline of its own.
    if (!built || slot(stream).pipeline.load() != built) return;
    // As when the stream does not start in time.
    if (stream == VideoSubsystemScreenIn) stopScreenIn();
    else stopVideoIn();
    reportFailed(stream);
}

void GathryHubController::addSizeReport(std::uint32_t stream, BuiltPipeline& built)
{
    GstElement* watchdog = built.element(kWatchdogNames[stream]);
    if (!watchdog) return;
    PadRef pad = PadRef::adopt(gst_element_get_static_pad(watchdog, "src"));
    if (!pad) return;
    auto* context = new SizeProbeContext{this, stream};
    addPadProbe(
        pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (!caps || gst_caps_get_size(caps) == 0) return GST_PAD_PROBE_OK;
            const GstStructure* structure = gst_caps_get_structure(caps, 0);
            int width = 0, height = 0;
            gst_structure_get_int(structure, "width", &width);
            gst_structure_get_int(structure, "height", &height);
            auto* context = static_cast<SizeProbeContext*>(data);
            context->engine->sizeSeen(context->stream, width, height);
            return GST_PAD_PROBE_OK;
        },
        context, [](gpointer data) { delete static_cast<SizeProbeContext*>(data); });
}

void GathryHubController::sizeSeen(std::uint32_t stream, int width, int height)
{
    if (stream == VideoSubsystemScreenIn) {
        // The presenter window follows only real changes of size.
        if (width == _screenInWidth && height == _screenInHeight) return;
        _screenInWidth = width;
        _screenInHeight = height;
    }
    NotificationCenter::defaultCenter().post(
        notes::ResizeEvent, nullptr, {{"subsystem", streamName(stream)}, {"width", width}, {"height", height}});
}

bool GathryHubController::hasOverlay(BuiltPipeline& built)
{
    return ownOverlay(built) != nullptr;
}

void GathryHubController::attachOverlay(BuiltPipeline& built, const nlohmann::json& view)
{
    GstElement* overlay = ownOverlay(built);
    if (!overlay) return;
    // A view reaches the engine as the handle of its surface; anything else is no surface.
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(overlay), surfaceHandle(view));
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(overlay));
}

void GathryHubController::clearViewSurface(const nlohmann::json& view)
{
    if (auto surface = surface::surfaceForHandle(surfaceHandle(view))) surface->clear();
}

}  // namespace tessura::media
