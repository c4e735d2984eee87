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
// The sound server resamples between its own rate and the bridge's 44.1 kHz.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tessura::audiodriver {

class BridgeLinks {
public:
    BridgeLinks() = default;
    ~BridgeLinks() { stop(); }
    void start();
    // Ends the threads (within a fraction of a second).
    void stop();

    // The speaker's level, for the next packets and a control message.
    void setLevel(std::uint8_t level);

private:
    void runSpeaker();
    void runMicrophone();
    void runControl();
    bool waitForRetry();

    std::atomic<bool> _running{false};
    std::atomic<std::uint8_t> _level{255};
    std::mutex _lock;
    std::condition_variable _changed;
    std::uint64_t _levelGeneration = 0;
    std::vector<std::thread> _threads;
};

}  // namespace tessura::audiodriver
