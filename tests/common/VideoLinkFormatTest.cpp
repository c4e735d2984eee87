/*
 * Pins down the picture format of the video link: a five-byte marker, four fixed bytes and a size
 * index, written over the start of each picture. The writer picks the index from the byte length
 * alone, and the reader turns the index back into a frame size. The first test runs both sides
 * against each other, and the others check the reader's table, short or wrong markers, and the
 * socket name.
 */
#include "common/VideoLinkFormat.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tessura;
using namespace tessura::videolink;

TEST(VideoLinkFormat, WriterMarksEachPictureByItsLengthAndReaderAgrees)
{
    struct Case {
        int width, height;
        std::uint8_t index;
        std::optional<SizeType> sizeType;
        FrameSize readAs;
    };
    const std::vector<Case> cases = {
        {640, 360, 0, SizeType360p, {640, 360}},
        {960, 540, 2, SizeType540p, {960, 540}},
        {1280, 720, 3, SizeType720p, {1280, 720}},
        {1920, 1080, 4, SizeType1080p, {1920, 1080}},
        // Off the table: announced as 1280 x 720, no size code.
        {1024, 768, 3, std::nullopt, {1280, 720}},
        // Portrait 720p has the length of 1280 x 720: the marker goes by length alone, which is
        // why the link scales every size off the table before it is marked.
        {720, 1280, 3, SizeType720p, {1280, 720}},
        {2, 2, 3, std::nullopt, {1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // The 0x55 filling makes any byte the writer touches stand out, which the check of
        // picture[5] relies on.
        std::vector<std::uint8_t> picture(FrameSize{c.width, c.height}.bytes(), 0x55);
        auto index = writeMarker(picture.data(), picture.size());
        // Asks whether an index was given, not whether it is nonzero: 640 x 360 has index 0.
        ASSERT_TRUE(index);
        EXPECT_EQ(*index, c.index);
        // Index 3 alone does not tell a real 720p picture from one off the table; the missing size
        // type does. 1024 x 768 gets index 3 but no type.
        EXPECT_EQ(sizeTypeForLength(picture.size()), c.sizeType);
        EXPECT_EQ((std::vector<std::uint8_t>(picture.begin(), picture.begin() + 5)),
                  (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, c.index}));
        EXPECT_EQ(picture[5], 0x55) << "only the first five bytes are overwritten";
        auto parsed = parseMarker(picture.data(), picture.size());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.readAs);
        // What the writer sends after scaling is exactly what the reader expects.
        FrameSize sent = linkSizeFor(c.width, c.height);
        EXPECT_EQ(sent, c.readAs);
        // A picture at link size fills a whole number of reads, so no read spans two pictures.
        EXPECT_EQ(sent.bytes() % kReadSize, 0u);
    }
}

// Read as signed, 0x84 is -124 and 255 is -1, so neither matches an entry. Whatever is not 0, 2 or
// 4 in these rows falls back to 1280 x 720.
TEST(VideoLinkFormat, ReaderTableTreatsByteFourAsSigned)
{
    struct Case {
        std::uint8_t index;
        FrameSize size;
    };
    for (const Case& c : std::vector<Case>{{0, {640, 360}},
                                           {1, {1280, 720}},
                                           {2, {960, 540}},
                                           {3, {1280, 720}},
                                           {4, {1920, 1080}},
                                           {5, {1280, 720}},
                                           {127, {1280, 720}},
                                           {128, {1280, 720}},
                                           {0x84, {1280, 720}},  // 4 with the sign bit is not 4
                                           {255, {1280, 720}}}) {
        SCOPED_TRACE(int(c.index));
        EXPECT_EQ(sizeForIndex(c.index), c.size);
    }
}

TEST(VideoLinkFormat, MarkerNeedsAllFiveBytesAndTheExactMagic)
{
    // The sixth byte, 9, lies behind the marker and must be ignored. With a length of 4 the magic
    // is complete but the index is missing, so there is no result.
    const std::uint8_t whole[] = {0xDE, 0xAD, 0xBE, 0xEF, 4, 9};
    EXPECT_EQ(parseMarker(whole, sizeof whole), (FrameSize{1920, 1080}));
    EXPECT_EQ(parseMarker(whole, 5), (FrameSize{1920, 1080}));
    EXPECT_FALSE(parseMarker(whole, 4));
    EXPECT_FALSE(parseMarker(nullptr, 0));
    const std::uint8_t wrong[] = {0xDE, 0xAD, 0xBE, 0xEE, 4};
    EXPECT_FALSE(parseMarker(wrong, sizeof wrong));

    std::uint8_t tiny[4] = {1, 2, 3, 4};
    EXPECT_FALSE(writeMarker(tiny, sizeof tiny));
    EXPECT_EQ(tiny[0], 1) << "a buffer shorter than the marker stays as it is";
}

TEST(VideoLinkFormat, SocketNameCarriesTheHandedOverNumber)
{
    EXPECT_EQ(socketName(0), "video.0");
    EXPECT_EQ(socketName(40000), "video.40000");
    // The largest 32-bit unsigned number; formatted as a signed int it would come out as -1.
    EXPECT_EQ(socketName(4294967295u), "video.4294967295");
}
