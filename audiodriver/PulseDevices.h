#pragma once
// The driver's desktop devices, made through the sound server's PulseAudio interface (PulseAudio
// itself or pipewire-pulse):
//
//   "Tessura"             a null sink: what the desktop plays there goes to the hub
//   "Tessura Microphone"  a source remapped from the monitor of a second null sink, into which the
//                         room's sound is played
//
// The devices go when the object ends. A sink volume change is reported as a level of the bridge's
// volume rule (muted: 0) on the sound server's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessura::audiodriver {

inline constexpr const char* kSpeakerSinkName = "tessura";
inline constexpr const char* kMicrophoneFeedSinkName = "tessura_microphone_feed";
inline constexpr const char* kMicrophoneSourceName = "tessura_microphone";

class PulseDevices {
public:
    // Connects and makes the devices; null (logged) when the server cannot be reached or a device
    // cannot be made (those already made are removed again).
    static std::unique_ptr<PulseDevices> make(std::function<void(std::uint8_t level)> onLevel);
    ~PulseDevices();

    // The speaker's level now.
    std::uint8_t level() const { return _level.load(); }

    struct Impl;

private:
    explicit PulseDevices(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
    std::atomic<std::uint8_t> _level{255};
    friend struct Impl;
};

}  // namespace tessura::audiodriver
