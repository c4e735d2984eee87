#pragma once
// Completion of the hub's audio-out pipeline text and the driver's volume rule. Pure text and
// arithmetic, so tables test them.

#include <cstdint>
#include <string>

namespace tessura::media {

// What audio out puts where the hub's text says "[AUDIOSINKELEM]": the driver's samples enter at
// "audiosrc", are converted for the hub's encoder, and pass "volume" (silent until the driver sends
// a level) and a watchdog that audio out never arms. It ends with "! " so the hub's element follows.
extern const char* const kAudioOutPipelineHead;

// The name audio out gives the hub's UDP sink when the hub left it unnamed.
inline constexpr const char* kAudioOutUdpSinkName = "udpsink";

// The hub's text with the head in place of every "[AUDIOSINKELEM]", the hub's address in place of
// every "[HUBIP]", and the first unnamed "udpsink" element named "udpsink". A sink the hub named
// keeps its name (it may carry the encryption tag), "multiudpsink" and words inside quoted values
// are not elements of that factory, and nothing is named when an element already has the name.
std::string completeAudioOutPipeline(const std::string& hubText, const std::string& hubIp);

// The volume of a driver level: (10^(b/255) - 1) / 9, from 0.0 at 0 to 1.0 at 255.
double volumeForLevel(std::uint8_t level);

}  // namespace tessura::media
