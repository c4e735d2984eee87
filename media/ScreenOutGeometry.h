#pragma once
// The arithmetic of screen out, kept free of GStreamer and of any state so that tables test it:
// the target size of the sent picture, the capture scale, the centring border of a captured frame,
// the label, logo and pause-picture positions and the pointer overlay position.
//
// "round" below is rounding to the nearest integer with halves away from zero (std::lround);
// "rint" is the current rounding mode (halves to even), as the rates use it.

#include "common/StreamTypes.h"

#include <cstdint>

namespace tessura::media {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The wanted picture size of a size code, before alignment; unknown codes ask for 640x360.
PixelSize screenOutTargetSize(SizeType sizeType);

// The result of fitting a display into the wanted size.
struct ScreenDimensions {
    PixelSize requested;         // the size code's entry, or the display's own size when smaller
    int width = 0;               // W: a multiple of 16
    int height = 0;              // H: a multiple of 16
    double captureScale = 1.0;   // capture pixels per backing pixel
    double scaleX = 1.0;         // display points to picture pixels (refined at the first frame)
    double scaleY = 1.0;
};

// dw, dh: the display's size in points; backingScale: pixels per point.
ScreenDimensions computeScreenDimensions(double displayWidth, double displayHeight, double backingScale,
                                         SizeType sizeType);

// The border that centres a captured frame of fw x fh in W x H. Left and top are the halves of the
// differences rounded; right and bottom take the rest, so the boxed picture is exactly W x H even
// when a difference is odd. Negative values crop instead.
struct Margins {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    bool operator==(const Margins&) const = default;
};
Margins centringMargins(int targetWidth, int targetHeight, int frameWidth, int frameHeight);

// What the first frame after a build (or of a new size) sets up: the source's caps carry whole
// rows (alignment included, two bytes per pixel), the crop takes the alignment columns away again.
struct FrameSetup {
    int capsWidth = 0;
    int capsHeight = 0;
    int cropLeft = 0;
    int cropRight = 0;
    Margins margins;
    double scaleX = 1.0;  // the pointer scale of the captured picture itself
    double scaleY = 1.0;
};
FrameSetup computeFrameSetup(const ScreenDimensions& dims, int frameWidth, int frameHeight, int bytesPerRow,
                             int extendedLeft, int extendedRight);

// Sizes derived from H.
int labelFontPixels(int height);  // px = round(H x 0.025)
int labelBarHeight(int height);   // bar = round(H x 0.05)
// The widest label text, in pixels, that is drawn whole.
int labelTextLimit(int width, int height);

// Placement of the label text, its bar, the logo and the pause picture.
struct LabelLayout {
    int fontPixels = 0;
    int ypad = 0;
    int deltax = 0;
    int barWidth = 0;
    int barHeight = 0;
    int barX = 0;
    int barY = 0;
    int logoX = 0;
    int logoY = 0;
    int logoSize = 0;
    int pauseX = 0;
    int pauseY = 0;
};
LabelLayout computeLabelLayout(int width, int height, int textWidth, const Margins& margins);

// Where the pointer overlay goes for a pointer at (x, y) display points from the display's top-left
// corner, with the pointer scale and the centring border.
struct OverlayPosition {
    int x = 0;
    int y = 0;
    bool operator==(const OverlayPosition&) const = default;
};
OverlayPosition pointerOverlayPosition(double x, double y, double scaleX, double scaleY, const Margins& margins);

// Capture and key-frame rates.
double rateMultiplier(bool forceHighFramerate);         // 1.66 or 1.0
int captureFramesPerSecond(int framerate, double multiplier);  // rint(frame rate x multiplier)
int keyframeInterval(int framerate, double multiplier);        // rint(multiplier x frame rate x 4)

}  // namespace tessura::media
