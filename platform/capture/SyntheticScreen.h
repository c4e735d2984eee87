#pragma once
// The picture of the synthetic capture backing, for tests and benchmarks that have no desktop:
//
// - background: solid RGB (64, 96, 160);
// - a white bar, 32 pixels wide, in the upper half below the counter row, moving 16 pixels to the
//   right per frame, so every frame differs from the one before;
// - the frame counter: the frame's sequence number in 20 blocks of 16 x 16 pixels along the top-left
//   edge (block i at x = 16 i, y = 0), most significant bit first, white (Y 235) for 1 and black
//   (Y 16) for 0. A receiver reads the block centres to tell which capture it decoded;
// - with the cursor captured, a 12 x 12 white square at the synthetic pointer.
//
// Everything is drawn in the frame's own pixels, so the sizes hold at any capture scale.

#include <cstdint>
#include <optional>

namespace tessura::capture::synthetic {

inline constexpr int kBackgroundRed = 64;
inline constexpr int kBackgroundGreen = 96;
inline constexpr int kBackgroundBlue = 160;
inline constexpr int kCounterBits = 20;
inline constexpr int kCounterBlock = 16;
inline constexpr int kBarWidth = 32;
inline constexpr int kBarStep = 16;
inline constexpr int kCursorSize = 12;

// Draws the picture of one frame into a UYVY image.
void drawFrame(std::uint8_t* uyvy, int width, int height, int bytesPerRow, std::uint64_t sequence,
               bool drawCursor, int cursorX, int cursorY);

// While held, synthetic sessions take no pictures: a stalled capture, as when the desktop stops
// delivering frames.
void holdFrames(bool held);
bool framesHeld();

// When the frame with this counter was taken (CLOCK_MONOTONIC ns), for the frames of the last few
// minutes; nothing for older or unknown ones. Lets a receiver that reads the counter tell how long
// the frame took to reach it.
std::optional<std::int64_t> captureTimeOf(std::uint64_t sequence);
// Notes when the frame with this counter was taken (the synthetic screen and cameras do).
void recordCaptureTime(std::uint64_t sequence, std::int64_t time);

// Reads the counter back from a UYVY image (the inverse of drawFrame's counter, for our own tests).
std::uint32_t readCounter(const std::uint8_t* uyvy, int bytesPerRow, int originX = 0, int originY = 0);

}  // namespace tessura::capture::synthetic
