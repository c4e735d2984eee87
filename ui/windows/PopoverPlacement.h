#pragma once
// Where the client's popovers go. Pure geometry in Qt's global coordinates (y grows downwards,
// a frame's origin is its top-left corner, a frame's right edge is x + width).
//
// A placement names the point of the popover's frame that meets its anchor:
//   right-hanging  the left edge, near the top        (hangs down to the right of the anchor)
//   right-rising   the left edge, near the bottom     (rises to the right of the anchor)
//   above-left     the bottom edge, near the right end
//   below-left     the top edge, near the right end
// "Near" is 2 x border width + half the arrow height from that corner; the popover then stands
// `distance` away from the anchor, outwards from that edge.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tessura::ui {

enum class PopoverPlacement { RightHanging, RightRising, AboveLeft, BelowLeft, Other };

struct PopoverGeometry {
    double borderWidth = 0.0;
    double arrowHeight = 0.0;
    double distance = 0.0;
};

// The origin that puts the placement's point of a frame of this size on the anchor. "Other"
// puts the frame's top-left corner there.
QPoint popoverOrigin(PopoverPlacement placement, QPoint anchor, QSize size, const PopoverGeometry& geometry = {});

// The submenu beside the main popover: where it opens, and the anchor in the main popover's own
// coordinates. It hangs down from the main popover's top-right corner; it rises from 30 pixels
// below that corner when it would reach below the screen; it opens to the left, 30 pixels below
// the top, overlapping the main popover, when there is no room to the right; and above the main
// popover when there is neither.
struct SubmenuPlacement {
    PopoverPlacement placement;
    QPoint anchor;
};
SubmenuPlacement chooseSubmenuPlacement(const QRect& mainFrame, const QSize& submenuSize, const QRect& screen);

// Where an open submenu goes after its content changed, by the placement it was opened with.
// "Other" puts its bottom-left corner on the main popover's.
QPoint submenuOrigin(PopoverPlacement placement, const QRect& mainFrame, const QSize& submenuSize);

// The main popover under the status item: its top-left corner on the item's bottom-left corner,
// moved left as far as needed to stay on the screen. A status item at the bottom of the screen
// (a panel there) gets the popover above it instead; it then keeps its bottom edge when it grows.
struct StatusPopoverPlacement {
    QPoint origin;
    bool opensUpward = false;
};
StatusPopoverPlacement statusPopoverPlacement(const QRect& itemFrame, const QSize& popoverSize, const QRect& screen);

}  // namespace tessura::ui
