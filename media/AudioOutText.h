#pragma once
// Completion of the hub's audio-out pipeline text and the driver's volume rule. Pure text and
// arithmetic, so tables test them.

#include <cstdint>
#include <string>

namespace tessura::media {

// Where the hub's text takes the engine's head.
inline constexpr const char* kAudioOutMarker = "[AUDIOSINKELEM]";

// Audio out's own head, which feeds the hub's text where it says "[AUDIOSINKELEM]": the driver's
// samples enter at "audiosrc", are converted for the hub's encoder, and pass "volume" (silent until
// the driver sends a level) and a watchdog that audio out never arms. Built apart from the hub's
// text (BuiltPipeline.h), so whatever the text does with the sound, it gets it at the user's level.
extern const char* const kAudioOutPipelineHead;
inline constexpr const char* kAudioOutHeadName = "audio_out_head";
// The joint the head is linked to: put in place of the marker. A text without the marker has no
// place for the head and is refused, unless its own application source "audiosrc" gives one.
inline constexpr const char* kAudioOutJoint = "audio_out_joint";

// The name audio out gives the hub's UDP sink when the hub left it unnamed.
inline constexpr const char* kAudioOutUdpSinkName = "udpsink";

// The hub's text with the joint in place of every "[AUDIOSINKELEM]", the hub's address in place of
// every "[HUBIP]", and the first unnamed "udpsink" element named "udpsink". A sink the hub named
// keeps its name (it may carry the encryption tag), "multiudpsink" and words inside quoted values
// are not elements of that factory, and nothing is named when an element already has the name.
std::string completeAudioOutPipeline(const std::string& hubText, const std::string& hubIp);

// The volume of a driver level: (10^(b/255) - 1) / 9, from 0.0 at 0 to 1.0 at 255.
double volumeForLevel(std::uint8_t level);

}  // namespace tessura::media
