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
// What one element of a hub text may hold, whatever the text said (boundHubTextElement sets it):
// a queue is full at the first of its limits it meets, so a byte and a buffer limit within these
// bound it (a time limit does not: buffers without timestamps never reach it).
constexpr unsigned long long kQueueBytes = 64ULL << 20;          // 64 MiB
constexpr unsigned kQueueBuffers = 1000;
// A sink of the text's own, which nothing of the engine reads: the newest buffer only.
constexpr unsigned kSinkBuffers = 1;
// Stores of RTP packets (retransmission, redundancy, error correction): packets of at most the
// largest datagram, this many of them or this long.
constexpr unsigned kPacketBytes = 65507;
constexpr unsigned kPackets = 1000;
constexpr unsigned long long kPacketStoreTime = 250ULL * 1000000ULL;  // 250 ms, in nanoseconds
constexpr unsigned kFecSide = 20;                                 // rows or columns of a FEC matrix
constexpr unsigned kJitterLatencyMs = 10000;                     // an RTP jitter buffer's hold
// A muxer's padding up to its bit rate is made afresh between two pictures.
constexpr unsigned long long kMuxBitrate = 100000000ULL;         // bits a second
}  // namespace hub_text_limits

// Sets the bounds above on an element of a hub text, before the text is checked and before any of
// it runs, where what the text gave it would let it hold more: a queue's limits, a sink's buffers,
// a store of packets, a payloader's packets, a jitter buffer's hold, a muxer's padding, and the
// pictures an encoder holds ahead of the one it codes (none: a live stream has no use for them, and
// at the pictures a stream may carry each costs tens of megabytes). A receiver binds its port alone:
// never beside a socket of the user's machine, whose datagrams it would take in.
void boundHubTextElement(GstElement* element);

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
