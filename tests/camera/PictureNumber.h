#pragma once
// A picture's number that survives the camera: drawn into a link picture as large black and white
// blocks, read back from what a consumer got.
//
// A colour channel does not carry a number through the camera: the YUV formats keep the luma at
// full size but carry blue and red at half or quarter size and a few steps off, so a counter in
// blue read back one step wrong often enough to make the timings nonsense. Black and white differ
// only in luma, by the whole range, so every format, matrix and scale keeps them apart.
//
// The code: 32 square blocks in 4 rows of 8, each a twelfth of the picture's height on a side,
// centred in the picture. Row by row, from the top left, the most significant bit first: the
// number (16 bits), then its CRC-16 (CCITT, 0x1021, start 0xFFFF). White is 1. The camera keeps the
// whole height of the link's picture and cuts its sides evenly (16:9 to 4:3 at the narrowest), so
// the blocks land at the same place relative to the height and the centre in every size it makes.
// The CRC of a 16-bit number differs for every number, so a picture whose blocks come partly from
// one picture and partly from another never reads as a number, nor does one blurred or mixed.

#include "common/VideoLinkFormat.h"

#include <cstdint>
#include <optional>

namespace tessura::test {

std::uint16_t pictureNumberCheck(std::uint16_t number);

// Draws the number's blocks into a BGRA picture of that size (alpha 255 in the blocks).
void drawPictureNumber(std::uint8_t* bgra, videolink::FrameSize size, std::uint16_t number);

struct PictureNumberRead {
    enum class Result {
        Read,         // every block clear and the check agrees
        Unclear,      // a block neither black nor white
        CheckFailed,  // every block clear, but the check does not belong to the number
    };
    Result result = Result::Unclear;
    std::uint16_t number = 0;  // Read only
};

// Reads the number from a BGRx (or BGRA) picture without row gaps, as a consumer got it.
PictureNumberRead readPictureNumber(const std::uint8_t* bgrx, int width, int height);

}  // namespace tessura::test
