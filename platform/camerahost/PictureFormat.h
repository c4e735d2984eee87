#pragma once
// The pictures the desktop camera offers applications, and how the camera host makes one of them
// from the room's BGRA picture.
//
// Call programs ask a camera for what their own pipeline takes: the browsers' PipeWire capture
// takes I420, NV12, YUY2 or UYVY (never BGRx), V4L2 programs mostly YUY2, GStreamer anything. The
// host makes only the one format and size a consumer negotiated, straight from the picture the
// link delivered, with libyuv: a crop to the size's shape (the room's 16:9 picture loses its sides
// at 4:3), a scale when the size differs, and the conversion. The YUV formats come out with limited
// range and with the matrix that programs assume for the size when nobody tells them (BT.709 from
// 720 lines up, BT.601 below), which the camera also announces: GStreamer's PipeWire source drops
// the announcement, so only pictures written the way it assumes show their true colours there.
//
// Every layout is tight: planes one after the other, rows without padding (each size's width is a
// multiple of 16, so this is also the layout GStreamer and the browsers assume).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessura::camerahost {

enum class PictureFormat { I420, NV12, YUY2, UYVY, BGRx };

struct PictureSize {
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const PictureSize&, const PictureSize&) = default;
};

// In the order consumers are offered them: the first format and size a consumer accepts is the
// one it gets, so the formats the browsers take come first, and the full size before the smaller.
inline constexpr PictureFormat kOfferedFormats[] = {PictureFormat::I420, PictureFormat::NV12, PictureFormat::YUY2,
                                                    PictureFormat::UYVY, PictureFormat::BGRx};
// The room picture's 16:9 from 1280 x 720 down, and the 4:3 of 640 x 480 that call programs ask for
// by default.
inline constexpr PictureSize kOfferedSizes[] = {{1280, 720}, {1024, 576}, {960, 540}, {848, 480}, {640, 480}};
// Pictures a second; the first is the default.
inline constexpr int kOfferedRates[] = {30, 15};

const char* formatName(PictureFormat format);

// The YUV matrix of the pictures of a size (limited range either way).
enum class PictureMatrix { Bt601, Bt709 };
PictureMatrix pictureMatrix(PictureSize size);

std::optional<PictureFormat> formatFromName(const std::string& name);

struct PictureLayout {
    std::size_t bytes = 0;  // the whole picture
    int stride = 0;         // of the first plane
};
PictureLayout pictureLayout(PictureFormat format, PictureSize size);

// The part of a width x height picture that has the shape of `size`: the whole height of a wider
// picture with its sides cut evenly, or the whole width of a taller one with top and bottom cut.
struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend constexpr bool operator==(const CropRect&, const CropRect&) = default;
};
CropRect cropFor(int width, int height, PictureSize size);

// Makes pictures of one format and size from BGRA pictures of any size. Keeps a scratch picture
// between calls, so one converter serves one thread.
class PictureConverter {
public:
    // Writes the picture into out (at least pictureLayout().bytes). False for an empty or
    // impossible source picture or too small an output.
    bool convert(const std::uint8_t* bgra, int width, int height, PictureFormat format, PictureSize size,
                 std::uint8_t* out, std::size_t outBytes);

private:
    // From the scratch picture, which it changes.
    bool convertBt709(PictureFormat format, PictureSize size, std::uint8_t* out);

    std::vector<std::uint8_t> _scaled;
    // BT.709: a row of the constant for the alpha channel, the components' planes, the halved chroma.
    std::vector<std::uint8_t> _alpha, _planes, _halved;
};

}  // namespace tessura::camerahost
