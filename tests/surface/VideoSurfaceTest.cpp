// Video surfaces: the sink element feeding a surface by handle (property, overlay interface, or
// on request from the bus), the widget painting with the picture's aspect ratio, and a surface
// that goes away while its pipeline runs.

#include "platform/surface/VideoSurface.h"
#include "platform/surface/VideoSurfaceSink.h"
#include "tests/support/TestSupport.h"

#include <gst/gst.h>
#include <gst/video/videooverlay.h>
#include <gtest/gtest.h>

namespace tessura::surface {
namespace {

class Surface : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        registerVideoSurfaceSink();
    }
    // A green test picture of 160x90 drawn by our sink.
    GstElement* pipeline(const std::string& sinkProperties, int buffers = 5)
    {
        std::string text = "videotestsrc num-buffers=" + std::to_string(buffers) +
                           " pattern=solid-color foreground-color=0xff00ff00 ! video/x-raw,width=160,height=90 ! "
                           "videoconvert ! tessurasink name=sink sync=false async=0 force-aspect-ratio=1 "
                           "show-preroll-frame=0 " + sinkProperties;
        GError* error = nullptr;
        GstElement* p = gst_parse_launch(text.c_str(), &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        return p;
    }
    static bool isGreen(QRgb pixel) { return qGreen(pixel) > 200 && qRed(pixel) < 40 && qBlue(pixel) < 40; }
};

TEST(SurfaceRect, KeepsTheAspectRatioInTheMiddle)
{
    EXPECT_EQ(VideoSurfaceWidget::pictureRect({160, 90}, {400, 400}, true), QRect(0, 87, 400, 225));
    EXPECT_EQ(VideoSurfaceWidget::pictureRect({90, 160}, {400, 400}, true), QRect(87, 0, 225, 400));
    EXPECT_EQ(VideoSurfaceWidget::pictureRect({160, 90}, {400, 400}, false), QRect(0, 0, 400, 400));
    EXPECT_EQ(VideoSurfaceWidget::pictureRect({0, 0}, {400, 400}, true), QRect(0, 0, 400, 400));
}

TEST_F(Surface, TheSinkFeedsTheSurfaceNamedByItsHandle)
{
    auto surface = std::make_shared<VideoSurface>();
    SurfaceHandle handle = registerSurface(surface);
    GstElement* p = pipeline("surface=" + std::to_string(handle));
    gst_element_set_state(p, GST_STATE_PLAYING);
    ASSERT_TRUE(test::waitUntil([&] { return surface->frameCount() >= 5; }));
    QImage frame = surface->currentFrame();
    EXPECT_EQ(frame.size(), QSize(160, 90));
    EXPECT_TRUE(isGreen(frame.pixel(80, 45)));
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    // The frame outlives its pipeline: it wraps the buffer, which stays referenced.
    EXPECT_TRUE(isGreen(surface->currentFrame().pixel(10, 10)));
    unregisterSurface(handle);
}

TEST_F(Surface, TheHandleComesThroughTheOverlayInterfaceOrOnRequest)
{
    auto surface = std::make_shared<VideoSurface>();
    SurfaceHandle handle = registerSurface(surface);
    GstElement* p = pipeline("");
    GstElement* sink = gst_bin_get_by_interface(GST_BIN(p), GST_TYPE_VIDEO_OVERLAY);
    ASSERT_TRUE(sink);
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), handle);
    gst_object_unref(sink);
    gst_element_set_state(p, GST_STATE_PLAYING);
    EXPECT_TRUE(test::waitUntil([&] { return surface->frameCount() >= 1; }));
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);

    // A sink without a handle asks for one on the bus, synchronously, as desktop sinks do.
    auto asked = std::make_shared<VideoSurface>();
    SurfaceHandle askedHandle = registerSurface(asked);
    p = pipeline("");
    GstBus* bus = gst_element_get_bus(p);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) {
            if (gst_is_video_overlay_prepare_window_handle_message(message))
                gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)),
                                                    *static_cast<SurfaceHandle*>(data));
            return GST_BUS_PASS;
        },
        &askedHandle, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_PLAYING);
    EXPECT_TRUE(test::waitUntil([&] { return asked->frameCount() >= 1; }));
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    unregisterSurface(handle);
    unregisterSurface(askedHandle);
}

TEST_F(Surface, TheWidgetPaintsTheNewestFrameWithBlackBars)
{
    VideoSurfaceWidget widget;
    widget.resize(400, 400);
    GstElement* p = pipeline("surface=" + std::to_string(widget.handle()));
    gst_element_set_state(p, GST_STATE_PLAYING);
    ASSERT_TRUE(test::waitUntil([&] { return widget.surface()->frameCount() >= 5; }));
    test::spin(50);
    QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.pixel(200, 10), qRgb(0, 0, 0));  // bar above
    EXPECT_EQ(shot.pixel(200, 390), qRgb(0, 0, 0));  // bar below
    EXPECT_TRUE(isGreen(shot.pixel(200, 200)));
    EXPECT_TRUE(isGreen(shot.pixel(2, 100)));  // the picture spans the full width
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
}

TEST_F(Surface, APipelineOutlivesItsSurface)
{
    auto widget = std::make_unique<VideoSurfaceWidget>();
    SurfaceHandle handle = widget->handle();
    GstElement* p = pipeline("surface=" + std::to_string(handle), 60);
    gst_element_set_state(p, GST_STATE_PLAYING);
    ASSERT_TRUE(test::waitUntil([&] { return widget->surface()->frameCount() >= 1; }));
    widget.reset();  // the window closes while the stream runs
    EXPECT_FALSE(surfaceForHandle(handle));
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_TRUE(end);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
}

}  // namespace
}  // namespace tessura::surface
