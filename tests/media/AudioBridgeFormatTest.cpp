// The audio bridge's wire formats as a stream socket delivers them: packets and messages cut at any
// byte or run together, headers with every kind of bad number, and the room's sound written to a
// client that reads slower than it is fed.

#include "media/AudioBridgeFormat.h"
#include "tests/media/CaseName.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace tessura::media::audiobridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the eight bytes in the machine's own order. Copying with memcpy matters because the end
// of the vector need not be aligned for a double.
void appendDouble(Bytes& out, double v)
{
    const std::size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

// A header with the given count and fields (as doubles, however wrong), then the payload.
Bytes packet(double count, std::vector<double> fields, const Bytes& payload)
{
    // The count is written as given and not taken from fields.size(), so a case can make the two
    // disagree or pass a count that is no number at all.
    Bytes out(kAudioPacketMagic.begin(), kAudioPacketMagic.end());
    appendDouble(out, count);
    for (double f : fields) appendDouble(out, f);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Bytes rise by one and wrap after 255. Different starting values keep payloads apart: frames(2)
// holds 1 to 16, frames(3, 100) holds 100 to 123.
Bytes frames(std::size_t count, std::uint8_t first = 1)
{
    Bytes out(count * kFrameBytes);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// Puts the parts back to back, as a stream socket may deliver them in one read.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One stream and what the reader must make of it. When ok is false only the refusal is checked,
// and the other expectations are not looked at.
struct PacketCase {
    const char* name;
    Bytes stream;
    Bytes payload;                    // everything handed on, joined
    std::vector<std::uint8_t> levels;
    bool ok = true;
    std::size_t pending = 0;          // bytes kept at the end
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case's name instead of its bytes.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

// The first field is the payload's length in bytes and the third its level; the second is 0
// throughout. In the case with odd payload bytes, the first packet brings 12 bytes: one frame of 8
// is handed on and 4 wait across the next header, whose 4 bytes complete the second frame. A level
// of 254.9 becomes 254, so fractions are cut off and not rounded.
std::vector<PacketCase> packetCases()
{
    const Bytes two = frames(2);
    const Bytes three = frames(3, 100);
    return {
        {"one packet with a level", packet(3, {16, 0, 200}, two), two, {200}},
        {"two packets in one read", join({packet(3, {16, 0, 10}, two), packet(3, {24, 0, 20}, three)}),
         join({two, three}), {10, 20}},
        {"a header of two fields carries no level", packet(2, {16, 0}, two), two, {}},
        {"fields after the level are skipped", packet(5, {16, 0, 30, 7, 7}, two), two, {30}},
        {"bytes without the magic are payload", three, three, {}},
        {"payload runs up to the next header", join({three, packet(3, {16, 0, 40}, two)}), join({three, two}), {40}},
        {"odd payload bytes wait for the rest of their frame",
         join({packet(3, {12, 0, 1}, Bytes(two.begin(), two.begin() + 12)),
               packet(3, {4, 0, 1}, Bytes(two.begin() + 12, two.end()))}),
         two, {1, 1}},
        {"a header cut short waits", Bytes(kAudioPacketMagic.begin(), kAudioPacketMagic.begin() + 5), {}, {}, true, 5},
        {"a level that is not a number is no level", packet(3, {16, 0, kNaN}, two), two, {}},
        {"levels beyond the range are clamped", join({packet(3, {0, 0, 1e300}, {}), packet(3, {0, 0, -kInf}, {}),
                                                      packet(3, {0, 0, 254.9}, {})}),
         {}, {255, 0, 254}},
        {"a negative or not-a-number length carries no payload", join({packet(3, {-8, 0, 5}, {}), packet(3, {kNaN, 0, 6}, {})}),
         {}, {5, 6}},
        {"a negative count is refused", packet(-1, {16, 0, 9}, two), {}, {}, false},
        {"a count that is not a number is refused", packet(kNaN, {16, 0, 9}, two), {}, {}, false},
        {"an infinite count is refused", packet(kInf, {16, 0, 9}, two), {}, {}, false},
        {"a huge count is refused", packet(1e300, {16, 0, 9}, two), {}, {}, false},
        {"a huge length is refused", packet(3, {1e300, 0, 9}, two), {}, {}, false},
        {"an infinite length is refused", packet(3, {kInf, 0, 9}, two), {}, {}, false},
    };
}

class AudioPacketCases : public ::testing::TestWithParam<PacketCase> {};

// Every case is fed whole, byte by byte, and cut at odd places: the result is the same.
TEST_P(AudioPacketCases, SameResultHoweverTheStreamIsCut)
{
    const PacketCase& c = GetParam();
    // Sizes 7 and 13 do not fit the eight-byte fields, so cuts fall inside the magic, the numbers
    // and the frames; size 1 cuts at every possible place.
    for (std::size_t step : {c.stream.size(), std::size_t(1), std::size_t(7), std::size_t(13)}) {
        if (step == 0) continue;
        SCOPED_TRACE("read size " + std::to_string(step));
        AudioPacketReader reader;
        Bytes payload;
        std::vector<std::uint8_t> levels;
        bool ok = true;
        // Feeding stops at the first refusal, since false means the stream cannot be read any
        // further.
        for (std::size_t at = 0; at < c.stream.size() && ok; at += step) {
            const std::size_t n = std::min(step, c.stream.size() - at);
            ok = reader.feed(std::span(c.stream).subspan(at, n),
                             [&](std::span<const std::uint8_t> p) {
                                 // Checked for each call, because the joined payload compared
                                 // below would look the same if a frame had been handed on in two
                                 // pieces.
                                 EXPECT_EQ(p.size() % kFrameBytes, 0u) << "a frame was split";
                                 payload.insert(payload.end(), p.begin(), p.end());
                             },
                             [&](std::uint8_t level) { levels.push_back(level); });
        }
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(payload, c.payload);
        EXPECT_EQ(levels, c.levels);
        EXPECT_EQ(reader.pendingBytes(), c.pending);
    }
}

// GoogleTest takes no spaces or commas in a parameter's name, so the descriptive names go through
// caseName first.
INSTANTIATE_TEST_SUITE_P(Stream, AudioPacketCases, ::testing::ValuesIn(packetCases()),
                         [](const auto& info) { return test::caseName(info.param.name); });

TEST(AudioPacketFormat, ComposedPacketsReadBack)
{
    const Bytes payload = frames(441);
    AudioPacketReader reader;
    Bytes got;
    std::vector<std::uint8_t> levels;
    // The second packet has level 0, which must be reported as a level and not be mistaken for a
    // missing one.
    const Bytes stream = join({composeAudioPacket(payload, 189), composeAudioPacket(payload, 0)});
    ASSERT_TRUE(reader.feed(stream, [&](auto p) { got.insert(got.end(), p.begin(), p.end()); },
                            [&](std::uint8_t l) { levels.push_back(l); }));
    EXPECT_EQ(got, join({payload, payload}));
    EXPECT_EQ(levels, (std::vector<std::uint8_t>{189, 0}));
}

// A message is a count byte followed by that many levels. The count byte is part of pending while
// the message is incomplete: {3, 1, 2} leaves 3 bytes.
struct LevelCase {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Bytes> messages;
    std::size_t pending = 0;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class VolumeLevelCases : public ::testing::TestWithParam<LevelCase> {};

// One reader takes all the reads, so what is left of one carries over to the next. From {1, 5, 2,
// 6} it hands on {5} and keeps 2 and 6; the 7 in the next read completes {6, 7}.
TEST_P(VolumeLevelCases, WholeMessagesOnly)
{
    const LevelCase& c = GetParam();
    VolumeLevelReader reader;
    std::vector<Bytes> messages;
    for (const Bytes& read : c.reads)
        reader.feed(read, [&](std::span<const std::uint8_t> levels) { messages.emplace_back(levels.begin(), levels.end()); });
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(reader.pendingBytes(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Stream, VolumeLevelCases,
    ::testing::Values(LevelCase{"one level", {{1, 255}}, {{255}}},
                      LevelCase{"two levels", {{2, 0, 255}}, {{0, 255}}},
                      LevelCase{"a count alone waits for its levels", {{1}}, {}, 1},
                      LevelCase{"a message cut in three", {{3}, {10, 20}, {30}}, {{10, 20, 30}}},
                      LevelCase{"messages run together", {{1, 5, 2, 6}, {7}}, {{5}, {6, 7}}},
                      LevelCase{"a count of zero is skipped", {{0, 1, 9}}, {{9}}},
                      LevelCase{"fewer levels than counted wait", {{3, 1, 2}}, {}, 3},
                      LevelCase{"the largest count", {{255}, Bytes(255, 4)}, {Bytes(255, 4)}}),
    [](const auto& info) { return test::caseName(info.param.name); });

TEST(VolumeRule, LevelsAndVolumes)
{
    EXPECT_DOUBLE_EQ(volumeForLevel(0), 0.0);
    EXPECT_DOUBLE_EQ(volumeForLevel(255), 1.0);
    // The rule is not linear: level 128 is about half of 255 but gives roughly a quarter of the
    // volume.
    EXPECT_NEAR(volumeForLevel(128), 0.242, 1e-3);
    // Half the sink's volume is level 189, which the rule turns back into half.
    EXPECT_EQ(levelForVolume(0.5), 189);
    EXPECT_NEAR(volumeForLevel(levelForVolume(0.5)), 0.5, 0.005);
    // Not-a-number goes to silence along with everything at or below zero, while the next line
    // holds anything from 1.0 up, infinity included, at 255.
    for (double v : {kNaN, -kInf, -1.0, 0.0}) EXPECT_EQ(levelForVolume(v), 0) << v;
    for (double v : {1.0, 1.5, kInf, 1e300}) EXPECT_EQ(levelForVolume(v), 255) << v;
    // All 256 levels must survive the way to a volume and back, so no two levels may share a
    // volume.
    for (int level = 0; level <= 255; ++level) EXPECT_EQ(levelForVolume(volumeForLevel(level)), level);
}

// The room's sound to a client that reads slowly through a small socket buffer: some sound is lost,
// but every frame that arrives is whole, so the two channels never trade places.
TEST(FrameAlignedWriter, ASlowReaderGetsWholeFramesOnly)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Small buffers on both ends make the writer meet a full socket early, which is what forces
    // partial writes and drops.
    const int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    // While this is true the reader pauses after each read and falls behind; once it is false the
    // reader empties the socket at full speed.
    std::atomic<bool> writing{true};
    // Filled by the reader thread alone and looked at here only after join(), so it needs no lock.
    Bytes received;
    std::thread reader([&] {
        std::uint8_t buffer[333];  // never a whole number of frames
        for (;;) {
            const ssize_t n = ::recv(pair[1], buffer, sizeof buffer, 0);
            // Zero is the end of the stream after the shutdown below; an error ends the thread as
            // well.
            if (n <= 0) break;
            received.insert(received.end(), buffer, buffer + n);
            if (writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // Each frame carries its number in both channels.
    FrameAlignedWriter writer;
    // Starts at 1 so that the first frame is above the initial last of 0. The count reaches 400 *
    // 441 = 176400, far below 2^24, up to which a float holds every whole number exactly.
    float next = 1;
    int dropped = 0;
    for (int sample = 0; sample < 400; ++sample) {
        std::vector<float> values(2 * 441);
        for (std::size_t i = 0; i < values.size(); i += 2) values[i] = values[i + 1] = next++;
        Bytes bytes(values.size() * sizeof(float));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        // A dropped write is not repeated, and its frame numbers are used up, so drops show as
        // gaps in the received sequence.
        const auto result = writer.write(pair[0], bytes);
        ASSERT_NE(result, FrameAlignedWriter::Result::Failed) << std::strerror(errno);
        if (result == FrameAlignedWriter::Result::Dropped) ++dropped;
    }
    writing = false;
    // What is left of a begun frame goes with the next write, even an empty one.
    while (writer.pendingBytes() > 0) {
        ASSERT_NE(writer.write(pair[0], {}), FrameAlignedWriter::Result::Failed);
        // Gives the reader time to make room before the next try.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::shutdown(pair[0], SHUT_WR);
    // The shutdown lets recv return 0 once the remaining bytes are read, so the thread ends by
    // itself; the sockets are closed only after that.
    reader.join();
    ::close(pair[0]);
    ::close(pair[1]);

    // Without a drop the socket never filled up, and the checks below would say nothing about a
    // slow reader.
    EXPECT_GT(dropped, 0) << "the reader was meant to fall behind";
    // Must hold before the loop, which reads a full frame at each step and would otherwise run
    // past the end.
    ASSERT_EQ(received.size() % kFrameBytes, 0u);
    ASSERT_GT(received.size(), 0u);
    float last = 0;
    for (std::size_t at = 0; at < received.size(); at += kFrameBytes) {
        float left, right;
        std::memcpy(&left, &received[at], 4);
        std::memcpy(&right, &received[at + 4], 4);
        // A stream shifted by half a frame would pair one frame's right channel with the next
        // one's left, such as 5 with 6, and fail here. The strict rise below allows gaps from
        // drops but no repeated or reordered frame.
        ASSERT_EQ(left, right) << "frame at byte " << at << " is split";
        ASSERT_GT(left, last) << "frame at byte " << at;
        last = left;
    }
}

}  // namespace
}  // namespace tessura::media::audiobridge
