#pragma once
// The conversion the X11 backing used before it went through libyuv: a plain loop over the
// pixels, BT.709 limited range, an area average when shrinking. Kept only as the yardstick for the
// pixel table of the capture tests and for the conversion benchmark.

#include "platform/capture/PixelConvert.h"

namespace tessura::capture::reference {

void bgrxToUyvy(const ImageView& src, std::uint8_t* dst, int dstWidth, int dstHeight, int dstStride);

}  // namespace tessura::capture::reference
