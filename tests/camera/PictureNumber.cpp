/*
 * Turns a 16-bit number into black and white blocks in a picture and reads it back. Both
 * directions share one 32-bit word, the number in its high half and the check in its low half, and
 * one grid measured from the picture's height and centre. The reader visits the cells in the order
 * the drawer filled them, rebuilds the word and recomputes the check, so a change to the layout or
 * bit order has to be made on both sides.
 */
#include "tests/camera/PictureNumber.h"

#include <cstring>

namespace tessura::test {

namespace {
constexpr int kColumns = 8;
constexpr int kRows = 4;
constexpr int kBits = 16;
static_assert(kColumns * kRows == 2 * kBits);
// Blocks per picture height.
constexpr int kPerHeight = 12;

std::uint32_t codeOf(std::uint16_t number)
{
    return (std::uint32_t(number) << kBits) | pictureNumberCheck(number);
}
}  // namespace

std::uint16_t pictureNumberCheck(std::uint16_t number)
{
    std::uint16_t crc = 0xFFFF;
    // High byte first: each byte is XORed into the top of the register, then shifted out bit by
    // bit.
    for (int shift : {8, 0}) {
        crc ^= static_cast<std::uint16_t>(((number >> shift) & 0xFF) << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void drawPictureNumber(std::uint8_t* bgra, videolink::FrameSize size, std::uint16_t number)
{
    // Whole pixels: at 1280 x 720 a cell is 60, so the grid starts at x = 640 - 240 = 400 and y =
    // 360 - 120 = 240.
    const int cell = size.height / kPerHeight;
    const int left = size.width / 2 - kColumns / 2 * cell;
    const int top = size.height / 2 - kRows / 2 * cell;
    if (cell <= 0 || left < 0) return;
    const std::uint32_t code = codeOf(number);
    for (int bit = 0; bit < kColumns * kRows; ++bit) {
        const std::uint8_t value = (code >> (kColumns * kRows - 1 - bit)) & 1 ? 0xFF : 0x00;
        const std::uint8_t pixel[4] = {value, value, value, 0xFF};
        const int x0 = left + (bit % kColumns) * cell;
        const int y0 = top + (bit / kColumns) * cell;
        for (int y = y0; y < y0 + cell; ++y) {
            std::uint8_t* row = bgra + (static_cast<std::size_t>(y) * size.width + x0) * 4;
            for (int x = 0; x < cell; ++x) std::memcpy(row + x * 4, pixel, 4);
        }
    }
}

PictureNumberRead readPictureNumber(const std::uint8_t* bgrx, int width, int height)
{
    PictureNumberRead read;
    const double cell = double(height) / kPerHeight;
    // The middle half of each block: out of reach of the scaler's and the chroma's blur at its edges.
    const int reach = static_cast<int>(cell / 4);
    // Below 48 rows a quarter cell is less than one pixel; the result then stays Unclear.
    if (!bgrx || reach < 1 || width < kColumns * cell) return read;
    std::uint32_t code = 0;
    for (int bit = 0; bit < kColumns * kRows; ++bit) {
        // The cell's centre: at 1280 x 720 bit 0 gives 640 - 3.5 * 60 = 430 across and 270 down.
        const int cx = static_cast<int>(width / 2.0 + (bit % kColumns - kColumns / 2 + 0.5) * cell);
        const int cy = static_cast<int>(height / 2.0 + (bit / kColumns - kRows / 2 + 0.5) * cell);
        long sum = 0, count = 0;
        for (int y = cy - reach; y <= cy + reach; ++y)
            for (int x = cx - reach; x <= cx + reach; ++x, ++count) {
                const std::uint8_t* p = bgrx + (static_cast<std::size_t>(y) * width + x) * 4;
                sum += (p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8;  // the luma, by BT.601's weights
            }
        const long luma = sum / count;
        // Black and white come back within a few steps of 0 and 255; anything between is a picture
        // that is not one of ours, or two of them mixed.
        if (luma > 64 && luma < 192) return read;
        code = (code << 1) | (luma >= 192 ? 1u : 0u);
    }
    const auto number = static_cast<std::uint16_t>(code >> kBits);
    if ((code & 0xFFFF) != pictureNumberCheck(number)) {
        read.result = PictureNumberRead::Result::CheckFailed;
        return read;
    }
    read.result = PictureNumberRead::Result::Read;
    read.number = number;
    return read;
}

}  // namespace tessura::test
