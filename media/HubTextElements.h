#pragma once
// The elements a hub's pipeline text may name. The hub decides how each stream is coded and
// carried, so its texts name encoders, decoders, payloaders, transports and the plumbing between
// them; what no stream needs is a way into the machine beyond the stream: an element that opens a
// file, a descriptor, a device or a library named in its properties, listens on the network, or
// builds further elements from text, and a sender whose datagrams go anywhere but to the hub (the
// client's socket would carry the hub's bytes to services of the user's own machine or network).
// Every stream checks its built pipeline against this one list, after the text is parsed and
// before anything runs.

#include <gst/gst.h>

#include <string>

namespace tessura::media {

// What a stream can carry, and so all that a hub text's caps may ask for: beyond these a text would
// have an element make pictures or buffers no stream needs (a 23200x23200 picture is over 2 GB and
// ends the client). Every width, height, frame rate, sample rate and channel count a caps-valued
// property allows (every value of a list, the top of a range) must be within them.
namespace hub_text_limits {
constexpr int kPictureSide = 7680;                               // width or height, either way up
constexpr long long kPictureArea = 7680LL * 4320;                // 8K UHD, in pixels
constexpr int kFrameRate = 240;                                  // frames a second
constexpr int kAudioRate = 384000;                               // samples a second
constexpr int kAudioChannels = 8;
// The text overlays' font size, in points or pixels: sizes in the tens of thousands overflow the
// overlay's picture of the text and end the client; 500 stays whole on an 8K picture.
constexpr int kFontSize = 500;
// A queue holds at most this much: at least one of its limits is set and within its ceiling (the
// queue is full at the first limit it meets).
constexpr unsigned long long kQueueBytes = 64ULL << 20;          // 64 MiB
constexpr unsigned kQueueBuffers = 1000;
constexpr unsigned long long kQueueTime = 10ULL * 1000000000ULL; // 10 s, in nanoseconds
constexpr unsigned kJitterLatencyMs = 10000;                     // an RTP jitter buffer's hold
}  // namespace hub_text_limits

// Why a hub text may not hold this element as it was built: its factory is not on the list, or the
// properties the text gave it take it beyond its stream. "" when it may. `hubAddress` is the
// address the stream's text was completed with: the one destination a text may send to.
std::string outsideHubText(GstElement* element, const std::string& hubAddress);

inline bool allowedInHubText(GstElement* element, const std::string& hubAddress)
{
    return outsideHubText(element, hubAddress).empty();
}

// The first element of `pipeline` (the pipeline itself and every element of its bins, nested
// ones included) that a hub text may not hold, as "name (factory): why"; "" when there is none.
std::string elementOutsideHubTextList(GstElement* pipeline, const std::string& hubAddress);

}  // namespace tessura::media
