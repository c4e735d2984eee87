#pragma once
// The driver's three connections to the client's audio bridge, each on a thread of its own that
// connects whenever the client listens (it listens only while a stream needs the sound) and tries
// again every half second otherwise:
//
//   speaker     the monitor of "Tessura", 10 ms at a time at 44.1 kHz, as AudioPacketHeader packets
//               whose level is the sink's volume ("qvt.7777")
//   microphone  the room's sound from "qvt.7776", played into the feed of "Tessura Microphone"
//   control     the sink's level again whenever it changes ("qvt.7778")
//
// The speaker's recording and the microphone's playback exist only while their connection does:
// with nothing connected the sound server has nothing of ours to run. They are made only while
// the devices are there (setDevicesPresent); a stream that fails waits for the devices to be made
// again before the next try, so a sound server that went away costs one log line, not one a try.
//
// The microphone keeps time: of the room's sound that waits, in the socket or in the sound server,
// longer than kMicrophoneMaxDelay, the oldest whole frames are dropped (a backlog left by a driver
// that could not run for a while, or by sound that came in a burst), so that nothing waits longer.
//
// The sound server resamples between its own rate and the bridge's 44.1 kHz.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tessura::audiodriver {

inline constexpr auto kMicrophoneMaxDelay = std::chrono::milliseconds(50);

class BridgeLinks {
public:
    BridgeLinks() = default;
    ~BridgeLinks() { stop(); }
    void start();
    // Ends the threads (within a fraction of a second).
    void stop();

    // The speaker's level, for the next packets and a control message.
    void setLevel(std::uint8_t level);
    // The devices were made (true) or went with the sound server (false).
    void setDevicesPresent(bool present);

private:
    void runSpeaker();
    void runMicrophone();
    void runControl();
    // Waits half a second (false: stopping).
    bool waitForRetry();
    // Waits until the devices are there; their generation, or 0 when stopping.
    std::uint64_t waitForDevices();
    // After a failed stream: waits until the devices of that generation were replaced.
    bool waitForDevicesAfter(std::uint64_t generation);
    bool devicesStill(std::uint64_t generation);

    std::atomic<bool> _running{false};
    std::atomic<std::uint8_t> _level{255};
    std::mutex _lock;
    std::condition_variable _changed;
    std::uint64_t _levelGeneration = 0;
    bool _devicesPresent = false;
    std::uint64_t _devicesGeneration = 0;
    std::vector<std::thread> _threads;
};

}  // namespace tessura::audiodriver
