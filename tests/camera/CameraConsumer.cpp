#include "tests/camera/CameraConsumer.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <cstring>

namespace tessura::test {

Consumer::Consumer(const std::string& node)
{
    GError* error = nullptr;
    const std::string description = "pipewiresrc target-object=" + node +
                                    " ! video/x-raw ! videoconvert ! video/x-raw,format=BGRx ! "
                                    "appsink name=sink max-buffers=4 drop=true sync=false";
    _pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    if (!_pipeline) return;
    _sink = gst_bin_get_by_name(GST_BIN(_pipeline), "sink");
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
}

Consumer::~Consumer() { stop(); }

void Consumer::stop()
{
    if (!_pipeline) return;
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    if (_sink) gst_object_unref(_sink);
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
    _sink = nullptr;
}

std::string Consumer::error()
{
    if (!_pipeline) return "no pipeline";
    GstBus* bus = gst_element_get_bus(_pipeline);
    std::string text;
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        if (text.empty()) text = std::string(error ? error->message : "") + " (" + (debug ? debug : "") + ")";
        if (error) g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return text;
}

std::optional<Consumer::Sample> Consumer::pull(double seconds)
{
    if (!_sink) return std::nullopt;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), GstClockTime(seconds * GST_SECOND));
    if (!sample) return std::nullopt;
    GstVideoInfo info;
    Sample result;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        result.width = GST_VIDEO_FRAME_WIDTH(&frame);
        result.height = GST_VIDEO_FRAME_HEIGHT(&frame);
        result.pixels.resize(std::size_t(result.width) * result.height * 4);
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        for (int y = 0; y < result.height; ++y)
            std::memcpy(result.pixels.data() + std::size_t(y) * result.width * 4, data + std::size_t(y) * stride,
                        std::size_t(result.width) * 4);
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return result;
}

namespace {
bool near(int a, int b) { return std::abs(a - b) <= 2; }

std::uint8_t tableColour(std::uint8_t value)
{
    for (std::uint8_t colour : {0x30, 0x60, 0x90, 0xC0})
        if (near(value, colour)) return colour;
    return 0;
}
}  // namespace

Seen classify(const Consumer::Sample& sample)
{
    Seen seen;
    if (sample.width <= 0 || sample.height <= 0) return seen;
    const std::uint8_t* top = sample.at(sample.width / 2, sample.height / 8);
    const std::uint8_t* bottom = sample.at(sample.width / 2, sample.height * 7 / 8);
    const std::uint8_t* left = sample.at(sample.width / 8, sample.height / 2);
    seen.colour = tableColour(top[2]);
    seen.counter = top[0];
    seen.writer = seen.colour != 0 && near(bottom[2], top[2]) && near(left[2], top[2]) && near(bottom[0], top[0]) &&
                  near(left[0], top[0]);
    return seen;
}

}  // namespace tessura::test
