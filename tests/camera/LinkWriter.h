#pragma once
// The client's end of the video link, played by tests and the link benchmark: a listener on
// "video.<number>" in the private runtime folder that writes pictures with their marker, either
// by a script of write sizes and pauses to one reader, or as a 30-a-second stream to every reader.
//
// Test pictures: blue = the picture's counter (mod 256), green = the row, alpha = the column
// (both mod 256), red = a colour of the picture size; the first five bytes carry the marker.
// checkPicture() says whether a picture is whole and which counter it carries. Through the camera
// the blue counter is only near the one sent; a writer that numbers its pictures also draws the
// counter (mod 65536) as PictureNumber.h's blocks, which every format of the camera keeps.

#include "common/VideoLinkFormat.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessura::test {

std::uint8_t sizeColour(videolink::FrameSize size);
std::vector<std::uint8_t> makePicture(videolink::FrameSize size, std::uint32_t counter);
// The counter of a whole, untorn test picture of that size; nothing when any byte is off.
std::optional<std::uint8_t> checkPicture(const std::uint8_t* picture, videolink::FrameSize size);

// Writes data in writes of the pattern's sizes (cycled). False when the peer went away.
bool writeChunked(int fd, const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& pattern);

class LinkWriter {
public:
    enum class Numbering {
        Blue,    // the counter in blue only (checkPicture() reads it byte for byte)
        Blocks,  // and drawn as blocks, readable from what the camera's consumers get
    };
    explicit LinkWriter(std::uint32_t number, Numbering numbering = Numbering::Blue);
    ~LinkWriter();
    LinkWriter(const LinkWriter&) = delete;
    LinkWriter& operator=(const LinkWriter&) = delete;

    bool isListening() const { return _listener >= 0; }
    // The next connection, waiting up to seconds; -1 when none came.
    int acceptOne(double seconds);

    // Streams pictures of the size at fps to every reader, each reader joining at a picture start.
    void startStream(videolink::FrameSize size, double fps);
    void setSize(videolink::FrameSize size);
    // From now on every stream picture is this one (BGRA of the stream's size) with the marker, in
    // place of the test pictures.
    void setPicture(std::vector<std::uint8_t> bgra);
    // Stops sending and closes every reader (the listener stays).
    void stopStream();
    std::uint64_t picturesWritten() const { return _written.load(); }
    // Pictures of this stream whose writing began so far; the next one carries this counter (mod
    // 65536 in its blocks).
    std::uint64_t picturesBegun() const { return _begun.load(); }
    // When the writing of the newest picture of this counter (mod 65536, as the blocks carry it)
    // began; nothing while no stream picture had it.
    std::optional<std::chrono::steady_clock::time_point> writingBegan(std::uint16_t counter) const;
    std::size_t readers() const;
    // Connections taken by the stream so far, readers that left included.
    std::uint64_t accepted() const { return _accepted.load(); }

private:
    void streamLoop(double fps);

    std::uint32_t _number;
    Numbering _numbering;
    int _listener = -1;
    std::thread _thread;
    std::atomic<bool> _running{false};
    mutable std::mutex _mutex;
    videolink::FrameSize _size{1280, 720};
    std::vector<int> _readers;
    std::vector<std::uint8_t> _picture;  // set: the picture streamed
    std::atomic<std::uint64_t> _written{0};
    std::atomic<std::uint64_t> _begun{0};
    std::atomic<std::uint64_t> _accepted{0};
    // By counter mod 65536; the clock's epoch: not written yet.
    std::vector<std::chrono::steady_clock::time_point> _began = std::vector<std::chrono::steady_clock::time_point>(65536);
};

}  // namespace tessura::test
