#pragma once
// The sizes and places of the client's video windows, as pure arithmetic in the desktop's
// coordinates (y grows downwards, an origin is a top-left corner).

#include "core/AppUi.h"

#include <array>
#include <optional>

namespace tessura {

struct PictureArea {
    double width = 0, height = 0;                // rounded
    double rawWidth = 0, rawHeight = 0;          // before rounding
    bool operator==(const PictureArea&) const = default;
};

// The presenter window re-shaped to a received picture of pictureWidth x pictureHeight: one side
// of the current content (contentWidth x contentHeight, the whole window with its title bar of
// titleBar) is kept and the window turns when the picture's orientation differs. Sizes are
// rounded just below .5 (x - 0.001). Absent when the picture or the content has no size; a content
// no taller than its title bar takes the smallest picture side instead of a negative one.
std::optional<PictureArea> screenInPictureArea(double pictureWidth, double pictureHeight, double contentWidth,
                                               double contentHeight, double titleBar);

// The presenter window's content size on leaving full screen: 640 wide for a landscape picture,
// 360 wide for a portrait or square one, plus the title bar; without a picture size yet, the
// landscape size the window opens with (it would otherwise keep the full screen's).
std::array<double, 2> exitFullScreenContentSize(double pictureWidth, double pictureHeight, double titleBar);

// The smallest picture side the presenter window keeps.
inline constexpr double kMinimumPictureSide = 360.0;
// The title bar of the client's windows.
inline constexpr double kTitleBarHeight = 22.0;

// Docking: the docked panel opens so that its preview (at previewPoint inside the panel) lands on
// the undocked preview's picture, under the undocked window's title bar; it stays at least 60
// from the left of the screen space and its bottom at least 20 above the screen space's bottom.
// panelHeight 0 (unknown) keeps only its top inside that limit.
std::array<double, 2> dockedOrigin(const UiRect& undockedFrame, const std::array<double, 2>& previewPoint,
                                   double panelHeight, const UiRect& screen);

// Undocking: the undocked preview opens where the docked panel showed the preview (the inverse of
// dockedOrigin).
std::array<double, 2> undockedOrigin(const UiRect& dockedFrame, const std::array<double, 2>& previewPoint);

}  // namespace tessura
