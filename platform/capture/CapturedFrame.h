#pragma once
// One captured picture in 8-bit 4:2:2 UYVY, rows of bytesPerRow bytes (alignment included). The
// memory belongs to the capture's frame pool and goes back to it when the last holder lets go, so
// consumers wrap it instead of copying it.

#include <cstddef>
#include <cstdint>

namespace tessura::capture {

struct CapturedFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;         // bytesPerRow x height
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    int extendedLeft = 0;         // padding columns left and right of the picture, besides the
    int extendedRight = 0;        // row alignment
    std::uint64_t sequence = 0;   // counts the session's frames from 0
    std::int64_t captureTimeNs = 0;  // CLOCK_MONOTONIC when the picture was taken
};

}  // namespace tessura::capture
