#pragma once
// Consumers of the desktop camera as applications are, and what their pictures show of the test
// link's pictures.
//
//   - Consumer: a plain GStreamer pipewiresrc on the node, asking for a format, size and rate (or
//     for anything), its pictures taken as they come, or made BGRx by GStreamer's videoconvert as
//     a program that shows them does;
//   - BrowserConsumer: a PipeWire stream that lists and opens the camera the way the browsers'
//     WebRTC capture does (see its header).
//
// Both hand out each picture as BGRx with the moment it arrived. YUV that GStreamer did not convert
// is read with libyuv, with the matrix the consumer was told of: what GStreamer's caps say (its
// default for the size when the source says nothing), what the negotiated PipeWire format says.

#include "platform/camerahost/PictureFormat.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessura::test {

struct Sample {
    int width = 0;
    int height = 0;
    std::string format;  // as negotiated: "I420", "BGRx", ...
    int rate = 0;        // pictures a second, as negotiated
    std::vector<std::uint8_t> pixels;  // BGRx rows without gaps
    std::chrono::steady_clock::time_point arrived;
    const std::uint8_t* at(int x, int y) const { return pixels.data() + (std::size_t(y) * width + x) * 4; }
};

// A picture of a format read back to BGRx; planes at the given offsets and strides.
struct Planes {
    const std::uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
};
bool toBgrx(camerahost::PictureFormat format, int width, int height, const Planes& planes,
            camerahost::PictureMatrix matrix, Sample& sample);

// The newest few pictures, handed from a streaming thread to a test's thread.
class SampleQueue {
public:
    void push(Sample sample);
    std::optional<Sample> pull(double seconds);

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Sample> _samples;
};

struct Request {
    std::optional<camerahost::PictureFormat> format;  // none: any
    camerahost::PictureSize size;                     // 0 x 0: any
    int rate = 0;                                     // 0: any
    bool converted = false;  // pictures made BGRx by GStreamer's videoconvert
};

class Consumer {
public:
    // gst_init must have run.
    explicit Consumer(const std::string& node = "tessura-camera", Request request = {});
    ~Consumer();
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    void stop();
    // The pipeline's first error, if any ("" when none).
    std::string error();

    using Sample = test::Sample;
    std::optional<Sample> pull(double seconds);

private:
    static GstFlowReturn onSample(GstElement* sink, gpointer data);

    GstElement* _pipeline = nullptr;
    GstElement* _sink = nullptr;
    SampleQueue _samples;
};

// What a consumer's picture shows: a whole picture of the test link (its size colour and counter,
// the same counter at the top, the left and the bottom), or something else. Scaling, cropping and
// a YUV round trip move a flat colour by a few steps: the counter read is only near the one sent.
struct Seen {
    bool writer = false;
    std::uint8_t colour = 0;
    std::uint8_t counter = 0;
};
Seen classify(const Sample& sample);

}  // namespace tessura::test
