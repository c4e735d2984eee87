#include "VirtualCamera/VideoLinkReader.h"

#include "platform/log/Log.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace tessura::camera {

using videolink::kReadSize;

VideoLinkReader::VideoLinkReader(int fd, videolink::FrameSize size, Callbacks callbacks)
    : _fd(fd), _size(size), _callbacks(std::move(callbacks))
{
}

bool VideoLinkReader::makeFrame()
{
    try {
        _frame.reset();
        _frame = std::make_shared<std::vector<std::uint8_t>>(_size.bytes());
        return true;
    } catch (const std::bad_alloc&) {
        tlogText("[VirtualCameraProvider StartReadingFromGathryHubApp] Error, frame not allocated");
        return false;
    }
}

bool VideoLinkReader::deliver()
{
    _offset = 0;
    _inFrame = false;
    if (_callbacks.frameArrived) _callbacks.frameArrived(_frame, _size);
    return (_frame && _frame->size() >= _size.bytes()) || makeFrame();
}

VideoLinkReader::End VideoLinkReader::run()
{
    try {
        _step.resize(kReadSize);
    } catch (const std::bad_alloc&) {
        tlogText("[VirtualCameraProvider StartReadingFromGathryHubApp] Error, read buffer not allocated");
        return End::NoMemory;
    }
    if (!makeFrame()) return End::NoMemory;
    tlogText("[VirtualCameraProvider StartReadingFromGathryHubApp] Start reading tcp");
    while (!_callbacks.keepReading || _callbacks.keepReading()) {
        // Inside a picture, with no step half read, the bytes go straight into the picture, as
        // many as the socket holds up to its end; otherwise one step is read.
        const bool direct = _inFrame && _stepFill == 0 && _frame;
        std::uint8_t* into = direct ? _frame->data() + _offset + _directFill : _step.data() + _stepFill;
        const std::size_t room = direct ? _size.bytes() - _offset - _directFill : kReadSize - _stepFill;
        const ssize_t n = ::read(_fd, into, room);
        if (n == 0) return End::Closed;
        if (n < 0) {
            // A receive time-out: what the step holds so far stays for the next read.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            tlogText("[VirtualCameraProvider StartReadingFromGathryHubApp] Error reading from socket");
            return End::ReadError;
        }
        if (direct) {
            _directFill += static_cast<std::size_t>(n);
            if (!takeDirectSteps()) return End::NoMemory;
            continue;
        }
        _stepFill += static_cast<std::size_t>(n);
        if (_stepFill < kReadSize) continue;
        _stepFill = 0;
        if (!handleStep(_step.data())) return End::NoMemory;
    }
    return End::Stopped;
}

bool VideoLinkReader::takeDirectSteps()
{
    // Every whole step read into the picture is still looked at for a marker, as a step read on
    // its own would be.
    while (_directFill >= kReadSize) {
        const std::uint8_t* step = _frame->data() + _offset;
        if (videolink::parseMarker(step, kReadSize)) {
            // A new picture begins inside this one: what came from the marker on is its start.
            // The bytes move out first, since the new picture may need a buffer of another size.
            std::vector<std::uint8_t> rest(step, step + _directFill);
            _directFill = 0;
            std::size_t at = 0;
            for (; at + kReadSize <= rest.size(); at += kReadSize)
                if (!handleStep(rest.data() + at)) return false;
            _stepFill = rest.size() - at;
            std::memcpy(_step.data(), rest.data() + at, _stepFill);
            return true;
        }
        _offset += kReadSize;
        _directFill -= kReadSize;
        // Reads stop at the picture's end, so nothing of the next one was taken.
        if (_offset == _size.bytes() && !deliver()) return false;
    }
    return true;
}

bool VideoLinkReader::handleStep(const std::uint8_t* step)
{
    if (!_frame && !makeFrame()) return false;
    if (const auto announced = videolink::parseMarker(step, kReadSize)) {
        if (*announced != _size) {
            tlog("[VirtualCameraProvider StartReadingFromGathryHubApp] Setting new frame size %dx%d",
                 announced->width, announced->height);
            if (_callbacks.sizeChanged && !_callbacks.sizeChanged(*announced)) return false;
            _size = *announced;
            if (!makeFrame()) return false;
        }
        _offset = 0;
        _inFrame = true;
    }
    if (!_inFrame) return true;
    const std::size_t frameBytes = _size.bytes();
    const std::size_t take = std::min(kReadSize, frameBytes - _offset);
    std::memcpy(_frame->data() + _offset, step, take);
    _offset += take;
    if (_offset == frameBytes) return deliver();
    return true;
}

}  // namespace tessura::camera
