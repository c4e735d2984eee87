#pragma once
// The driver's desktop devices, made through the sound server's PulseAudio interface (PulseAudio
// itself or pipewire-pulse):
//
//   "Tessura"             a null sink: what the desktop plays there goes to the hub. Its monitor
//                         carries the sound as played, before the sink's volume; the volume goes
//                         to the client as a level instead, which applies it once
//   "Tessura Microphone"  a source remapped from the monitor of a second null sink, into which the
//                         room's sound is played
//
// Each device carries the driver's process number in its module's arguments. Devices of an earlier
// run of the driver that ended without removing them (killed) are removed before new ones are made;
// devices of a driver that still runs are left alone and no second set is made.
//
// The devices go when the object ends. A sink volume change is reported as a level of the bridge's
// volume rule (muted: 0) on the sound server's thread; so is the loss of the sound server (once).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessura::audiodriver {

inline constexpr const char* kSpeakerSinkName = "tessura";
inline constexpr const char* kMicrophoneFeedSinkName = "tessura_microphone_feed";
inline constexpr const char* kMicrophoneSourceName = "tessura_microphone";
// The module argument that names the driver process that made a device.
inline constexpr const char* kOwnerProperty = "tessura.driver.pid";

class PulseDevices {
public:
    struct Callbacks {
        std::function<void(std::uint8_t level)> onLevel;
        // The connection to the sound server ended (it quit or restarted); the devices are gone
        // with it. Called once, on the sound server's thread.
        std::function<void()> onLost;
    };
    enum class Outcome {
        Made,
        NoServer,          // nothing answers (yet): worth trying again later
        AnotherDriverRuns, // its devices are there; a second set would only confuse
        Failed,            // a device could not be made (logged)
    };

    // Connects and makes the devices; null with the reason otherwise (those already made are
    // removed again). "No server" is not logged: the caller knows whether it is news.
    static std::unique_ptr<PulseDevices> make(Callbacks callbacks, Outcome& outcome);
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
