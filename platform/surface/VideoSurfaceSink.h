#pragma once
// "tessurasink": the GStreamer element that ends our display pipelines. It takes I420 or NV12
// frames (what decoders put out, so that a converter in front of it passes them through), BGRA or
// BGRx, and hands each without copying it to the VideoSurface whose handle it was given, either
// through the video-overlay interface (gst_video_overlay_set_window_handle with the handle) or its
// "surface" property; the surface's view converts only the pictures it paints. It also accepts the
// usual sink properties "sync", "async", "force-aspect-ratio" and "show-preroll-frame", so hub
// texts written for a desktop video sink build with it. Unlike desktop sinks it sends no
// quality-of-service events unless its "qos" is set.

namespace tessura::surface {

inline constexpr const char* kVideoSurfaceSinkElement = "tessurasink";

// Registers the element with GStreamer (once per process; GStreamer must be initialised).
bool registerVideoSurfaceSink();

}  // namespace tessura::surface
