// Video surfaces: the sink element feeding a surface by handle (property, overlay interface, or
// on request from the bus), the widget painting with the picture's aspect ratio whatever the
// format, size and row padding the sink was given, also when they change mid-stream, and a surface
// that goes away while its pipeline runs.

#include "platform/surface/VideoSurface.h"
#include "platform/surface/VideoSurfaceSink.h"
#include "tests/support/TestSupport.h"
#include "tests/surface/TestPictures.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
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
    // What the frames queued for the widget has been handled.
    ASSERT_TRUE(test::drainEventLoop());
    QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.pixel(200, 10), qRgb(0, 0, 0));  // bar above
    EXPECT_EQ(shot.pixel(200, 390), qRgb(0, 0, 0));  // bar below
    EXPECT_TRUE(isGreen(shot.pixel(200, 200)));
    EXPECT_TRUE(isGreen(shot.pixel(2, 100)));  // the picture spans the full width
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
}

// Pictures pushed straight into the sink (no converter): any format it takes, any size, rows
// padded as a decoder pads them (described by the buffer's video meta), the caps' colorimetry.
class SinkFeed {
public:
    explicit SinkFeed(SurfaceHandle handle)
    {
        GError* error = nullptr;
        _pipeline = gst_parse_launch(("appsrc name=src format=time ! tessurasink name=sink sync=false async=0 "
                                      "surface=" + std::to_string(handle)).c_str(),
                                     &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        _source = gst_bin_get_by_name(GST_BIN(_pipeline), "src");
        gst_element_set_state(_pipeline, GST_STATE_PLAYING);
    }
    ~SinkFeed()
    {
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        gst_object_unref(_source);
        gst_object_unref(_pipeline);
    }

    // One picture, with caps of its own ("colorimetry" as given: "bt601", or "1:4:0:0" for
    // full-range BT.601).
    void push(const test::Picture& picture, const std::string& colorimetry)
    {
        const VideoFrame& frame = picture.frame;
        const char* name = test::formatName(frame.format);
        const std::string capsText = "video/x-raw,format=" + std::string(name) + ",width=" +
                                     std::to_string(frame.width) + ",height=" + std::to_string(frame.height) +
                                     ",framerate=30/1,colorimetry=" + colorimetry;
        GstCaps* caps = gst_caps_from_string(capsText.c_str());
        GstBuffer* buffer = gst_buffer_new_memdup(picture.bytes->data(), picture.bytes->size());
        gsize offsets[GST_VIDEO_MAX_PLANES] = {};
        gint strides[GST_VIDEO_MAX_PLANES] = {};
        for (std::size_t i = 0; i < picture.offsets.size(); ++i) {
            offsets[i] = picture.offsets[i];
            strides[i] = frame.strides[i];
        }
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, gst_video_format_from_string(name),
                                       frame.width, frame.height, picture.offsets.size(), offsets, strides);
        GST_BUFFER_PTS(buffer) = _pushed++ * GST_SECOND / 30;
        GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        EXPECT_EQ(gst_app_src_push_sample(GST_APP_SRC(_source), sample), GST_FLOW_OK);
        gst_sample_unref(sample);
        gst_buffer_unref(buffer);
        gst_caps_unref(caps);
    }

private:
    GstElement* _pipeline = nullptr;
    GstElement* _source = nullptr;
    guint64 _pushed = 0;
};

struct Shown {
    VideoFrame::Format format;
    int width, height, padding;
    const char* colorimetry;
    VideoFrame::Matrix matrix;
    bool fullRange;
};

// The painted widget shows the picture's quadrants in the rectangle the aspect ratio gives it, and
// black around it.
::testing::AssertionResult paintsQuadrants(VideoSurfaceWidget& widget, QSize frame,
                                           const QRgb (&colours)[4] = test::kQuadrants)
{
    const QImage shot = widget.grab().toImage();
    const QRect picture = VideoSurfaceWidget::pictureRect(frame, widget.size(), true);
    if (::testing::AssertionResult shows = test::showsQuadrants(shot, picture, 10, colours); !shows) return shows;
    const QPoint outsides[] = {{picture.left() - 2, picture.top() + 2}, {picture.right() + 2, picture.bottom() - 2},
                               {picture.left() + 2, picture.top() - 2}, {picture.right() - 2, picture.bottom() + 2}};
    for (QPoint outside : outsides)
        if (shot.rect().contains(outside) && shot.pixel(outside) != qRgb(0, 0, 0))
            return ::testing::AssertionFailure() << "not black at " << outside.x() << "," << outside.y();
    return ::testing::AssertionSuccess();
}

TEST_F(Surface, TheWidgetShowsEveryFormatTheSinkTakesAtAnySize)
{
    using F = VideoFrame::Format;
    using M = VideoFrame::Matrix;
    const Shown cases[] = {
        {F::I420, 1920, 1080, 0, "bt709", M::Bt709, false},  // a decoder's 1080p, shrunk
        {F::I420, 161, 91, 13, "bt601", M::Bt601, false},    // odd size, odd padding, grown
        {F::I420, 320, 180, 64, "bt709", M::Bt709, false},   // the painted size itself
        {F::NV12, 640, 360, 32, "1:4:0:0", M::Bt601, true},  // full range
        {F::NV12, 99, 57, 0, "bt709", M::Bt709, false},
        {F::BGRx, 320, 180, 0, "sRGB", M::Bt709, false},     // drawn as it is
        {F::BGRx, 150, 100, 12, "sRGB", M::Bt709, false},
        {F::BGRA, 161, 91, 4, "sRGB", M::Bt709, false},
    };
    VideoSurfaceWidget widget;
    widget.resize(320, 240);
    for (const Shown& c : cases) {
        SCOPED_TRACE(testing::Message() << test::formatName(c.format) << " " << c.width << "x" << c.height
                                        << " padded by " << c.padding << " " << c.colorimetry);
        SinkFeed feed(widget.handle());
        const std::uint64_t before = widget.surface()->frameCount();
        feed.push(test::quadrantPicture(c.format, c.width, c.height, c.padding, c.matrix, c.fullRange), c.colorimetry);
        ASSERT_TRUE(test::waitUntil([&] { return widget.surface()->frameCount() > before; }));
        EXPECT_EQ(widget.surface()->currentVideoFrame().format, c.format) << "the sink hands frames on as they come";
        EXPECT_TRUE(paintsQuadrants(widget, {c.width, c.height}));
        // What looks at pixels gets the picture at its own size.
        const QImage frame = widget.surface()->currentFrame();
        EXPECT_EQ(frame.size(), QSize(c.width, c.height));
        EXPECT_TRUE(test::showsQuadrants(frame, frame.rect(), 10));
    }
}

TEST_F(Surface, TheWidgetFollowsCapsChangesMidStream)
{
    using F = VideoFrame::Format;
    const QRgb swapped[4] = {test::kQuadrants[3], test::kQuadrants[2], test::kQuadrants[1], test::kQuadrants[0]};
    struct Step {
        F format;
        int width, height;
        const QRgb (&colours)[4];
    };
    // Each step a new format or size, but the last: the same format and size with other colours,
    // which must not leave the previous picture on the screen.
    const Step steps[] = {{F::I420, 640, 360, test::kQuadrants}, {F::BGRx, 160, 90, swapped},
                          {F::NV12, 161, 121, test::kQuadrants}, {F::I420, 161, 121, swapped},
                          {F::I420, 161, 121, test::kQuadrants}};
    VideoSurfaceWidget widget;
    widget.resize(320, 240);
    SinkFeed feed(widget.handle());
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << test::formatName(step.format) << " " << step.width << "x" << step.height);
        const std::uint64_t before = widget.surface()->frameCount();
        feed.push(test::quadrantPicture(step.format, step.width, step.height, 0, VideoFrame::Matrix::Bt709, false,
                                        step.colours),
                  step.format == F::BGRx ? "sRGB" : "bt709");
        ASSERT_TRUE(test::waitUntil([&] { return widget.surface()->frameCount() > before; }));
        EXPECT_TRUE(paintsQuadrants(widget, {step.width, step.height}, step.colours));
    }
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
