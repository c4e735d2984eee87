/*
 * Stores each picture sent, with a checksum of its bytes, and plays the consumers by calling the
 * delegate handed to publish. One mutex guards the pictures, the consumer count and the settings;
 * sendFrame adds a picture under it and wakes waitForPictures, which may sit on another thread.
 * consumerLinked and consumerLeft run the delegate on the calling thread, so a test decides when
 * streaming starts and stops.
 */
#include "platform/camerahost/RecordingCameraHost.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tessura::camerahost {

std::uint64_t pictureChecksum(const std::uint8_t* bytes, std::size_t size)
{
    // Eight bytes a step: tests sum many pictures of several megabytes.
    std::uint64_t hash = 1469598103934665603ull;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        // Copied, since bytes need not be aligned for a 64-bit read; the word takes the machine's
        // byte order, and so does the sum.
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
    }
    // The tail goes byte by byte: 20 bytes make two words and four single steps.
    for (; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

bool RecordingCameraHost::publish(CameraHostDelegate delegate)
{
    std::lock_guard lock(_mutex);
    _delegate = std::move(delegate);
    _published = true;
    return true;
}

void RecordingCameraHost::unpublish()
{
    std::lock_guard lock(_mutex);
    _published = false;
}

void RecordingCameraHost::sendFrame(Pixels bgra, int width, int height)
{
    // Four bytes a pixel: 1280 x 720 needs 3686400, and a shorter buffer is dropped uncounted.
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    if (!bgra || bgra->size() < size) return;
    std::lock_guard lock(_mutex);
    Picture picture{width, height, {}, 0};
    picture.checksum = pictureChecksum(bgra->data(), size);
    picture.bytes.assign(bgra->data(), bgra->data() + std::min(size, _keptBytes));
    _pictures.push_back(std::move(picture));
    if (_hold) _held.push_back(std::move(bgra));
    _changed.notify_all();
}

void RecordingCameraHost::consumerLinked()
{
    CameraHostDelegate delegate;
    int count;
    {
        std::lock_guard lock(_mutex);
        // Copied under the lock but called outside it, so a callback may use this host without a
        // deadlock.
        delegate = _delegate;
        count = ++_consumers;
    }
    if (delegate.consumersChanged) delegate.consumersChanged(count);
    if (count == 1 && delegate.streamingStarted) delegate.streamingStarted();
}

void RecordingCameraHost::consumerLeft()
{
    CameraHostDelegate delegate;
    int count;
    {
        std::lock_guard lock(_mutex);
        if (_consumers == 0) return;
        delegate = _delegate;
        count = --_consumers;
    }
    if (delegate.consumersChanged) delegate.consumersChanged(count);
    if (count == 0 && delegate.streamingStopped) delegate.streamingStopped();
}

bool RecordingCameraHost::isPublished() const
{
    std::lock_guard lock(_mutex);
    return _published;
}

std::size_t RecordingCameraHost::pictureCount() const
{
    std::lock_guard lock(_mutex);
    return _pictures.size();
}

std::vector<RecordingCameraHost::Picture> RecordingCameraHost::pictures() const
{
    std::lock_guard lock(_mutex);
    return _pictures;
}

bool RecordingCameraHost::waitForPictures(std::size_t count, double seconds) const
{
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return _pictures.size() >= count; });
}

void RecordingCameraHost::clear()
{
    std::lock_guard lock(_mutex);
    _pictures.clear();
}

void RecordingCameraHost::setKeptBytes(std::size_t bytes)
{
    std::lock_guard lock(_mutex);
    _keptBytes = bytes;
}

void RecordingCameraHost::holdPictures(bool hold)
{
    // Declared before the lock, so destroyed after it: the buffers are let go with the mutex
    // already free.
    std::vector<Pixels> released;
    std::lock_guard lock(_mutex);
    _hold = hold;
    if (!hold) released.swap(_held);
}

}  // namespace tessura::camerahost
