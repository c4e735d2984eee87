/*
 * Lends byte buffers as shared pointers whose deleter puts them back on the free list; one mutex
 * guards that list and the count of buffers out.
 */
#include "VirtualCamera/PixelBufferPool.h"

namespace tessura::camera {

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(int width, int height, std::size_t threshold)
{
    // std::make_shared could not reach the private constructor.
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(width, height, threshold));
}

std::shared_ptr<PixelBufferPool::Buffer> PixelBufferPool::acquire(std::size_t bytes)
{
    std::unique_ptr<Buffer> buffer;
    {
        std::lock_guard lock(_mutex);
        if (_out >= _threshold) return nullptr;
        ++_out;
        if (!_free.empty()) {
            buffer = std::move(_free.back());
            _free.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<Buffer>();
    // Buffers only grow here: a reused one may be longer than asked and still hold old bytes, so
    // its size() is not the picture's.
    if (buffer->size() < bytes) buffer->resize(bytes);
    // The pool may be dropped while a buffer is out: the buffer then simply dies with its holder.
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return std::shared_ptr<Buffer>(buffer.release(), [pool](Buffer* b) {
        if (auto owner = pool.lock()) owner->giveBack(b);
        else delete b;
    });
}

void PixelBufferPool::giveBack(Buffer* buffer)
{
    std::lock_guard lock(_mutex);
    --_out;
    _free.emplace_back(buffer);
}

void PixelBufferPool::flush()
{
    std::lock_guard lock(_mutex);
    // Lent buffers still count in _out, so this makes no room under the threshold.
    _free.clear();
}

std::size_t PixelBufferPool::outstanding() const
{
    std::lock_guard lock(_mutex);
    return _out;
}

}  // namespace tessura::camera
