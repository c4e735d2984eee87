#include "platform/surface/VideoSurfaceSink.h"

#include "platform/dispatch/StreamingHandOver.h"
#include "platform/surface/VideoSurface.h"

#include <gst/video/gstvideosink.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <memory>
#include <mutex>

namespace tessura::surface {

namespace {

// What the sink keeps besides GStreamer's own fields, under a lock of its own: the application
// sets the handle from its threads, and the streaming thread that reads it is a new one after
// every restart. (The object lock would do as well, but it is a GLib mutex that a thread checker
// cannot see.)
struct SinkState {
    std::mutex mutex;
    GstVideoInfo info;
    SurfaceHandle handle = 0;
    bool forceAspectRatio = true;
    std::weak_ptr<VideoSurface> surface;  // the surface of `handle`, looked up once per handle
    SurfaceHandle surfaceHandle = 0;      // the handle `surface` belongs to
    bool askedForHandle = false;          // the application was asked once
};

struct TessuraVideoSink {
    GstVideoSink parent;
    SinkState* state;
};

struct TessuraVideoSinkClass {
    GstVideoSinkClass parent_class;
};

enum { PROP_0, PROP_SURFACE, PROP_FORCE_ASPECT_RATIO };

GType tessura_video_sink_get_type();
void tessura_video_sink_overlay_init(GstVideoOverlayInterface* iface);

#define TESSURA_VIDEO_SINK(obj) (reinterpret_cast<TessuraVideoSink*>(obj))

G_DEFINE_TYPE_WITH_CODE(TessuraVideoSink, tessura_video_sink, GST_TYPE_VIDEO_SINK,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_OVERLAY, tessura_video_sink_overlay_init))

void setHandle(TessuraVideoSink* sink, SurfaceHandle handle)
{
    std::lock_guard lock(sink->state->mutex);
    sink->state->handle = handle;
}

void overlaySetWindowHandle(GstVideoOverlay* overlay, guintptr handle)
{
    setHandle(TESSURA_VIDEO_SINK(overlay), static_cast<SurfaceHandle>(handle));
}

void tessura_video_sink_overlay_init(GstVideoOverlayInterface* iface)
{
    iface->set_window_handle = overlaySetWindowHandle;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    auto* sink = TESSURA_VIDEO_SINK(object);
    switch (id) {
    case PROP_SURFACE: setHandle(sink, g_value_get_uint64(value)); break;
    case PROP_FORCE_ASPECT_RATIO: {
        std::lock_guard lock(sink->state->mutex);
        sink->state->forceAspectRatio = g_value_get_boolean(value);
        break;
    }
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    SinkState& state = *TESSURA_VIDEO_SINK(object)->state;
    std::lock_guard lock(state.mutex);
    switch (id) {
    case PROP_SURFACE: g_value_set_uint64(value, state.handle); break;
    case PROP_FORCE_ASPECT_RATIO: g_value_set_boolean(value, state.forceAspectRatio); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
}

void finalize(GObject* object)
{
    delete TESSURA_VIDEO_SINK(object)->state;
    G_OBJECT_CLASS(tessura_video_sink_parent_class)->finalize(object);
}

gboolean setInfo(GstVideoSink* videoSink, GstCaps*, const GstVideoInfo* info)
{
    dispatch::takeOver(videoSink);
    SinkState& state = *TESSURA_VIDEO_SINK(videoSink)->state;
    {
        std::lock_guard lock(state.mutex);
        state.info = *info;
    }
    dispatch::streamingCallbackDone(videoSink);
    return TRUE;
}

// What one picture needs of the sink's state.
struct Showing {
    std::shared_ptr<VideoSurface> surface;
    bool keepAspectRatio = true;
    GstVideoInfo info;
};

// The surface of the current handle; asks the application for a handle once, when the first
// picture finds none.
Showing currentSurface(TessuraVideoSink* sink)
{
    dispatch::takeOver(sink);
    SinkState& state = *sink->state;
    std::unique_lock lock(state.mutex);
    if (state.handle == 0 && !state.askedForHandle) {
        state.askedForHandle = true;
        // The application answers at once, on this thread, by setting the handle.
        lock.unlock();
        gst_video_overlay_prepare_window_handle(GST_VIDEO_OVERLAY(sink));
        lock.lock();
    }
    if (state.handle != state.surfaceHandle) {
        state.surface = surfaceForHandle(state.handle);
        state.surfaceHandle = state.handle;
    }
    return {state.surface.lock(), state.forceAspectRatio, state.info};
}

// A buffer mapped for reading, held by the frames handed out until the last of them goes.
struct MappedFrame {
    GstVideoFrame frame{};
    bool mapped = false;
    MappedFrame() = default;
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;
    ~MappedFrame()
    {
        if (mapped) gst_video_frame_unmap(&frame);  // and lets go of the buffer
    }
};

VideoFrame::Matrix matrixOf(const GstVideoInfo& info)
{
    switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601:
    case GST_VIDEO_COLOR_MATRIX_FCC: return VideoFrame::Matrix::Bt601;
    case GST_VIDEO_COLOR_MATRIX_BT2020: return VideoFrame::Matrix::Bt2020;
    default: return VideoFrame::Matrix::Bt709;
    }
}

// Hands the picture to the surface, as a frame that keeps the buffer mapped.
void presentFrame(TessuraVideoSink* sink, GstBuffer* buffer)
{
    Showing showing = currentSurface(sink);
    // A pipeline without a surface (the window closed) goes on running; its pictures go nowhere.
    if (!showing.surface) return;

    auto mapped = std::make_shared<MappedFrame>();
    // The mapping holds a reference to the buffer: the frame shows its memory, no copy is made.
    if (!gst_video_frame_map(&mapped->frame, &showing.info, buffer, GST_MAP_READ)) return;
    mapped->mapped = true;
    const GstVideoFrame& f = mapped->frame;
    VideoFrame frame;
    switch (GST_VIDEO_FRAME_FORMAT(&f)) {
    case GST_VIDEO_FORMAT_BGRA: frame.format = VideoFrame::Format::BGRA; break;
    case GST_VIDEO_FORMAT_BGRx: frame.format = VideoFrame::Format::BGRx; break;
    case GST_VIDEO_FORMAT_I420: frame.format = VideoFrame::Format::I420; break;
    case GST_VIDEO_FORMAT_NV12: frame.format = VideoFrame::Format::NV12; break;
    default: return;  // the caps allow no other
    }
    frame.matrix = matrixOf(showing.info);
    frame.fullRange = showing.info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    frame.width = GST_VIDEO_FRAME_WIDTH(&f);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&f);
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&f) && plane < frame.planes.size(); ++plane) {
        frame.planes[plane] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, plane));
        frame.strides[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&f, plane);
    }
    frame.keep = std::move(mapped);
    showing.surface->setKeepAspectRatio(showing.keepAspectRatio);
    showing.surface->pushFrame(std::move(frame));
}

GstFlowReturn showFrame(GstVideoSink* videoSink, GstBuffer* buffer)
{
    presentFrame(TESSURA_VIDEO_SINK(videoSink), buffer);
    dispatch::streamingCallbackDone(videoSink);
    return GST_FLOW_OK;
}

// Buffers with their own plane offsets and strides (a decoder's padded pictures) are welcome: the
// mapping follows their video meta.
gboolean proposeAllocation(GstBaseSink*, GstQuery* query)
{
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
}

void tessura_video_sink_class_init(TessuraVideoSinkClass* klass)
{
    auto* objectClass = G_OBJECT_CLASS(klass);
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    auto* videoSinkClass = GST_VIDEO_SINK_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    g_object_class_install_property(
        objectClass, PROP_SURFACE,
        g_param_spec_uint64("surface", "Surface", "Handle of the video surface that shows the pictures (0: none)", 0,
                            G_MAXUINT64, 0, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, PROP_FORCE_ASPECT_RATIO,
        g_param_spec_boolean("force-aspect-ratio", "Force aspect ratio",
                             "Keep the picture's aspect ratio when it is drawn", TRUE,
                             static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, NV12, BGRA, BGRx }")));
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_set_static_metadata(elementClass, "Tessura video surface sink", "Sink/Video",
                                          "Shows video on a Tessura video surface", "Tessura");
    GST_BASE_SINK_CLASS(klass)->propose_allocation = proposeAllocation;
    videoSinkClass->set_info = setInfo;
    videoSinkClass->show_frame = showFrame;
}

void tessura_video_sink_init(TessuraVideoSink* sink)
{
    // No quality-of-service events unless asked for ("qos=1"): our pipelines show pictures as they
    // come (sync=0), where a picture's lateness means nothing, and each event would travel up to
    // the decoder (waking the watchdog on its way) for every picture shown.
    gst_base_sink_set_qos_enabled(GST_BASE_SINK(sink), FALSE);
    sink->state = new SinkState;
    gst_video_info_init(&sink->state->info);
    // The element is made on one thread and streams on GStreamer's.
    dispatch::handOver(sink);
}

}  // namespace

bool registerVideoSurfaceSink()
{
    return gst_element_register(nullptr, kVideoSurfaceSinkElement, GST_RANK_NONE, tessura_video_sink_get_type());
}

}  // namespace tessura::surface
