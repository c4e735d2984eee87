#pragma once
// Recycled frame memory: a frame handed out returns its block to the pool when released, so a
// steady capture allocates nothing per frame.

#include "platform/capture/CapturedFrame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tessura::capture {

class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    // Frames kept for reuse beyond those in flight.
    explicit FramePool(size_t keep = 4) : _keep(keep) {}
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A writable frame of width x height with rows aligned to 64 bytes. The pointer is writable
    // until it is shared.
    struct Writable {
        std::shared_ptr<CapturedFrame> frame;
        std::uint8_t* pixels = nullptr;
    };
    Writable acquire(int width, int height);

    // Blocks allocated since the pool was made (a measure of recycling).
    size_t allocations() const;

    static int alignedRowBytes(int width);

private:
    struct Block;
    void giveBack(Block* block);

    size_t _keep;
    mutable std::mutex _mutex;
    std::vector<Block*> _free;
    size_t _allocations = 0;
};

}  // namespace tessura::capture
