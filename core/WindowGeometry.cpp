#include "core/WindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace tessura {

namespace {
// Halves round down: a picture of 679.5 points gets 679.
double r(double x)
{
    return std::round(x - 0.001);
}
}  // namespace

std::optional<PictureArea> screenInPictureArea(double W, double H, double cw, double ch, double t)
{
    // Sizes that are not positive (no picture yet, a window not laid out) change nothing: they
    // would divide by zero or turn the window inside out.
    if (!(W > 0) || !(H > 0) || !(cw > 0) || !(ch > 0)) return std::nullopt;
    const double below = ch - t > 0 ? ch - t : kMinimumPictureSide;
    PictureArea a;
    if (H < W) {
        // Landscape picture: the height follows the window's short side.
        const double side = cw < ch ? cw : below;
        a.rawWidth = side * W / H;
        a.rawHeight = side;
    } else {
        const double side = cw > ch ? below : cw;
        a.rawWidth = side;
        a.rawHeight = side * H / W;
    }
    a.width = r(a.rawWidth);
    a.height = r(a.rawHeight);
    return a;
}

std::array<double, 2> exitFullScreenContentSize(double W, double H, double t)
{
    if (!(W > 0) || !(H > 0) || W > H) return {640.0, t + 360.0};
    return {360.0, t + 640.0};
}

std::array<double, 2> dockedOrigin(const UiRect& u, const std::array<double, 2>& p, double panelHeight, const UiRect& screen)
{
    const double x = std::max(screen.x + 60.0, u.x - p[0]);
    const double lowest = screen.y + screen.height - 20.0 - std::max(0.0, panelHeight);
    const double y = std::min(lowest, u.y + kTitleBarHeight - p[1]);
    return {x, y};
}

std::array<double, 2> undockedOrigin(const UiRect& d, const std::array<double, 2>& p)
{
    return {d.x + p[0], d.y + p[1] - kTitleBarHeight};
}

}  // namespace tessura
