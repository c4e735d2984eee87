#pragma once
// "tessurasink": the GStreamer element that ends our display pipelines. It takes BGRA (or BGRx)
// frames and hands each to the VideoSurface whose handle it was given, either through the
// video-overlay interface (gst_video_overlay_set_window_handle with the handle) or its "surface"
// property. It also accepts the usual sink properties "sync", "async", "force-aspect-ratio" and
// "show-preroll-frame", so hub texts written for a desktop video sink build with it.

namespace tessura::surface {

inline constexpr const char* kVideoSurfaceSinkElement = "tessurasink";

// Registers the element with GStreamer (once per process; GStreamer must be initialised).
bool registerVideoSurfaceSink();

}  // namespace tessura::surface
