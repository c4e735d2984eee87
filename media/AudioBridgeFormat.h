#pragma once
// The wire formats between the engine and the audio driver, on three local stream sockets:
//
//   "qvt.7777"  driver -> engine   the desktop's sound: AudioPacketHeader packets
//   "qvt.7776"  engine -> driver   the room's sound: raw samples, no header
//   "qvt.7778"  driver -> engine   volume levels: VolumeLevelMessage messages
//
// Samples are 32-bit float little-endian, two channels interleaved, 44100 a second: one frame is
// 8 bytes.
//
// AudioPacketHeader, 64-bit little-endian floats: the magic 55 55 55 55 55 55 D5 43, then N (the
// number of 8-byte fields that follow), then the fields: 0 the payload length in bytes, 1 unused,
// 2 the volume level (0 to 255); further fields are skipped. The payload follows the 16 + 8 * N
// header bytes. Bytes that do not begin with the magic are payload of their own.
//
// VolumeLevelMessage, bytes: n, then n levels. Level 1 is the volume of the sound sent to the hub,
// level 2 that of the room's sound; others are ignored.
//
// Stream sockets keep no message boundaries: a read may hold half a packet or several. The readers
// below keep what is left over between reads and hand on whole packets and whole sample frames
// only. Every number from the wire is checked as a double before it becomes an integer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessura::media::audiobridge {

inline constexpr std::array<std::uint8_t, 8> kAudioPacketMagic = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0x43};
inline constexpr std::size_t kFrameBytes = 8;                      // F32LE, two channels
inline constexpr int kSampleRate = 44100;
inline constexpr std::size_t kMaxHeaderFields = 64;                // a header longer than this is refused
inline constexpr std::size_t kMaxPayloadBytes = 1024 * 1024;       // about 3 s of sound in one packet

// Socket names in the client's runtime folder.
inline constexpr const char* kAudioOutSocket = "qvt.7777";
inline constexpr const char* kAudioInSocket = "qvt.7776";
inline constexpr const char* kAudioControlSocket = "qvt.7778";

// The volume rule: a level b gives (10^(b/255) - 1) / 9 (0.0 at 0, 1.0 at 255); and back, the
// level whose volume is nearest to a volume of 0.0 to 1.0 (outside values are clamped).
double volumeForLevel(double level);
std::uint8_t levelForVolume(double volume);

// A level field as it came: none when it is not a number; clamped to 0..255 otherwise, fraction
// dropped.
std::optional<std::uint8_t> levelFromField(double field);

// One packet: the header with N = 3 (length, 0, level) and the payload.
std::vector<std::uint8_t> composeAudioPacket(std::span<const std::uint8_t> payload, std::uint8_t level);
// One control message with the given levels (at most 255).
std::vector<std::uint8_t> composeVolumeLevelMessage(std::span<const std::uint8_t> levels);

// Reads the stream of "qvt.7777". Payload is handed on in whole frames only; the odd bytes of one
// packet wait for the next.
class AudioPacketReader {
public:
    using PayloadHandler = std::function<void(std::span<const std::uint8_t> payload)>;
    using LevelHandler = std::function<void(std::uint8_t level)>;

    // False when a header cannot be right (N negative, not a number or beyond kMaxHeaderFields; a
    // length beyond kMaxPayloadBytes): the stream cannot be followed any more and the client is
    // dropped. Handlers run in stream order before feed returns.
    bool feed(std::span<const std::uint8_t> data, const PayloadHandler& onPayload, const LevelHandler& onLevel);

    // Bytes kept for the next read (a partial header, the odd bytes of a frame).
    std::size_t pendingBytes() const { return _carry.size() + _partialFrame.size(); }

private:
    void emitPayload(std::span<const std::uint8_t> bytes, const PayloadHandler& onPayload);

    std::vector<std::uint8_t> _carry;
    std::vector<std::uint8_t> _partialFrame;
    std::vector<std::uint8_t> _joined;
    std::size_t _payloadLeft = 0;
};

// Reads the stream of "qvt.7778": each whole message's levels, in order. A count of 0 is a message
// without levels and is skipped.
class VolumeLevelReader {
public:
    void feed(std::span<const std::uint8_t> data, const std::function<void(std::span<const std::uint8_t> levels)>& onMessage);
    std::size_t pendingBytes() const { return _carry.size(); }

private:
    std::vector<std::uint8_t> _carry;
};

// Writes the room's sound to one client of "qvt.7776" without ever blocking, and without ever
// splitting a frame: when the client's socket is full, the rest of that frame is kept and goes
// first next time, and only whole frames are dropped. A client that falls behind loses sound, but
// never its alignment.
class FrameAlignedWriter {
public:
    enum class Result { Written, Dropped, Failed };
    // Dropped: some or all whole frames were left out for want of room. Failed: the client is gone
    // or broken (errno tells); the caller closes it.
    Result write(int fd, std::span<const std::uint8_t> samples);
    std::size_t pendingBytes() const { return _pending.size(); }

private:
    std::vector<std::uint8_t> _pending;  // the rest of a frame begun earlier (< kFrameBytes)
};

}  // namespace tessura::media::audiobridge
