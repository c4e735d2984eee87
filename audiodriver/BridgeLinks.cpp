/*
 * Carries sound and the volume level between PulseAudio and the client over three local sockets,
 * each served by its own thread. The speaker thread records a sink's monitor and sends packets,
 * the microphone thread plays received bytes into a feed sink, and the control thread sends the
 * level. Each thread reconnects by itself when the client goes away; the two audio threads also
 * wait for the devices to be present. The threads share the running flag, the device state and the
 * level under _lock, are woken through _changed, and compare generation counters to notice
 * changes.
 */
#include "audiodriver/BridgeLinks.h"

#include "audiodriver/PulseDevices.h"
#include "media/AudioBridgeFormat.h"
#include "platform/localsocket/LocalSocket.h"

#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <algorithm>

namespace tessura::audiodriver {

using namespace media::audiobridge;

namespace {

constexpr auto kRetry = std::chrono::milliseconds(500);
// At a rate of 48000, for example, this is 480 frames.
constexpr std::size_t kChunkFrames = kSampleRate / 100;  // 10 ms
constexpr std::size_t kReadBytes = 16384;
// What the sound server holds of the microphone's feed at the most.
constexpr auto kMicrophoneServerBuffer = std::chrono::milliseconds(20);

// Two channels of 4-byte floats make 8 bytes a frame. kFrameBytes has to agree with this, since
// the buffer sizes and the frame trimming below are computed from it.
pa_sample_spec bridgeSpec()
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = kSampleRate;
    spec.channels = 2;
    return spec;
}

// Sends everything; false when the client went away.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a socket the client has closed would raise SIGPIPE and
        // by default end the process. send may also take only part of the data, so the loop moves
        // on by what was accepted.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The caller owns the returned descriptor and closes it; a negative value means no connection.
int connectTo(const char* name)
{
    const int fd = localsocket::connect(name);
    if (fd >= 0) std::fprintf(stderr, "tessura-audio-driver: connected to %s\n", name);
    return fd;
}

}  // namespace

void BridgeLinks::start()
{
    // Set before the threads exist, because their loops end as soon as they see it false.
    _running = true;
    _threads.emplace_back([this] { runSpeaker(); });
    _threads.emplace_back([this] { runMicrophone(); });
    _threads.emplace_back([this] { runControl(); });
}

void BridgeLinks::stop()
{
    {
        // Changing the flag under the lock keeps a thread from missing the wake-up between its
        // check and its sleep. The lock is released before the joins, since the waiting threads
        // need it to finish.
        std::lock_guard lock(_lock);
        _running = false;
    }
    _changed.notify_all();
    for (std::thread& t : _threads) t.join();
    _threads.clear();
}

void BridgeLinks::setLevel(std::uint8_t level)
{
    {
        std::lock_guard lock(_lock);
        _level = level;
        // Counts even when the level is unchanged, so every call leads to a send. Several quick
        // calls may merge into one message with the latest level.
        ++_levelGeneration;
    }
    _changed.notify_all();
}

void BridgeLinks::setDevicesPresent(bool present)
{
    {
        std::lock_guard lock(_lock);
        _devicesPresent = present;
        // Only an arrival counts. Devices that vanish and return get a new number, so a stream
        // opened on the old ones ends even if its thread never saw the gap.
        if (present) ++_devicesGeneration;
    }
    _changed.notify_all();
}

bool BridgeLinks::waitForRetry()
{
    std::unique_lock lock(_lock);
    // Level and device changes wake this too, but the condition sends it back to sleep until the
    // time is up or stop() is called.
    _changed.wait_for(lock, kRetry, [&] { return !_running; });
    return _running;
}

std::uint64_t BridgeLinks::waitForDevices()
{
    std::unique_lock lock(_lock);
    _changed.wait(lock, [&] { return !_running || _devicesPresent; });
    // Zero means stop and ends the callers' while loops. The number is read under the same lock as
    // the presence flag, so the two belong together.
    return _running ? _devicesGeneration : 0;
}

// Used after a stream failed, so the thread does not keep retrying the same devices. After a
// failure on generation 3, it returns once setDevicesPresent(true) has made it 4, or with false on
// stop.
bool BridgeLinks::waitForDevicesAfter(std::uint64_t generation)
{
    std::unique_lock lock(_lock);
    _changed.wait(lock, [&] { return !_running || (_devicesPresent && _devicesGeneration != generation); });
    return _running;
}

bool BridgeLinks::devicesStill(std::uint64_t generation)
{
    std::lock_guard lock(_lock);
    return _running && _devicesPresent && _devicesGeneration == generation;
}

void BridgeLinks::runSpeaker()
{
    const pa_sample_spec spec = bridgeSpec();
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kChunkFrames * kFrameBytes);
    // PulseAudio offers what is played to a sink as a source with the sink's name plus ".monitor".
    const std::string monitor = std::string(kSpeakerSinkName) + ".monitor";
    std::vector<std::uint8_t> chunk(kChunkFrames * kFrameBytes);
    while (const std::uint64_t devices = waitForDevices()) {
        const int fd = connectTo(kAudioOutSocket);
        if (fd < 0) {
            if (!waitForRetry()) break;
            continue;
        }
        // Recorded only while the client takes it: the monitor starts afresh with each connection.
        int error = 0;
        pa_simple* record = pa_simple_new(nullptr, "tessura-audio-driver", PA_STREAM_RECORD, monitor.c_str(),
                                          "Tessura speaker", &spec, nullptr, &attr, &error);
        bool failed = !record;
        if (!record)
            std::fprintf(stderr, "tessura-audio-driver: the speaker cannot be recorded: %s\n", pa_strerror(error));
        while (record && devicesStill(devices)) {
            // Blocks until a whole chunk has been recorded, so the device check in the loop
            // condition runs about every 10 ms while sound is delivered.
            if (pa_simple_read(record, chunk.data(), chunk.size(), &error) < 0) {
                std::fprintf(stderr, "tessura-audio-driver: speaker read failed: %s\n", pa_strerror(error));
                failed = true;
                break;
            }
            const std::vector<std::uint8_t> packet = composeAudioPacket(chunk, _level.load());
            if (!sendAll(fd, packet.data(), packet.size())) break;  // the client went away
        }
        ::close(fd);
        if (record) pa_simple_free(record);
        // Only a PulseAudio failure waits for new devices. When the client went away, the loop
        // goes straight back to connecting.
        if (failed && !waitForDevicesAfter(devices)) break;
    }
}

void BridgeLinks::runMicrophone()
{
    const pa_sample_spec spec = bridgeSpec();
    // Rounds down to whole frames before turning them into bytes. At 48000 Hz and 8 bytes a frame,
    // 20 ms gives 960 frames, or 7680 bytes.
    const auto bytesFor = [](std::chrono::microseconds delay) {
        return static_cast<std::size_t>(delay.count() * kSampleRate / 1000000) * kFrameBytes;
    };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(bytesFor(kMicrophoneServerBuffer));
    // Playback starts, and starts again after running dry, as soon as there is anything to play.
    attr.prebuf = static_cast<std::uint32_t>(kChunkFrames * kFrameBytes);
    attr.minreq = static_cast<std::uint32_t>(-1);
    std::vector<std::uint8_t> pending;  // received, not yet played; begins with a whole frame
    while (const std::uint64_t devices = waitForDevices()) {
        const int fd = connectTo(kAudioInSocket);
        if (fd < 0) {
            if (!waitForRetry()) break;
            continue;
        }
        int error = 0;
        pa_simple* play = pa_simple_new(nullptr, "tessura-audio-driver", PA_STREAM_PLAYBACK, kMicrophoneFeedSinkName,
                                        "Tessura room sound", &spec, nullptr, &attr, &error);
        bool failed = !play;
        if (!play) std::fprintf(stderr, "tessura-audio-driver: the microphone cannot be fed: %s\n", pa_strerror(error));
        // A partial frame left from the last connection would shift every sample of the new one.
        pending.clear();
        bool late = false;  // said once a connection
        while (play && devicesStill(devices)) {
            pollfd p{fd, POLLIN, 0};
            // The 200 ms limit lets the loop notice a stop or a device change even when the client
            // sends nothing.
            const int ready = ::poll(&p, 1, 200);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            // Everything that waits in the socket: what is late is dropped here, not left there.
            bool closed = false;
            for (;;) {
                const std::size_t had = pending.size();
                // Grows the buffer by a full read, then cuts it back to what arrived; an error
                // counts as zero bytes. With 4 bytes held and 1000 received, 1004 remain.
                pending.resize(had + kReadBytes);
                const ssize_t n = ::recv(fd, pending.data() + had, kReadBytes, MSG_DONTWAIT);
                pending.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
                if (n > 0) continue;
                if (n < 0 && errno == EINTR) continue;
                // A result of 0 is the client's orderly close, while EAGAIN only means the socket
                // is drained. The flag is acted on after the write below, so the last bytes
                // received are still played.
                closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            // The sound server holds at most its buffer (the write waits for room); what waits here
            // beyond the rest of the bound is late, oldest first.
            std::size_t whole = pending.size() - pending.size() % kFrameBytes;
            // The server's own buffer is part of the allowed delay, so only the rest may wait
            // here. If the bound were 60 ms, 40 ms would remain.
            const std::size_t room = bytesFor(kMicrophoneMaxDelay - kMicrophoneServerBuffer);
            if (whole > room) {
                if (!late) {
                    std::fprintf(stderr,
                                 "tessura-audio-driver: the room's sound came late; dropping what would wait longer than %lld ms\n",
                                 static_cast<long long>(kMicrophoneMaxDelay.count()));
                    late = true;
                }
                // Both sizes are whole frames, so the cut keeps the alignment. With whole at 800
                // and room at 640, the oldest 160 bytes go.
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole - room));
                whole = room;
            }
            // Skipped when no full frame is there, since PulseAudio rejects an empty write and
            // that would pass for a device failure.
            if (whole && pa_simple_write(play, pending.data(), whole, &error) < 0) {
                std::fprintf(stderr, "tessura-audio-driver: microphone write failed: %s\n", pa_strerror(error));
                failed = true;
                break;
            }
            // Keeps the start of an unfinished frame for the next read: of 1003 bytes with 8-byte
            // frames, 1000 are played and 3 stay.
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
            if (closed) break;
        }
        ::close(fd);
        if (play) pa_simple_free(play);
        if (failed && !waitForDevicesAfter(devices)) break;
    }
}

// Unlike the audio threads, this one does not wait for devices, so the client hears the level even
// while none are present.
void BridgeLinks::runControl()
{
    while (_running) {
        const int fd = connectTo(kAudioControlSocket);
        if (fd < 0) {
            if (!waitForRetry()) break;
            continue;
        }
        std::uint64_t sent = 0;
        bool first = true;  // a new client hears the level at once
        while (_running) {
            std::uint8_t level;
            bool send;
            {
                std::unique_lock lock(_lock);
                // The timeout is there for the check of the client below, which has to run even
                // when the level never changes.
                _changed.wait_for(lock, std::chrono::milliseconds(200),
                                  [&] { return !_running || first || _levelGeneration != sent; });
                if (!_running) break;
                send = first || _levelGeneration != sent;
                // Taken under the same lock as the level, so a change made after this point has a
                // new number and is sent in the next round.
                sent = _levelGeneration;
                level = _level;
            }
            // A closed client shows as readable with nothing to read.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char byte;
                // Anything the client writes is read one byte a round and ignored; only a close or
                // an error ends the connection.
                if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) break;
            }
            if (!send) continue;
            const std::array<std::uint8_t, 1> levels{level};
            const std::vector<std::uint8_t> message = composeVolumeLevelMessage(levels);
            if (!sendAll(fd, message.data(), message.size())) break;
            // Cleared only after a successful send. While it is set, the wait above returns at
            // once.
            first = false;
        }
        ::close(fd);
    }
}

}  // namespace tessura::audiodriver
