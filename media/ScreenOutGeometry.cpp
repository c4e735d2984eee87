/*
 * Works out screen out's picture size, crop, border and overlay positions from plain numbers,
 * keeping nothing between calls. computeScreenDimensions comes first, as computeFrameSetup fits a
 * captured frame to its result; the margins found there then shift the label and pointer
 * positions. Pixel sizes are rounded through roundHalfAway, while the two rates use std::rint, so
 * the two groups can differ on an exact half.
 */
#include "media/ScreenOutGeometry.h"

#include <cmath>

namespace tessura::media {

namespace {

int roundHalfAway(double value)
{
    return static_cast<int>(std::lround(value));
}

int raiseToMultipleOf16(int value)
{
    int rest = value % 16;
    return rest == 0 ? value : value + (16 - rest);
}

}  // namespace

PixelSize screenOutTargetSize(SizeType sizeType)
{
    switch (sizeType) {
    case 0: return {3840, 2160};
    case 1: return {1920, 1080};
    case 2: return {1280, 720};
    case 3: return {1120, 630};
    case 4: return {960, 540};
    case 5: return {854, 480};
    case 6: return {640, 480};
    case 7: return {640, 360};
    case 8: return {352, 288};
    case 9: return {320, 240};
    case 10: return {320, 180};
    default: return {640, 360};
    }
}

ScreenDimensions computeScreenDimensions(double dw, double dh, double b, SizeType sizeType)
{
    ScreenDimensions out;
    PixelSize wanted = screenOutTargetSize(sizeType);
    double w = wanted.width;
    double h = wanted.height;
    if (dw <= 0 || dh <= 0 || b <= 0) {
        // No display to measure: send the wanted size unscaled.
        out.requested = wanted;
        out.width = raiseToMultipleOf16(wanted.width);
        out.height = raiseToMultipleOf16(wanted.height);
        return out;
    }
    // Never enlarge beyond what the display has.
    if (w > b * dw && h > b * dh) {
        w = dw;
        h = dh;
    }
    out.requested = {roundHalfAway(w), roundHalfAway(h)};

    // The tighter axis sets the scale, so the whole display fits. For 1440x900 points at b = 2 and
    // size code 1, dw / dh = 1.6 is below 1.78, so s = 1080 / 900 = 1.2 and captureScale = 1080 /
    // 1800 = 0.6; the picture becomes 1728x1088, as 1080 is raised to a multiple of 16.
    double s;
    if (dw / dh > w / h) {
        s = w / dw;
        out.captureScale = w / (b * dw);
    } else {
        s = h / dh;
        out.captureScale = h / (b * dh);
    }
    out.width = raiseToMultipleOf16(roundHalfAway(s * dw));
    out.height = raiseToMultipleOf16(roundHalfAway(s * dh));
    out.scaleX = out.width / dw;
    out.scaleY = out.height / dh;
    return out;
}

Margins centringMargins(int targetWidth, int targetHeight, int frameWidth, int frameHeight)
{
    Margins m;
    int dx = targetWidth - frameWidth;
    int dy = targetHeight - frameHeight;
    m.left = roundHalfAway(dx * 0.5);
    m.right = dx - m.left;
    m.top = roundHalfAway(dy * 0.5);
    m.bottom = dy - m.top;
    return m;
}

FrameSetup computeFrameSetup(const ScreenDimensions& dims, int fw, int fh, int bytesPerRow, int extendedLeft,
                             int extendedRight)
{
    FrameSetup out;
    int rowPixels = bytesPerRow / 2;
    out.capsWidth = rowPixels;
    out.capsHeight = fh;
    out.cropLeft = extendedLeft;
    // With 3584 bytes a row holds 1792 pixels, so fw = 1728 leaves 64 alignment columns to crop,
    // plus extendedRight.
    out.cropRight = rowPixels - fw + extendedRight;
    out.margins = centringMargins(dims.width, dims.height, fw, fh);
    // From the display-to-target scale of the dimensions, so repeated size changes never compound.
    out.scaleX = dims.width > 0 ? dims.scaleX * fw / dims.width : dims.scaleX;
    // A target height of 1088 with scaleY = 1088 / 900 and fh = 1080 gives 1.2, the scale without
    // the border.
    out.scaleY = dims.height > 0 ? dims.scaleY * fh / dims.height : dims.scaleY;
    return out;
}

int labelFontPixels(int height)
{
    return roundHalfAway(height * 0.025);
}

int labelBarHeight(int height)
{
    return roundHalfAway(height * 0.05);
}

int labelTextLimit(int width, int height)
{
    return roundHalfAway(width / 3.0 - 4.0 * labelFontPixels(height));
}

LabelLayout computeLabelLayout(int W, int H, int tw, const Margins& margins)
{
    LabelLayout l;
    int px = labelFontPixels(H);
    int bar = labelBarHeight(H);
    int third = roundHalfAway(W / 3.0);
    // Logo and text are centred as one group, with the text starting two font sizes after the
    // logo's left edge. For W = 1728, tw = 300 and px = 27 the group starts at 687 and deltax is
    // 741.
    int textAndLogoStart = roundHalfAway((W - tw - 2 * px) * 0.5);
    l.fontPixels = px;
    l.ypad = roundHalfAway((bar - px) * 0.5);
    l.deltax = textAndLogoStart + 2 * px;
    l.barWidth = third;
    l.barHeight = bar;
    l.barX = margins.left + third;
    l.barY = H - (margins.bottom + bar);
    l.logoX = textAndLogoStart + margins.left;
    // Three quarters of the bar up from the bottom centres a logo about half the bar high.
    l.logoY = H - (roundHalfAway(bar * 0.75) + margins.bottom);
    l.logoSize = px;
    l.pauseX = W / 2 - 69;
    l.pauseY = H / 2 - 69;
    return l;
}

OverlayPosition pointerOverlayPosition(double x, double y, double scaleX, double scaleY, const Margins& margins)
{
    return {roundHalfAway(x * scaleX) + margins.left, roundHalfAway(y * scaleY) + margins.top};
}

double rateMultiplier(bool forceHighFramerate)
{
    return forceHighFramerate ? 1.66 : 1.0;
}

int captureFramesPerSecond(int framerate, double multiplier)
{
    return static_cast<int>(std::rint(framerate * multiplier));
}

int keyframeInterval(int framerate, double multiplier)
{
    // Rounded only once: 30 at 1.66 gives rint(199.2) = 199, not four times the capture rate of
    // 50.
    return static_cast<int>(std::rint(multiplier * framerate * 4));
}

}  // namespace tessura::media
