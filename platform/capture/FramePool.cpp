/*
 * Hands out frames whose memory returns through the shared pointer's deleter. acquire() reuses an
 * idle block or allocates one, and giveBack() keeps or frees it on release. The mutex guards the
 * idle list and the allocation count, as the last holder may let go on another thread.
 */
#include "platform/capture/FramePool.h"

#include <cstdlib>
#include <new>

namespace tessura::capture {

struct FramePool::Block {
    std::uint8_t* memory = nullptr;
    size_t capacity = 0;
    CapturedFrame frame;
    ~Block() { std::free(memory); }
};

FramePool::~FramePool()
{
    // Frames still in flight are not listed here; their deleters find the pool gone and free the
    // blocks themselves.
    for (Block* block : _free) delete block;
}

int FramePool::alignedRowBytes(int width)
{
    int bytes = width * 2;
    // Rounds up to a multiple of 64: width 1366 needs 2732 bytes and gets 2752.
    return (bytes + 63) / 64 * 64;
}

FramePool::Writable FramePool::acquire(int width, int height)
{
    int rowBytes = alignedRowBytes(width);
    size_t size = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    Block* block = nullptr;
    {
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i < _free.size(); ++i) {
            // The first block large enough wins, so a smaller picture may occupy a larger block.
            if (_free[i]->capacity >= size) {
                block = _free[i];
                _free.erase(_free.begin() + static_cast<long>(i));
                break;
            }
        }
        if (!block) ++_allocations;
    }
    if (!block) {
        block = new Block;
        block->memory = static_cast<std::uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64));
        if (!block->memory) {
            delete block;
            throw std::bad_alloc();
        }
        block->capacity = size;
    }
    block->frame = CapturedFrame{};
    block->frame.data = block->memory;
    block->frame.size = size;
    block->frame.width = width;
    block->frame.height = height;
    block->frame.bytesPerRow = rowBytes;
    // Held weakly so that frames don't keep the pool alive; a pool not owned by a shared_ptr would
    // never get blocks back.
    std::weak_ptr<FramePool> pool = weak_from_this();
    std::shared_ptr<CapturedFrame> frame(&block->frame, [pool, block](CapturedFrame*) {
        if (auto p = pool.lock()) p->giveBack(block);
        else delete block;
    });
    return {frame, block->memory};
}

void FramePool::giveBack(Block* block)
{
    std::lock_guard lock(_mutex);
    if (_free.size() < _keep) {
        _free.push_back(block);
        return;
    }
    delete block;
}

size_t FramePool::allocations() const
{
    std::lock_guard lock(_mutex);
    return _allocations;
}

}  // namespace tessura::capture
