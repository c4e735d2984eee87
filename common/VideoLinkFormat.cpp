/*
 * Turns picture lengths into size indexes and back, and stamps or recognises the marker at the
 * head of a picture. Writing looks the byte length up in kSizeTable; reading goes through a
 * separate switch in sizeForIndex, so a new size has to be added to both. No state is kept between
 * calls.
 */
#include "common/VideoLinkFormat.h"

#include <cstring>

namespace tessura::videolink {

const SizeEntry* entryForLength(std::size_t bytes)
{
    // The four lengths all differ, so length alone identifies an entry: 640 x 360 x 4 = 921600
    // bytes gives index 0.
    for (const SizeEntry& entry : kSizeTable) {
        if (entry.size.bytes() == bytes)
            return &entry;
    }
    return nullptr;
}

std::uint8_t indexForLength(std::size_t bytes)
{
    const SizeEntry* entry = entryForLength(bytes);
    return entry ? entry->index : kFallbackIndex;
}

std::optional<SizeType> sizeTypeForLength(std::size_t bytes)
{
    if (const SizeEntry* entry = entryForLength(bytes))
        return entry->sizeType;
    return std::nullopt;
}

FrameSize sizeForIndex(std::uint8_t index)
{
    switch (static_cast<std::int8_t>(index)) {
    case 0: return {640, 360};
    case 1: return {1280, 720};
    case 2: return {960, 540};
    case 3: return {1280, 720};
    case 4: return {1920, 1080};
    default: return kFallbackSize;
    }
}

bool isTableSize(int width, int height)
{
    for (const SizeEntry& entry : kSizeTable) {
        if (entry.size.width == width && entry.size.height == height)
            return true;
    }
    return false;
}

FrameSize linkSizeFor(int width, int height)
{
    return isTableSize(width, height) ? FrameSize{width, height} : kFallbackSize;
}

std::optional<std::uint8_t> writeMarker(std::uint8_t* picture, std::size_t bytes)
{
    if (!picture || bytes < kHeaderSize)
        return std::nullopt;
    const std::uint8_t index = indexForLength(bytes);
    std::memcpy(picture, kMarker, sizeof kMarker);
    picture[4] = index;
    return index;
}

std::optional<FrameSize> parseMarker(const std::uint8_t* data, std::size_t bytes)
{
    // The length test comes first, so neither memcmp nor the read of data[4] goes past the end of
    // a short buffer.
    if (!data || bytes < kHeaderSize || std::memcmp(data, kMarker, sizeof kMarker) != 0)
        return std::nullopt;
    return sizeForIndex(data[4]);
}

std::string socketName(std::uint32_t number)
{
    return "video." + std::to_string(number);
}

}  // namespace tessura::videolink
