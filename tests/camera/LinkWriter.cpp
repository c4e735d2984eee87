/*
 * Makes numbered test pictures, checks them, and streams them over a local socket from a thread of
 * its own. Each turn of streamLoop() takes in waiting connections, copies the size, reader list
 * and fixed picture under _mutex, then writes the picture with the lock released. Reader sockets
 * are closed either by that loop or by stopStream() after the thread has been joined, so none is
 * closed in the middle of a write.
 */
#include "tests/camera/LinkWriter.h"

#include "platform/localsocket/LocalSocket.h"
#include "tests/camera/PictureNumber.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessura::test {

std::uint8_t sizeColour(videolink::FrameSize size)
{
    switch (size.height) {
    case 360: return 0x30;
    case 540: return 0x60;
    case 720: return 0x90;
    case 1080: return 0xC0;
    default: return 0xF0;
    }
}

std::vector<std::uint8_t> makePicture(videolink::FrameSize size, std::uint32_t counter)
{
    std::vector<std::uint8_t> picture(size.bytes());
    const std::uint8_t red = sizeColour(size);
    std::uint8_t* p = picture.data();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(counter);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = red;
            p[3] = static_cast<std::uint8_t>(x);
        }
    // Goes last because it overwrites the first bytes of the gradient.
    videolink::writeMarker(picture.data(), picture.size());
    return picture;
}

std::optional<std::uint8_t> checkPicture(const std::uint8_t* picture, videolink::FrameSize size)
{
    if (!videolink::parseMarker(picture, size.bytes())) return std::nullopt;
    // The marker's five bytes reach into the second pixel, so pixel 2 (byte 8) is the first whose
    // blue still holds the counter; the comparison starts there too.
    const std::uint8_t counter = picture[8];
    const std::uint8_t red = sizeColour(size);
    const std::uint8_t* p = picture + 8;
    for (int i = 2; i < size.width * size.height; ++i, p += 4) {
        const int x = i % size.width;
        const int y = i / size.width;
        if (p[0] != counter || p[1] != static_cast<std::uint8_t>(y) || p[2] != red ||
            p[3] != static_cast<std::uint8_t>(x))
            return std::nullopt;
    }
    return counter;
}

// The pattern must hold at least one size above zero, or the loop cannot advance. With size 10 and
// pattern {4, 3} the writes are 4, 3 and 3, the last cut to what is left.
bool writeChunked(int fd, const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& pattern)
{
    std::size_t done = 0;
    for (std::size_t i = 0; done < size; ++i) {
        const std::size_t want = std::min(pattern[i % pattern.size()], size - done);
        std::size_t sent = 0;
        while (sent < want) {
            // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by
            // default end the process. A short send is continued before the next chunk starts.
            const ssize_t n = ::send(fd, data + done + sent, want - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd writable{fd, POLLOUT, 0};
                ::poll(&writable, 1, 100);
                continue;
            }
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        done += want;
    }
    return true;
}

LinkWriter::LinkWriter(std::uint32_t number, Numbering numbering) : _number(number), _numbering(numbering)
{
    _listener = localsocket::listen(videolink::socketName(number));
}

LinkWriter::~LinkWriter()
{
    // The stream thread accepts on _listener, so it has to end before that is closed.
    stopStream();
    if (_listener >= 0) {
        ::close(_listener);
        localsocket::remove(videolink::socketName(_number));
    }
}

// The caller owns the returned socket: it does not join _readers, so stopStream() will not close
// it.
int LinkWriter::acceptOne(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{_listener, POLLIN, 0};
        ::poll(&readable, 1, 50);
        const int fd = localsocket::accept(_listener);
        if (fd >= 0) return fd;
    }
    return -1;
}

void LinkWriter::startStream(videolink::FrameSize size, double fps)
{
    // Assigning to a std::thread that is still joinable terminates the program, and _begun may
    // only be reset once no loop is counting. _written, _accepted and _began carry over from one
    // stream to the next.
    stopStream();
    {
        std::lock_guard lock(_mutex);
        _size = size;
    }
    _begun = 0;
    _running = true;
    _thread = std::thread([this, fps] { streamLoop(fps); });
}

void LinkWriter::setSize(videolink::FrameSize size)
{
    std::lock_guard lock(_mutex);
    _size = size;
}

void LinkWriter::setPicture(std::vector<std::uint8_t> bgra)
{
    videolink::writeMarker(bgra.data(), bgra.size());
    std::lock_guard lock(_mutex);
    _picture = std::move(bgra);
}

void LinkWriter::stopStream()
{
    _running = false;
    // Joined without holding _mutex, since the loop takes it and would otherwise never finish.
    if (_thread.joinable()) _thread.join();
    std::lock_guard lock(_mutex);
    for (int fd : _readers) ::close(fd);
    _readers.clear();
}

std::size_t LinkWriter::readers() const
{
    std::lock_guard lock(_mutex);
    return _readers.size();
}

std::optional<std::chrono::steady_clock::time_point> LinkWriter::writingBegan(std::uint16_t counter) const
{
    std::lock_guard lock(_mutex);
    const auto began = _began[counter];
    if (began == std::chrono::steady_clock::time_point{}) return std::nullopt;
    return began;
}

void LinkWriter::streamLoop(double fps)
{
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps));
    auto next = std::chrono::steady_clock::now();
    while (_running) {
        for (int fd; (fd = localsocket::accept(_listener)) >= 0;) {
            // Blocking writes: a reader that falls behind slows the writer, as a socket sink would.
            std::lock_guard lock(_mutex);
            _readers.push_back(fd);
            ++_accepted;
        }
        videolink::FrameSize size;
        std::vector<int> readers;
        std::vector<std::uint8_t> fixed;
        {
            std::lock_guard lock(_mutex);
            size = _size;
            // The copy lets a slow reader hold up the writing without blocking setSize() or
            // readers().
            readers = _readers;
            if (!readers.empty()) fixed = _picture;
        }
        if (!readers.empty()) {
            // Counters start at 0 and advance only while someone is connected; a fixed picture
            // uses one up as well.
            const auto shown = static_cast<std::uint32_t>(_begun++);
            const bool made = fixed.empty();
            std::vector<std::uint8_t> picture = made ? makePicture(size, shown) : std::move(fixed);
            // In the middle of the picture, away from the marker.
            if (made && _numbering == Numbering::Blocks)
                drawPictureNumber(picture.data(), size, static_cast<std::uint16_t>(shown));
            // Stamped once the picture is made: what is timed is the link, not the making.
            {
                std::lock_guard lock(_mutex);
                // The slot is reused every 65536 pictures: counter 65537 overwrites the time of
                // counter 1.
                _began[shown & 0xFFFF] = std::chrono::steady_clock::now();
            }
            std::vector<int> gone;
            // A 1280 x 720 picture is 3686400 bytes, so 56 full chunks and one of 16384. Failed
            // readers are collected and dropped after the others are served.
            for (int fd : readers)
                if (!writeChunked(fd, picture.data(), picture.size(), {65536})) gone.push_back(fd);
            ++_written;
            if (!gone.empty()) {
                std::lock_guard lock(_mutex);
                for (int fd : gone) {
                    ::close(fd);
                    std::erase(_readers, fd);
                }
            }
        }
        next += period;
        std::this_thread::sleep_until(next);
        // At 30 fps, waking 20 ms late keeps the schedule and the next sleep is shorter; more than
        // a period (33 ms) late restarts it from now, so missed pictures are not sent in a burst.
        if (next < std::chrono::steady_clock::now() - period) next = std::chrono::steady_clock::now();
    }
}

}  // namespace tessura::test
