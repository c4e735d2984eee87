/*
 * Cuts the driver's byte streams into sample frames and levels, writes frames back without
 * blocking, and converts between levels and volumes. Both readers work alike: new bytes are added
 * to those carried over, whole units are handed on from the front, and the unfinished end stays
 * for the next call. The writer carries the unsent end of a frame in the same way. Each reader or
 * writer thus holds the state of one connection, needs its calls in stream order, and takes no
 * lock of its own.
 */
#include "media/AudioBridgeFormat.h"

#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace tessura::media::audiobridge {

static_assert(std::endian::native == std::endian::little, "the wire formats are little-endian");

namespace {

// Copied because a field may lie at any offset, aligned or not; the caller makes sure that 8 bytes
// are there.
double readDouble(const std::uint8_t* p)
{
    double value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void appendDouble(std::vector<std::uint8_t>& out, double value)
{
    std::uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// How many leading bytes of `bytes` agree with the magic (at most its 8).
std::size_t magicPrefix(std::span<const std::uint8_t> bytes)
{
    // A result equal to bytes.size() means the bytes ran out before any mismatch, which the
    // callers read as a header that may still be arriving.
    std::size_t n = 0;
    while (n < bytes.size() && n < kAudioPacketMagic.size() && bytes[n] == kAudioPacketMagic[n]) ++n;
    return n;
}

// Where the next packet may begin: the first position from 1 on where the magic begins, or where
// the bytes end in a beginning of it; the size when nowhere.
std::size_t nextPossibleHeader(std::span<const std::uint8_t> bytes)
{
    // Position 0 has already been ruled out by feed; returning it would loop for ever. In 55 55 01
    // 55 55, position 1 fails at the 01 and position 3 matches up to the end, so the answer is 3.
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] != kAudioPacketMagic[0]) continue;
        const std::size_t m = magicPrefix(bytes.subspan(i));
        if (m == kAudioPacketMagic.size() || i + m == bytes.size()) return i;
    }
    return bytes.size();
}

}  // namespace

double volumeForLevel(double level)
{
    // Written as a negation so that NaN ends here too.
    if (!(level > 0)) return 0.0;
    level = std::min(level, 255.0);
    return (std::pow(10.0, level / 255.0) - 1.0) / 9.0;
}

std::uint8_t levelForVolume(double volume)
{
    if (!(volume > 0)) return 0;
    volume = std::min(volume, 1.0);
    // Solves the rule of volumeForLevel for the level: 0.5 gives 255 * log10(5.5) = 188.8, so 189.
    const double level = std::round(255.0 * std::log10(1.0 + 9.0 * volume));
    return static_cast<std::uint8_t>(std::clamp(level, 0.0, 255.0));
}

std::optional<std::uint8_t> levelFromField(double field)
{
    // NaN would pass through the clamp, and casting it to an integer is undefined; infinities are
    // clamped.
    if (std::isnan(field)) return std::nullopt;
    return static_cast<std::uint8_t>(std::clamp(field, 0.0, 255.0));
}

std::vector<std::uint8_t> composeAudioPacket(std::span<const std::uint8_t> payload, std::uint8_t level)
{
    std::vector<std::uint8_t> out(kAudioPacketMagic.begin(), kAudioPacketMagic.end());
    // 40 is the magic, the count and three fields of 8 bytes each. The payload must stay within
    // kMaxPayloadBytes, or AudioPacketReader refuses the packet.
    out.reserve(40 + payload.size());
    appendDouble(out, 3.0);
    appendDouble(out, static_cast<double>(payload.size()));
    appendDouble(out, 0.0);
    appendDouble(out, static_cast<double>(level));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> composeVolumeLevelMessage(std::span<const std::uint8_t> levels)
{
    // The count has to fit its one byte; levels beyond 255 are cut off.
    const std::size_t n = std::min<std::size_t>(levels.size(), 255);
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(n)};
    out.insert(out.end(), levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// ---- AudioPacketReader ---------------------------------------------------------------------------

void AudioPacketReader::emitPayload(std::span<const std::uint8_t> bytes, const PayloadHandler& onPayload)
{
    if (bytes.empty()) return;
    if (!_partialFrame.empty()) {
        // Complete the frame begun earlier first.
        const std::size_t take = std::min(kFrameBytes - _partialFrame.size(), bytes.size());
        // With 3 bytes kept and 14 new ones, 5 complete the frame; of the other 9, 8 join it and 1
        // is kept, so the handler gets 16 bytes in one piece.
        _partialFrame.insert(_partialFrame.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (_partialFrame.size() < kFrameBytes) return;
        _joined.assign(_partialFrame.begin(), _partialFrame.end());
        _partialFrame.clear();
        const std::size_t whole = bytes.size() - bytes.size() % kFrameBytes;
        _joined.insert(_joined.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole));
        _partialFrame.assign(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end());
        onPayload(_joined);
        return;
    }
    // Of 20 bytes, 16 are handed on without a copy and 4 are kept, so the kept part stays shorter
    // than a frame.
    const std::size_t whole = bytes.size() - bytes.size() % kFrameBytes;
    _partialFrame.assign(bytes.begin() + static_cast<std::ptrdiff_t>(whole), bytes.end());
    if (whole) onPayload(bytes.first(whole));
}

bool AudioPacketReader::feed(std::span<const std::uint8_t> data, const PayloadHandler& onPayload,
                             const LevelHandler& onLevel)
{
    // Payload of a packet under way goes straight through; only what cannot be judged yet is kept.
    if (_carry.empty() && _payloadLeft >= data.size()) {
        _payloadLeft -= data.size();
        emitPayload(data, onPayload);
        return true;
    }
    _carry.insert(_carry.end(), data.begin(), data.end());
    // This span points into _carry, which must not change until the loop is done: a handler must
    // not call feed on the same reader.
    const std::span<const std::uint8_t> all(_carry);
    std::size_t pos = 0;
    bool ok = true;
    while (pos < all.size()) {
        const std::span<const std::uint8_t> rest = all.subspan(pos);
        if (_payloadLeft > 0) {
            const std::size_t take = std::min(_payloadLeft, rest.size());
            emitPayload(rest.first(take), onPayload);
            _payloadLeft -= take;
            pos += take;
            continue;
        }
        // Three cases follow: the whole magic, a beginning of it that runs to the end of the
        // bytes, or a mismatch, which makes the bytes payload.
        const std::size_t m = magicPrefix(rest);
        if (m == kAudioPacketMagic.size()) {
            if (rest.size() < 16) break;
            const double n = readDouble(rest.data() + 8);
            // The count must be a number of fields we are willing to wait for.
            if (!(n >= 0.0) || n >= static_cast<double>(kMaxHeaderFields + 1)) {
                ok = false;
                break;
            }
            // In range after the check above; the fraction is dropped, so 64.5 counts as 64
            // fields.
            const std::size_t fields = static_cast<std::size_t>(n);
            const std::size_t headerBytes = 16 + 8 * fields;
            // Nothing of the header is consumed yet: the next feed reads it again from the magic.
            if (rest.size() < headerBytes) break;
            double length = fields >= 1 ? readDouble(rest.data() + 16) : 0.0;
            // Infinity is refused here, while NaN compares false and becomes no payload below.
            if (length > static_cast<double>(kMaxPayloadBytes)) {
                ok = false;
                break;
            }
            // The level ends at byte 40, so with fewer than three fields this would read past the
            // header.
            if (fields >= 3)
                if (std::optional<std::uint8_t> level = levelFromField(readDouble(rest.data() + 32))) onLevel(*level);
            // Not a number, zero or negative: no payload.
            _payloadLeft = length > 0 ? static_cast<std::size_t>(length) : 0;
            pos += headerBytes;
            continue;
        }
        if (m == rest.size()) break;  // the beginning of a header: wait for the rest
        // Payload without a header, up to where a header may begin.
        const std::size_t end = nextPossibleHeader(rest);
        emitPayload(rest.first(end), onPayload);
        // At least 1, so the loop moves on even over bytes that make no sense.
        pos += end;
    }
    if (!ok) {
        // What came before the bad header has already been handed on; the reader itself starts
        // empty again.
        _carry.clear();
        _partialFrame.clear();
        _payloadLeft = 0;
        return false;
    }
    // Only an incomplete header can be left here, since payload is consumed as it comes.
    _carry.erase(_carry.begin(), _carry.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
}

// ---- VolumeLevelReader ---------------------------------------------------------------------------

void VolumeLevelReader::feed(std::span<const std::uint8_t> data,
                             const std::function<void(std::span<const std::uint8_t> levels)>& onMessage)
{
    _carry.insert(_carry.end(), data.begin(), data.end());
    std::size_t pos = 0;
    while (pos < _carry.size()) {
        const std::size_t n = _carry[pos];
        // 02 80 40 01 gives one message with two levels; the last byte announces a level still to
        // come and is kept.
        if (_carry.size() - pos < 1 + n) break;
        if (n > 0) onMessage(std::span<const std::uint8_t>(_carry).subspan(pos + 1, n));
        pos += 1 + n;
    }
    _carry.erase(_carry.begin(), _carry.begin() + static_cast<std::ptrdiff_t>(pos));
}

// ---- FrameAlignedWriter --------------------------------------------------------------------------

namespace {

// Bytes sent, or -1 with errno; would-block answers 0 with errno EAGAIN.
ssize_t sendSome(int fd, const std::uint8_t* data, std::size_t size)
{
    for (;;) {
        // The flags keep a full socket from blocking, whatever the descriptor's own mode, and turn
        // a closed peer into an EPIPE error instead of a SIGPIPE, which by default ends the
        // process.
        const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            errno = EAGAIN;
            return 0;
        }
        return -1;
    }
}

}  // namespace

FrameAlignedWriter::Result FrameAlignedWriter::write(int fd, std::span<const std::uint8_t> samples)
{
    // A stray tail that is not a whole frame would shift every later frame: it is left out.
    samples = samples.first(samples.size() - samples.size() % kFrameBytes);
    while (!_pending.empty()) {
        const ssize_t n = sendSome(fd, _pending.data(), _pending.size());
        if (n < 0) return Result::Failed;
        // The begun frame must be finished first, so none of the new samples may go out yet.
        if (n == 0) return samples.empty() ? Result::Written : Result::Dropped;
        _pending.erase(_pending.begin(), _pending.begin() + n);
    }
    std::size_t sent = 0;
    while (sent < samples.size()) {
        const ssize_t n = sendSome(fd, samples.data() + sent, samples.size() - sent);
        if (n < 0) return Result::Failed;
        if (n == 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (sent == samples.size()) return Result::Written;
    // Full: finish the frame begun, later; the whole frames after it are left out.
    const std::size_t frameEnd = (sent + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
    // If 13 of 40 bytes went out, the frame ends at 16: bytes 13 to 15 are kept and the 24 after
    // them dropped. A stop on a frame boundary keeps nothing.
    _pending.assign(samples.begin() + static_cast<std::ptrdiff_t>(sent),
                    samples.begin() + static_cast<std::ptrdiff_t>(frameEnd));
    return Result::Dropped;
}

}  // namespace tessura::media::audiobridge
