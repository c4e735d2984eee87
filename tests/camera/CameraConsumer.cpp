/*
 * Receives camera pictures through a GStreamer pipeline, converts them to BGRx and reads the test
 * pattern back out of them. Samples arrive in onSample on a streaming thread, pass through toBgrx
 * and wait in a SampleQueue until the test's thread pulls them. classify then works on the pixels
 * alone, so it does not matter which consumer a sample came from. toBgrx and SampleQueue serve
 * BrowserConsumer too.
 */
#include "tests/camera/CameraConsumer.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessura::test {

using camerahost::PictureFormat;

// Fills in size, format name and pixels, and leaves the arrival time and rate to the caller. On
// false the sample may already be partly filled. What libyuv calls ARGB lies in memory as B, G, R,
// A, which is the BGRx order wanted here.
bool toBgrx(PictureFormat format, int width, int height, const Planes& p, camerahost::PictureMatrix matrix,
            Sample& sample)
{
    if (width <= 0 || height <= 0 || !p.data[0]) return false;
    sample.width = width;
    sample.height = height;
    sample.format = camerahost::formatName(format);
    sample.pixels.resize(std::size_t(width) * height * 4);
    std::uint8_t* out = sample.pixels.data();
    const int outStride = width * 4;
    const libyuv::YuvConstants* constants =
        matrix == camerahost::PictureMatrix::Bt709 ? &libyuv::kYuvH709Constants : &libyuv::kYuvI601Constants;
    // The packed formats by way of planes: libyuv reads them with BT.601 only.
    std::vector<std::uint8_t> planes;
    // Splits a packed picture into I422 planes and converts those with the chosen matrix. At 640 x
    // 480 Y takes 307200 bytes and U and V 153600 each, together the 614400 reserved.
    const auto fromPacked = [&](auto toI422) {
        planes.resize(std::size_t(width) * height * 2);
        std::uint8_t* y = planes.data();
        std::uint8_t* u = y + std::size_t(width) * height;
        std::uint8_t* v = u + std::size_t(width / 2) * height;
        return toI422(p.data[0], p.stride[0], y, width, u, width / 2, v, width / 2, width, height) == 0 &&
               libyuv::I422ToARGBMatrix(y, width, u, width / 2, v, width / 2, out, outStride, constants, width,
                                        height) == 0;
    };
    switch (format) {
    case PictureFormat::I420:
        return libyuv::I420ToARGBMatrix(p.data[0], p.stride[0], p.data[1], p.stride[1], p.data[2], p.stride[2], out,
                                        outStride, constants, width, height) == 0;
    case PictureFormat::NV12:
        return libyuv::NV12ToARGBMatrix(p.data[0], p.stride[0], p.data[1], p.stride[1], out, outStride, constants,
                                        width, height) == 0;
    case PictureFormat::YUY2: return fromPacked(libyuv::YUY2ToI422);
    case PictureFormat::UYVY: return fromPacked(libyuv::UYVYToI422);
    // Already in the target order, so the rows are only copied and the matrix plays no part.
    case PictureFormat::BGRx: return libyuv::ARGBCopy(p.data[0], p.stride[0], out, outStride, width, height) == 0;
    }
    return false;
}

void SampleQueue::push(Sample sample)
{
    {
        std::lock_guard lock(_mutex);
        // A consumer that looks less often than pictures come sees the newest ones.
        if (_samples.size() >= 4) _samples.pop_front();
        _samples.push_back(std::move(sample));
    }
    // Notified after the lock is released, so the woken thread can take it at once.
    _changed.notify_all();
}

// Hands out the oldest waiting sample, at once if there is one. Nothing comes back when the time
// runs out first.
std::optional<Sample> SampleQueue::pull(double seconds)
{
    std::unique_lock lock(_mutex);
    if (!_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !_samples.empty(); }))
        return std::nullopt;
    Sample sample = std::move(_samples.front());
    _samples.pop_front();
    return sample;
}

// Fields left unset in the request stay out of the caps and are open to negotiation. I420 at 640 x
// 480 and 30 gives video/x-raw,format=I420,width=640,height=480,framerate=30/1.
Consumer::Consumer(const std::string& node, Request request)
{
    std::string caps = "video/x-raw";
    if (request.format) caps += std::string(",format=") + camerahost::formatName(*request.format);
    if (request.size.width > 0)
        caps += ",width=" + std::to_string(request.size.width) + ",height=" + std::to_string(request.size.height);
    if (request.rate > 0) caps += ",framerate=" + std::to_string(request.rate) + "/1";
    GError* error = nullptr;
    // The requested caps stay in front of videoconvert, so they still bind the camera and not the
    // converted picture.
    if (request.converted) caps += " ! videoconvert ! video/x-raw,format=BGRx";
    // pipewiresrc (0.3.65) otherwise hands on buffers that wrap the daemon's shared memory, which
    // is unmapped when the daemon goes away: a picture being read then (a sound-server restart)
    // ends the test program with SIGSEGV. Copies belong to the consumer.
    const std::string description = "pipewiresrc always-copy=true target-object=" + node + " ! " + caps +
                                    " ! appsink name=sink max-buffers=4 drop=true sync=false emit-signals=true";
    _pipeline = gst_parse_launch(description.c_str(), &error);
    // GStreamer can report an error and still return a pipeline, so the pipeline pointer decides
    // whether to go on.
    if (error) g_error_free(error);
    if (!_pipeline) return;
    _sink = gst_bin_get_by_name(GST_BIN(_pipeline), "sink");
    // Connected before the pipeline plays, so the first sample is not missed. The signal is sent
    // only because emit-signals is set in the description.
    g_signal_connect(_sink, "new-sample", G_CALLBACK(&Consumer::onSample), this);
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
}

Consumer::~Consumer() { stop(); }

void Consumer::stop()
{
    if (!_pipeline) return;
    // Going to the NULL state ends the streaming threads, so onSample no longer runs on this
    // object when the references are dropped. A second call finds no pipeline and returns.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    if (_sink) gst_object_unref(_sink);
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
    _sink = nullptr;
}

// Takes all waiting error messages off the bus but returns only the first, so the next call
// reports only errors that came since.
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

GstFlowReturn Consumer::onSample(GstElement* sink, gpointer data)
{
    auto* self = static_cast<Consumer*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    // There is no sample when the stream has ended or the sink is stopping.
    if (!sample) return GST_FLOW_OK;
    Sample result;
    result.arrived = std::chrono::steady_clock::now();
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        if (auto format = camerahost::formatFromName(GST_VIDEO_INFO_NAME(&info))) {
            Planes planes;
            // Planes has room for three planes, hence the second limit.
            for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&frame) && i < 3; ++i) {
                planes.data[i] = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
                planes.stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
            }
            const auto matrix = info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709 ? camerahost::PictureMatrix::Bt709
                                                                                       : camerahost::PictureMatrix::Bt601;
            toBgrx(*format, GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame), planes, matrix, result);
        }
        result.rate = GST_VIDEO_INFO_FPS_D(&info) ? GST_VIDEO_INFO_FPS_N(&info) / GST_VIDEO_INFO_FPS_D(&info) : 0;
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    // Queued even when the picture could not be mapped or its format is unknown; the sample then
    // has no pixels, and classify returns a default Seen for it.
    self->_samples.push(std::move(result));
    return GST_FLOW_OK;
}

std::optional<Sample> Consumer::pull(double seconds) { return _samples.pull(seconds); }

namespace {
// A YUV round trip moves a saturated colour by up to five steps.
bool near(int a, int b) { return std::abs(a - b) <= 6; }

// Snaps a value to the table colour it came from, or gives 0 when none is close. The colours lie
// 48 apart and the tolerance is 6, so two can never match: 0x5C is 4 away from 0x60 and becomes
// 0x60, while 0x48 becomes 0.
std::uint8_t tableColour(std::uint8_t value)
{
    for (std::uint8_t colour : {0x30, 0x60, 0x90, 0xC0})
        if (near(value, colour)) return colour;
    return 0;
}
}  // namespace

// Compares three points; at 640 x 480 they are (320, 60), (320, 420) and (80, 240). Red carries
// the table colour and blue the counter, which is returned as read and may be a few steps off
// after a YUV conversion.
Seen classify(const Sample& sample)
{
    Seen seen;
    if (sample.width <= 0 || sample.height <= 0 || sample.pixels.empty()) return seen;
    const std::uint8_t* top = sample.at(sample.width / 2, sample.height / 8);
    const std::uint8_t* bottom = sample.at(sample.width / 2, sample.height * 7 / 8);
    const std::uint8_t* left = sample.at(sample.width / 8, sample.height / 2);
    seen.colour = tableColour(top[2]);
    seen.counter = top[0];
    // Holds only if red is a table colour and all three points agree in red and blue, so a picture
    // mixed from two frames with clearly different values does not pass.
    seen.writer = seen.colour != 0 && near(bottom[2], top[2]) && near(left[2], top[2]) && near(bottom[0], top[0]) &&
                  near(left[0], top[0]);
    return seen;
}

}  // namespace tessura::test
