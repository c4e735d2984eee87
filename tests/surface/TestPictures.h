#pragma once
// Pictures for the surface tests: four coloured quadrants (the hub's picture) laid out in any of the
// formats a surface takes, with padded rows, and the checks of a converted or painted picture.

#include "platform/surface/VideoFrame.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessura::test {

using surface::VideoFrame;

// Top left, top right, bottom left, bottom right.
inline const QRgb kQuadrants[4] = {qRgb(200, 40, 40), qRgb(40, 180, 60), qRgb(40, 60, 200), qRgb(220, 220, 220)};

const char* formatName(VideoFrame::Format format);
std::string matrixName(VideoFrame::Matrix matrix, bool fullRange);

// A picture of its own memory: `frame` points into `bytes`, one plane after the other, each row
// followed by `padding` bytes of 0xee (so that a wrong stride shows).
struct Picture {
    VideoFrame frame;
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    std::vector<std::size_t> offsets;  // of the planes in `bytes`
};

// The quadrants at width x height. YUV pictures are encoded by the textbook formulas of the given
// matrix and range (chroma of a 2 x 2 block from its top-left pixel); alpha is 255.
Picture quadrantPicture(VideoFrame::Format format, int width, int height, int padding = 0,
                        VideoFrame::Matrix matrix = VideoFrame::Matrix::Bt709, bool fullRange = false,
                        const QRgb (&colours)[4] = kQuadrants);

// Whether `picture` shows the quadrants inside `where` (each checked at its middle, within
// `tolerance` per component).
::testing::AssertionResult showsQuadrants(const QImage& picture, const QRect& where, int tolerance = 10,
                                          const QRgb (&colours)[4] = kQuadrants);

// Whether each corner pixel of `picture` has its quadrant's colour.
::testing::AssertionResult showsCorners(const QImage& picture, int tolerance = 10,
                                        const QRgb (&colours)[4] = kQuadrants);

}  // namespace tessura::test
