/*
 * Measures how long a click handed to the client's audio bridge takes to arrive in a recording of
 * "tessura_microphone". One thread writes 10 ms chunks to the bridge, noting when each click goes
 * in; a second records from the sound server, finds the click's rising edge and pairs it with a
 * noted time. The test's own thread reads the resulting delays under the same lock. The recording
 * is opened before either thread runs, and both threads are joined before the bridge ends and the
 * recording is freed.
 */
#include "tests/audiodriver/MicrophoneDelayProbe.h"

#include "media/AudioBridgeFormat.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace tessura::test {

namespace {

using media::audiobridge::kFrameBytes;
using media::audiobridge::kSampleRate;

constexpr std::size_t kChunkFrames = kSampleRate / 100;  // 10 ms, as the writer gives them
constexpr int kChunksPerClick = 100;                     // a click a second
constexpr int kRecordRate = 48000;
constexpr std::size_t kRecordFrames = kRecordRate / 200; // 5 ms fragments
constexpr float kClick = 0.5f;

}  // namespace

struct MicrophoneDelayProbe::State {
    BridgeClientTarget target;
    media::AudioBridge bridge{target};
    // Ends both loops, and tells stop() whether there is anything to stop.
    std::atomic<bool> running{false};
    std::thread writer;
    std::thread recorder;
    // Needs no lock: set before the recorder thread starts and freed after it is joined.
    pa_simple* record = nullptr;

    mutable std::mutex lock;
    std::vector<Clock::time_point> written;  // clicks given to the bridge
    std::vector<Click> heard;

    // Deadlines advance by a fixed 10 ms, so a late wake-up does not shift the rhythm: after
    // waking 30 ms late, the next three chunks go out without waiting.
    void write()
    {
        std::vector<float> silence(kChunkFrames * 2, 0.0f);
        std::vector<float> click(kChunkFrames * 2, kClick);
        auto next = Clock::now();
        for (long chunk = 0; running; ++chunk) {
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(10);
            const std::vector<float>& samples = chunk % kChunksPerClick == 0 ? click : silence;
            if (&samples == &click) {
                std::lock_guard guard(lock);
                // Noted before the write, so the delay includes the bridge call and the click
                // cannot be heard before it is listed.
                written.push_back(Clock::now());
            }
            bridge.writeAudioIn({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * sizeof(float)});
        }
    }

    void listen()
    {
        std::vector<float> fragment(kRecordFrames * 2);
        // Kept across fragments: a 10 ms click spans several 5 ms reads but counts once. It begins
        // above 0.25 and must fall below 0.1 before another can.
        bool high = false;
        while (running) {
            int error = 0;
            if (pa_simple_read(record, fragment.data(), fragment.size() * sizeof(float), &error) < 0) {
                std::fprintf(stderr, "microphone delay probe: recording failed: %s\n", pa_strerror(error));
                return;
            }
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < kRecordFrames; ++i) {
                const float left = fragment[2 * i];
                if (!high && left > kClick / 2) {
                    high = true;
                    // The read returns at the fragment's end, so frame 0 of 240 is dated 5 ms back
                    // and frame 120 2.5 ms back.
                    const auto at = now - std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(double(kRecordFrames - i) / kRecordRate));
                    heardAt(at);
                } else if (high && left < kClick / 5) {
                    high = false;
                }
            }
        }
    }

    // The click heard is the newest one written before it.
    void heardAt(Clock::time_point at)
    {
        std::lock_guard guard(lock);
        // With clicks a second apart, delays are told apart only below that spacing. A sound
        // earlier than the first click matches nothing and is dropped.
        for (auto it = written.rbegin(); it != written.rend(); ++it) {
            if (*it <= at) {
                heard.push_back({*it, std::chrono::duration<double, std::milli>(at - *it).count()});
                return;
            }
        }
    }
};

MicrophoneDelayProbe::MicrophoneDelayProbe() : _state(std::make_unique<State>()) {}

MicrophoneDelayProbe::~MicrophoneDelayProbe() { stop(); }

bool MicrophoneDelayProbe::start()
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = kRecordRate;
    spec.channels = 2;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 240 stereo float frames, 1920 bytes: larger fragments would add their own waiting time to
    // the measured delay.
    attr.fragsize = static_cast<std::uint32_t>(kRecordFrames * 2 * sizeof(float));
    int error = 0;
    _state->record = pa_simple_new(nullptr, "tessura-microphone-probe", PA_STREAM_RECORD, "tessura_microphone",
                                   "Microphone delay probe", &spec, nullptr, &attr, &error);
    if (!_state->record) {
        std::fprintf(stderr, "microphone delay probe: cannot record: %s\n", pa_strerror(error));
        return false;
    }
    _state->bridge.startListening(media::AudioBridge::AudioIn);
    // Set before the threads start, as their loops test it on entry.
    _state->running = true;
    _state->recorder = std::thread([s = _state.get()] { s->listen(); });
    _state->writer = std::thread([s = _state.get()] { s->write(); });
    return true;
}

void MicrophoneDelayProbe::stop()
{
    // Makes a repeated stop, or one after a failed start, do nothing.
    if (!_state->running.exchange(false)) return;
    _state->writer.join();
    _state->recorder.join();
    _state->bridge.end();
    pa_simple_free(_state->record);
    _state->record = nullptr;
}

std::vector<MicrophoneDelayProbe::Click> MicrophoneDelayProbe::clicks() const
{
    std::lock_guard guard(_state->lock);
    return _state->heard;
}

// The bound is inclusive and older clicks are ignored: delays 200, 40, 55, 60 pass for (3, 60).
// Fewer clicks than asked for is a failure.
bool MicrophoneDelayProbe::lastClicksWithin(std::size_t count, double boundMs) const
{
    std::lock_guard guard(_state->lock);
    if (_state->heard.size() < count) return false;
    for (auto it = _state->heard.end() - static_cast<std::ptrdiff_t>(count); it != _state->heard.end(); ++it)
        if (it->delayMs > boundMs) return false;
    return true;
}

}  // namespace tessura::test
