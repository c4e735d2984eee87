// The audio driver's two streams as the bridge reads them, cut into reads of any size: whole frames
// only, never more out than in, and a bounded amount kept between reads.

#include "media/AudioBridgeFormat.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace tessura::media::audiobridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const bool control = data[0] & 1;
    const std::size_t step = 1 + data[1];
    const std::span<const std::uint8_t> stream(data + 2, size - 2);

    std::size_t out = 0;
    AudioPacketReader packets;
    VolumeLevelReader levels;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const auto read = stream.subspan(at, std::min(step, stream.size() - at));
        if (control) {
            levels.feed(read, [&](std::span<const std::uint8_t> message) {
                if (message.empty() || message.size() > 255) std::abort();
                out += message.size() + 1;
            });
            if (levels.pendingBytes() > 255) std::abort();
            continue;
        }
        const bool ok = packets.feed(
            read,
            [&](std::span<const std::uint8_t> payload) {
                if (payload.empty() || payload.size() % kFrameBytes != 0) std::abort();
                out += payload.size();
            },
            [](std::uint8_t) {});
        if (!ok) return 0;
        if (packets.pendingBytes() > 16 + 8 * kMaxHeaderFields + kFrameBytes) std::abort();
    }
    if (out > stream.size()) std::abort();
    return 0;
}
