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

namespace tessura::audiodriver {

using namespace media::audiobridge;

namespace {

constexpr auto kRetry = std::chrono::milliseconds(500);
constexpr std::size_t kChunkFrames = kSampleRate / 100;  // 10 ms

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

int connectTo(const char* name)
{
    const int fd = localsocket::connect(name);
    if (fd >= 0) std::fprintf(stderr, "tessura-audio-driver: connected to %s\n", name);
    return fd;
}

}  // namespace

void BridgeLinks::start()
{
    _running = true;
    _threads.emplace_back([this] { runSpeaker(); });
    _threads.emplace_back([this] { runMicrophone(); });
    _threads.emplace_back([this] { runControl(); });
}

void BridgeLinks::stop()
{
    {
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
        ++_levelGeneration;
    }
    _changed.notify_all();
}

bool BridgeLinks::waitForRetry()
{
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, kRetry, [&] { return !_running; });
    return _running;
}

void BridgeLinks::runSpeaker()
{
    const pa_sample_spec spec = bridgeSpec();
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kChunkFrames * kFrameBytes);
    const std::string monitor = std::string(kSpeakerSinkName) + ".monitor";
    int error = 0;
    pa_simple* record = pa_simple_new(nullptr, "tessura-audio-driver", PA_STREAM_RECORD, monitor.c_str(),
                                      "Tessura speaker", &spec, nullptr, &attr, &error);
    if (!record) {
        std::fprintf(stderr, "tessura-audio-driver: the speaker cannot be recorded: %s\n", pa_strerror(error));
        return;
    }
    std::vector<std::uint8_t> chunk(kChunkFrames * kFrameBytes);
    int fd = -1;
    auto lastTry = std::chrono::steady_clock::now() - kRetry;
    while (_running) {
        // Read all the time, so the monitor never runs over while nobody listens.
        if (pa_simple_read(record, chunk.data(), chunk.size(), &error) < 0) {
            std::fprintf(stderr, "tessura-audio-driver: speaker read failed: %s\n", pa_strerror(error));
            break;
        }
        if (fd < 0 && std::chrono::steady_clock::now() - lastTry >= kRetry) {
            lastTry = std::chrono::steady_clock::now();
            fd = connectTo(kAudioOutSocket);
        }
        if (fd < 0) continue;
        const std::vector<std::uint8_t> packet = composeAudioPacket(chunk, _level.load());
        if (!sendAll(fd, packet.data(), packet.size())) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    pa_simple_free(record);
}

void BridgeLinks::runMicrophone()
{
    const pa_sample_spec spec = bridgeSpec();
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(4 * kChunkFrames * kFrameBytes);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* play = pa_simple_new(nullptr, "tessura-audio-driver", PA_STREAM_PLAYBACK, kMicrophoneFeedSinkName,
                                    "Tessura room sound", &spec, nullptr, &attr, &error);
    if (!play) {
        std::fprintf(stderr, "tessura-audio-driver: the microphone cannot be fed: %s\n", pa_strerror(error));
        return;
    }
    std::vector<std::uint8_t> buffer(16384 + kFrameBytes);
    std::size_t carried = 0;  // bytes of a frame begun in the last read
    while (_running) {
        const int fd = connectTo(kAudioInSocket);
        if (fd < 0) {
            if (!waitForRetry()) break;
            continue;
        }
        carried = 0;
        while (_running) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 200);
            if (ready < 0 && errno != EINTR) break;
            if (ready <= 0) continue;
            const ssize_t n = ::recv(fd, buffer.data() + carried, buffer.size() - carried, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const std::size_t have = carried + static_cast<std::size_t>(n);
            const std::size_t whole = have - have % kFrameBytes;
            if (whole && pa_simple_write(play, buffer.data(), whole, &error) < 0) {
                std::fprintf(stderr, "tessura-audio-driver: microphone write failed: %s\n", pa_strerror(error));
                break;
            }
            carried = have - whole;
            std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(whole),
                      buffer.begin() + static_cast<std::ptrdiff_t>(have), buffer.begin());
        }
        ::close(fd);
    }
    pa_simple_free(play);
}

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
                _changed.wait_for(lock, std::chrono::milliseconds(200),
                                  [&] { return !_running || first || _levelGeneration != sent; });
                if (!_running) break;
                send = first || _levelGeneration != sent;
                sent = _levelGeneration;
                level = _level;
            }
            // A closed client shows as readable with nothing to read.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char byte;
                if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) break;
            }
            if (!send) continue;
            const std::array<std::uint8_t, 1> levels{level};
            const std::vector<std::uint8_t> message = composeVolumeLevelMessage(levels);
            if (!sendAll(fd, message.data(), message.size())) break;
            first = false;
        }
        ::close(fd);
    }
}

}  // namespace tessura::audiodriver
