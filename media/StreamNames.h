#pragma once
// Names the engine gives each stream's parts: the watchdog element the hub's text must not use
// for anything else, and the log prefix of the stream's play step.

#include "common/StreamTypes.h"

namespace tessura::media {

inline constexpr const char* kWatchdogNames[kVideoSubsystemCount] = {
    "camera_out_watchdog", "video_in_watchdog", "screen_out_watchdog", "screen_in_watchdog", "audio_out_watchdog"};

inline constexpr const char* kPlayPrefixes[kVideoSubsystemCount] = {
    "[GathryHubController playCameraOut]", "[GathryHubController playVideoIn]", "[GathryHubController playScreenOut]",
    "[GathryHubController playScreenIn]", "[GathryHubController playAudioOut]"};

inline constexpr const char* kQueueNames[kVideoSubsystemCount] = {"cameraOutQueue", "videoInQueue", "screenOutQueue",
                                                                  "screenInQueue", "audioOutQueue"};

}  // namespace tessura::media
