#pragma once
// Names the engine gives each stream's parts: the watchdog element the hub's text must not use
// for anything else, and the log prefix of the stream's play step.

// The names a stream uses that a hub text must leave to it (BuiltPipeline::nameInEngineUse): those
// of its own parts and elements, refused anywhere in the text, and its joints and the elements it
// takes from the text by name, refused anywhere but at the top level. Every watchdog name is the
// engine's in every stream: the bus handler knows the watchdogs by name.
struct EngineNames {
    std::vector<std::string> own;
    std::vector<std::string> topLevel;
};

#include "common/StreamTypes.h"

#include <string>
#include <vector>

namespace tessura::media {

inline constexpr const char* kWatchdogNames[kVideoSubsystemCount] = {
    "camera_out_watchdog", "video_in_watchdog", "screen_out_watchdog", "screen_in_watchdog", "audio_out_watchdog"};

inline constexpr const char* kPlayPrefixes[kVideoSubsystemCount] = {
    "[GathryHubController playCameraOut]", "[GathryHubController playVideoIn]", "[GathryHubController playScreenOut]",
    "[GathryHubController playScreenIn]", "[GathryHubController playAudioOut]"};

inline constexpr const char* kQueueNames[kVideoSubsystemCount] = {"cameraOutQueue", "videoInQueue", "screenOutQueue",
                                                                  "screenInQueue", "audioOutQueue"};

}  // namespace tessura::media
