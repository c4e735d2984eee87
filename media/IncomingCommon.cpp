// What screen in and video in share: the size report on the watchdog's pad and the video-overlay
// sink pointed at a surface by its handle.

#include "media/GathryHubController.h"

#include "common/Keys.h"
#include "media/IncomingText.h"
#include "media/StreamNames.h"
#include "media/StreamingThreads.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/surface/VideoSurface.h"

#include <gst/video/videooverlay.h>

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

}  // namespace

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
