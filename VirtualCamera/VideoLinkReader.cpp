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
        std::vector<std::uint8_t>().swap(_frame);
        _frame.resize(_size.bytes());
        return true;
    } catch (const std::bad_alloc&) {
        tlogText("[VirtualCameraProvider StartReadingFromGathryHubApp] Error, frame not allocated");
        return false;
    }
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
        const ssize_t n = ::read(_fd, _step.data() + _stepFill, kReadSize - _stepFill);
        if (n == 0) return End::Closed;
        if (n < 0) {
            // A receive time-out: what the step holds so far stays for the next read.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            tlogText("[VirtualCameraProvider StartReadingFromGathryHubApp] Error reading from socket");
            return End::ReadError;
        }
        _stepFill += static_cast<std::size_t>(n);
        if (_stepFill < kReadSize) continue;
        _stepFill = 0;
        if (!handleStep(_step.data())) return End::NoMemory;
    }
    return End::Stopped;
}

bool VideoLinkReader::handleStep(const std::uint8_t* step)
{
    if (_frame.size() != _size.bytes() && !makeFrame()) return false;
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
    const std::size_t frameBytes = _frame.size();
    const std::size_t take = std::min(kReadSize, frameBytes - _offset);
    std::memcpy(_frame.data() + _offset, step, take);
    _offset += take;
    if (_offset == frameBytes) {
        _offset = 0;
        _inFrame = false;
        if (_callbacks.frameArrived) _callbacks.frameArrived(_frame.data(), _size);
    }
    return true;
}

}  // namespace tessura::camera
