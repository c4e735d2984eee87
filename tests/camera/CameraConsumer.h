#pragma once
// A consumer of the desktop camera as applications are: pipewiresrc on a node, converted to BGRx,
// pulled picture by picture; and what a picture shows of the test link's pictures.

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessura::test {

class Consumer {
public:
    // gst_init must have run.
    explicit Consumer(const std::string& node = "tessura-camera");
    ~Consumer();
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    void stop();
    // The pipeline's first error, if any ("" when none).
    std::string error();

    struct Sample {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> pixels;  // BGRx rows without gaps
        const std::uint8_t* at(int x, int y) const { return pixels.data() + (std::size_t(y) * width + x) * 4; }
    };
    std::optional<Sample> pull(double seconds);

private:
    GstElement* _pipeline = nullptr;
    GstElement* _sink = nullptr;
};

// What a consumer's picture shows: a whole picture of the test link (its size colour and counter,
// the same counter at the top, the left and the bottom), or something else. Scaling may move a
// flat colour by a step or two.
struct Seen {
    bool writer = false;
    std::uint8_t colour = 0;
    std::uint8_t counter = 0;
};
Seen classify(const Consumer::Sample& sample);

}  // namespace tessura::test
