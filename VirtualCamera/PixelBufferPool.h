#pragma once
// Picture buffers for the camera's stream, reused from picture to picture. At most `threshold`
// buffers are out at once; a buffer goes back to the pool when its last holder lets go of it.
// Buffers take the size of the picture they are asked for, so after the first pictures of a
// size nothing is allocated any more. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tessura::camera {

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    using Buffer = std::vector<std::uint8_t>;

    static std::shared_ptr<PixelBufferPool> make(int width, int height, std::size_t threshold);

    // A buffer of at least bytes, or nullptr when threshold buffers are out.
    std::shared_ptr<Buffer> acquire(std::size_t bytes);
    // Drops the buffers that are not out.
    void flush();

    int width() const { return _width; }
    int height() const { return _height; }
    std::size_t outstanding() const;

private:
    PixelBufferPool(int width, int height, std::size_t threshold) : _width(width), _height(height), _threshold(threshold) {}
    void giveBack(Buffer* buffer);

    int _width;
    int _height;
    std::size_t _threshold;
    mutable std::mutex _mutex;
    std::vector<std::unique_ptr<Buffer>> _free;
    std::size_t _out = 0;
};

}  // namespace tessura::camera
