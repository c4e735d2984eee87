#pragma once
// Stream index, state and transition codes, and the size and codec codes shared by the status
// parsing and the media engine.

#include <cstdint>

namespace tessura {

enum VideoSubsystem : std::uint32_t {
    VideoSubsystemCameraOut = 0,
    VideoSubsystemVideoIn = 1,
    VideoSubsystemScreenOut = 2,
    VideoSubsystemScreenIn = 3,
    VideoSubsystemAudioOut = 4,
};
inline constexpr std::uint32_t kVideoSubsystemCount = 5;

enum VideoSubsystemState : std::uint32_t {
    VideoSubsystemStateStopped = 0,
    VideoSubsystemStateReady = 1,
    VideoSubsystemStatePaused = 2,
    VideoSubsystemStatePlaying = 3,
};

enum VideoSubsystemTransition : std::uint32_t {
    VideoSubsystemTransitionNone = 0,
    VideoSubsystemTransitionToReady = 1,
    VideoSubsystemTransitionToPause = 2,
    VideoSubsystemTransitionToPlay = 3,
    VideoSubsystemTransitionStopping = 4,
};

// Picture size code. The hub's resolution words map onto a few of them.
using SizeType = std::uint32_t;
inline constexpr SizeType SizeType2160p = 0;
inline constexpr SizeType SizeType1080p = 1;
inline constexpr SizeType SizeType720p = 2;
inline constexpr SizeType SizeType540p = 4;
inline constexpr SizeType SizeType360p = 7;

// Codec code of the stream settings: 0 "H264", 1 "H264_HQ", 2 "MJPEG", 3 "H264_HQ".
using CodecType = std::uint32_t;

// Whether the virtual drivers are installed.
enum PluginsInstallState : int {
    PluginsNotInstalled = 0,
    PluginsInstalled = 1,
    PluginsUpdateAvailable = 2,
};

inline const char* streamName(std::uint32_t subsystem)
{
    switch (subsystem) {
    case VideoSubsystemCameraOut: return "cameraOut";
    case VideoSubsystemVideoIn: return "videoIn";
    case VideoSubsystemScreenOut: return "screenOut";
    case VideoSubsystemScreenIn: return "screenIn";
    case VideoSubsystemAudioOut: return "audioOut";
    default: return "unknown";
    }
}

}  // namespace tessura
