#pragma once
// How late the room's sound is in "Tessura Microphone": the client's audio bridge (the real one)
// serves the room's sound as video in would, 10 ms at a time in real time, silence with a 10 ms
// click once a second; an application records "Tessura Microphone" in 5 ms fragments and notes
// when each click's first sample is in its hands. The delay of a click is that moment less the
// moment the bridge was given the click. A delay counts against us the recording's own fragment.
//
// Clicks are a second apart, so delays up to a second are told apart; a click dropped on the way
// (late sound is dropped) is simply missing. The sound server must be reachable (PULSE_SERVER or
// the runtime folder) and the driver running.

#include "media/AudioBridge.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace tessura::test {

// The engine's side of the bridge as the driver meets it while video in plays: installed, and
// whatever the driver sends is taken and forgotten.
class BridgeClientTarget : public media::AudioBridgeTarget {
public:
    int pluginsAreInstalled() override { return 1; }
    bool videoInStoppedOrStopping() override { return false; }
    void audioOutSamples(std::span<const std::uint8_t>) override {}
    void audioOutHeaderLevel(std::uint8_t) override {}
    void audioOutControlLevel(std::uint8_t) override {}
    void videoInControlLevel(std::uint8_t) override {}
};

class MicrophoneDelayProbe {
public:
    using Clock = std::chrono::steady_clock;
    struct Click {
        Clock::time_point written;
        double delayMs;
    };

    MicrophoneDelayProbe();
    ~MicrophoneDelayProbe();
    MicrophoneDelayProbe(const MicrophoneDelayProbe&) = delete;
    MicrophoneDelayProbe& operator=(const MicrophoneDelayProbe&) = delete;

    // Starts the bridge's audio-in listener, the writer and the recorder; false when the
    // recording cannot be made.
    bool start();
    void stop();

    // The clicks heard so far, in order.
    std::vector<Click> clicks() const;
    // Whether the last `count` clicks heard each came within `boundMs`.
    bool lastClicksWithin(std::size_t count, double boundMs) const;

    struct State;

private:
    std::unique_ptr<State> _state;
};

}  // namespace tessura::test
