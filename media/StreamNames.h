#pragma once
// Names the engine gives each stream's things: the watchdog of its own part (kept by reference with
// the part, so a hub's element of the same name is only the hub's), the log prefix of its play step
// and its queue.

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
