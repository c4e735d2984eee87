#pragma once
// Wire format of the video link between the client (writer) and the camera host (reader).
//
// The stream is raw BGRA pictures back to back, with no header, length or separator: each
// picture is width x height x 4 bytes, rows top to bottom without gaps. Before a picture is sent
// its first five bytes are overwritten with a marker: DE AD BE EF and a size index. The marker
// stays in the picture; the reader passes it on as image data. The reader finds a picture start
// only at the start of one of its reads of kReadSize bytes, so every picture length the writer
// sends is a whole multiple of kReadSize.

#include "common/StreamTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessura::videolink {

inline constexpr std::uint8_t kMarker[4] = {0xDE, 0xAD, 0xBE, 0xEF};
inline constexpr std::size_t kHeaderSize = 5;
inline constexpr std::size_t kBytesPerPixel = 4;
// What the reader asks for in one read; every length in the size table is a multiple of it.
inline constexpr std::size_t kReadSize = 3840;

struct FrameSize {
    int width = 0;
    int height = 0;
    constexpr std::size_t bytes() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kBytesPerPixel;
    }
    friend constexpr bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The writer's table: the pictures it announces by their own size.
struct SizeEntry {
    FrameSize size;
    std::uint8_t index;   // written into byte 4 of the marker
    SizeType sizeType;    // posted when the served size changes
};
inline constexpr SizeEntry kSizeTable[] = {
    {{640, 360}, 0, SizeType360p},
    {{960, 540}, 2, SizeType540p},
    {{1280, 720}, 3, SizeType720p},
    {{1920, 1080}, 4, SizeType1080p},
};

// The index written for any picture whose length is not in the table (read as 1280 x 720).
inline constexpr std::uint8_t kFallbackIndex = 3;
// The size the reader assumes for an unknown index, and the size the writer scales any other
// picture size to, so that what is announced is what is sent.
inline constexpr FrameSize kFallbackSize{1280, 720};

// The table entry for a picture length in bytes, if it is one of the four.
const SizeEntry* entryForLength(std::size_t bytes);

// The index the writer puts in byte 4 for a picture of that length.
std::uint8_t indexForLength(std::size_t bytes);

// The size code posted for a picture of that length; none for lengths outside the table.
std::optional<SizeType> sizeTypeForLength(std::size_t bytes);

// The size the reader assumes for byte 4 of a marker. The byte counts as signed: 128..255 and
// every value not in the table mean 1280 x 720 (index 1 also reads as 1280 x 720).
FrameSize sizeForIndex(std::uint8_t index);

// Whether width x height is sent as it is; any other size is scaled to kFallbackSize.
bool isTableSize(int width, int height);
FrameSize linkSizeFor(int width, int height);

// Overwrites the first five bytes of a picture with the marker for its length. Returns the index
// written, or nothing when the buffer is shorter than the marker (left untouched).
std::optional<std::uint8_t> writeMarker(std::uint8_t* picture, std::size_t bytes);

// The size announced by a marker at the start of data, or nothing when data does not begin with
// a whole marker.
std::optional<FrameSize> parseMarker(const std::uint8_t* data, std::size_t bytes);

// File name of the link's local socket for the number handed over to the camera host.
std::string socketName(std::uint32_t number);

}  // namespace tessura::videolink
