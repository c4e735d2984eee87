// The camera host's link reader against a writer that cuts the stream into awkward writes, over
// a real local socket.
#include "VirtualCamera/VideoLinkReader.h"
#include "platform/localsocket/LocalSocket.h"
#include "tests/camera/LinkWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace tessura;
using namespace tessura::camera;
using videolink::FrameSize;
using test::makePicture;

namespace {

constexpr FrameSize k360{640, 360};
constexpr FrameSize k720{1280, 720};
constexpr FrameSize k1080{1920, 1080};

// One step of the writer's script.
struct Piece {
    enum Kind { Picture, Prefix, Suffix, Raw, Pause } kind;
    FrameSize size{};
    std::uint32_t counter = 0;
    std::size_t bytes = 0;  // Prefix: the first bytes; Suffix: from this offset on; Raw: a gap of zeros
    int pauseMs = 0;
};

// The builders below fill only the fields their kind uses; the rest keep their defaults.
Piece picture(FrameSize size, std::uint32_t counter) { return {Piece::Picture, size, counter}; }
Piece prefix(FrameSize size, std::uint32_t counter, std::size_t bytes) { return {Piece::Prefix, size, counter, bytes}; }
Piece suffix(FrameSize size, std::uint32_t counter, std::size_t from) { return {Piece::Suffix, size, counter, from}; }
Piece pause(int ms) { return {Piece::Pause, {}, 0, 0, ms}; }

struct Delivered {
    FrameSize size;
    int counter;  // -1: torn
    friend bool operator==(const Delivered&, const Delivered&) = default;
};

// Lets a failed comparison print a picture as 1280x720#2 instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Delivered& d)
{
    return out << d.size.width << "x" << d.size.height << "#" << d.counter;
}

// One connection: the chunk sizes its bytes are written in, what the writer sends, and what the
// reader must report. The reader starts out expecting 1280 x 720, so a stream that opens in that
// size lists no size change, while one that opens in another lists it first.
struct Case {
    const char* name;
    std::vector<std::size_t> writes;
    std::vector<Piece> script;
    std::vector<Delivered> expected;
    std::vector<FrameSize> sizeChanges;
    VideoLinkReader::End end = VideoLinkReader::End::Closed;
};

// gtest builds a new fixture for each test, so each has a TempHome of its own for as long as it
// runs.
class VideoLinkReaderTest : public ::testing::Test {
protected:
    test::TempHome home;
};

TEST_F(VideoLinkReaderTest, CutsAwkwardlyWrittenStreamsIntoWholePictures)
{
    // A step is 3840 bytes here. The split at 1000017 bytes therefore falls 1617 bytes into a
    // step, after 260 whole ones, and the split at 3 bytes falls inside the very first. A picture
    // of which only a part was sent must not appear among the expected ones.
    const std::vector<Case> cases{
        {"whole steps", {3840}, {picture(k720, 1), picture(k720, 2), picture(k720, 3)},
         {{k720, 1}, {k720, 2}, {k720, 3}}, {}},
        {"one byte at a time", {1}, {picture(k360, 7), picture(k360, 8)}, {{k360, 7}, {k360, 8}}, {k360}},
        {"one byte short of a step", {3839}, {picture(k720, 1), picture(k720, 2)}, {{k720, 1}, {k720, 2}}, {}},
        {"longer than a step", {5000}, {picture(k1080, 4), picture(k1080, 5)}, {{k1080, 4}, {k1080, 5}}, {k1080}},
        {"every size mixed", {1, 3839, 3840, 5000, 2}, {picture(k720, 1), picture(k720, 2), picture(k720, 3)},
         {{k720, 1}, {k720, 2}, {k720, 3}}, {}},
        {"a pause longer than the receive time-out inside a step", {5000},
         {prefix(k720, 1, 1000000 + 17), pause(1300), suffix(k720, 1, 1000000 + 17), picture(k720, 2)},
         {{k720, 1}, {k720, 2}}, {}},
        {"fewer than five bytes, then a pause", {3, 5000},
         {prefix(k720, 9, 3), pause(1200), suffix(k720, 9, 3)}, {{k720, 9}}, {}},
        {"size changes", {5000}, {picture(k720, 1), picture(k1080, 2), picture(k360, 3), picture(k720, 4)},
         {{k720, 1}, {k1080, 2}, {k360, 3}, {k720, 4}}, {k1080, k360, k720}},
        {"closed in the middle of a picture", {3840}, {picture(k720, 1), prefix(k720, 2, 200000)}, {{k720, 1}}, {}},
        {"joined in the middle of a picture", {4096}, {suffix(k720, 1, 3840 * 100), picture(k720, 2)},
         {{k720, 2}}, {}},
        {"a picture cut short by the next marker", {3840}, {prefix(k720, 1, 3840 * 10), picture(k720, 2)},
         {{k720, 2}}, {}},
        // Large writes land inside a picture in one read; the marker and what follows it are in it.
        {"a picture cut short by one of another size, in large writes", {1 << 20},
         {prefix(k720, 1, 3840 * 10), picture(k1080, 2), picture(k1080, 3)}, {{k1080, 2}, {k1080, 3}}, {k1080}},
        {"a picture cut short by a smaller one, in large odd writes", {300001, 7},
         {prefix(k720, 1, 3840 * 100), picture(k360, 2), picture(k360, 3)}, {{k360, 2}, {k360, 3}}, {k360}},
    };

    // Each case takes the next number and so a socket name of its own, starting at 501.
    std::uint32_t number = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LinkWriter writer(++number);
        ASSERT_TRUE(writer.isListening());
        const int reader = localsocket::connect(videolink::socketName(number));
        ASSERT_GE(reader, 0);
        // One second, which the pauses of 1200 and 1300 ms outlast: in those cases the reader's
        // receive times out with part of a step in hand and has to carry on from there.
        timeval timeout{1, 0};
        ::setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int peer = writer.acceptOne(2);
        ASSERT_GE(peer, 0);

        // The script writes from its own thread while run() reads on this one. On a single thread
        // the writer would block as soon as the socket's buffer was full.
        std::thread script([&] {
            for (const Piece& piece : c.script) {
                if (piece.kind == Piece::Pause) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMs));
                    continue;
                }
                const auto bytes = makePicture(piece.size, piece.counter);
                // Prefix and suffix cut the same picture, so equal size, counter and offset join
                // up without a gap: prefix(k720, 9, 3) sends bytes 0 to 2 and suffix(k720, 9, 3)
                // everything from byte 3.
                std::size_t from = 0, to = bytes.size();
                if (piece.kind == Piece::Prefix) to = piece.bytes;
                if (piece.kind == Piece::Suffix) from = piece.bytes;
                if (!test::writeChunked(peer, bytes.data() + from, to - from, c.writes)) return;
            }
            ::close(peer);
        });

        std::vector<Delivered> delivered;
        std::vector<FrameSize> sizeChanges;
        VideoLinkReader::Callbacks callbacks;
        // Returning true accepts the new size and lets the stream go on.
        callbacks.sizeChanged = [&](FrameSize size) {
            sizeChanges.push_back(size);
            return true;
        };
        callbacks.frameArrived = [&](std::shared_ptr<std::vector<std::uint8_t>>& frame, FrameSize size) {
            // A picture that checkPicture finds no counter for is stored as -1. No expected list
            // holds -1, so a torn picture fails the comparison instead of being passed over.
            const auto counter = test::checkPicture(frame->data(), size);
            delivered.push_back({size, counter ? int(*counter) : -1});
        };
        VideoLinkReader linkReader(reader, k720, callbacks);
        EXPECT_EQ(linkReader.run(), c.end);
        // The thread uses the case and the peer descriptor by reference, so it has to end before
        // this round of the loop does.
        script.join();
        ::close(reader);
        EXPECT_EQ(delivered, c.expected);
        EXPECT_EQ(sizeChanges, c.sizeChanges);
    }
}

TEST_F(VideoLinkReaderTest, StopsWhenToldEvenWhileNothingArrives)
{
    test::LinkWriter writer(600);
    const int reader = localsocket::connect(videolink::socketName(600));
    ASSERT_GE(reader, 0);
    timeval timeout{0, 200000};
    ::setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int peer = writer.acceptOne(2);
    ASSERT_GE(peer, 0);
    // Told to stop at its third question: its first read has waited out the socket's time-out
    // with nothing arriving by then.
    int asked = 0;
    VideoLinkReader::Callbacks callbacks;
    // True for the first two questions and false at the third. The count checked below also shows
    // that the reader does not ask again once it was told to stop.
    callbacks.keepReading = [&] { return ++asked < 3; };
    VideoLinkReader linkReader(reader, k720, callbacks);
    EXPECT_EQ(linkReader.run(), VideoLinkReader::End::Stopped);
    EXPECT_EQ(asked, 3);
    ::close(peer);
    ::close(reader);
}

TEST_F(VideoLinkReaderTest, RefusedSizeChangeEndsTheConnection)
{
    VideoLinkReader::Callbacks callbacks;
    callbacks.sizeChanged = [](FrameSize) { return false; };
    int frames = 0;
    callbacks.frameArrived = [&](std::shared_ptr<std::vector<std::uint8_t>>&, FrameSize) { ++frames; };
    // No connection is needed: the steps are handed to handleStep directly, so the descriptor is
    // -1.
    VideoLinkReader reader(-1, k720, callbacks);
    const auto big = makePicture(k1080, 1);
    // The step that opens a 1920 x 1080 picture announces a change from 1280 x 720; the callback
    // refuses it and handleStep passes the refusal on.
    EXPECT_FALSE(reader.handleStep(big.data()));
    const auto same = makePicture(k720, 1);
    // The size already in use needs no consent, so this step is taken although the callback would
    // refuse.
    EXPECT_TRUE(reader.handleStep(same.data()));
    // One step is only the beginning of a picture, so nothing has been delivered.
    EXPECT_EQ(frames, 0);
}

}  // namespace
