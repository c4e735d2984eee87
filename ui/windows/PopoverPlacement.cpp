/*
 * Turns a placement, an anchor and a size into the top-left point of a popover frame. A submenu
 * takes two steps: chooseSubmenuPlacement picks the side from the free screen space, and
 * submenuOrigin later turns that stored side into a position. Both take the anchor from
 * submenuAnchor, so choosing and moving agree on the corner or the 30 pixel drop. The popover of
 * the status item has its own rule and does not use placements.
 */
#include "ui/windows/PopoverPlacement.h"

#include <algorithm>
#include <cmath>

namespace tessura::ui {

namespace {

constexpr int kSubmenuDrop = 30;

int px(double v) { return static_cast<int>(std::lround(v)); }

QPoint submenuAnchor(PopoverPlacement placement, const QSize& mainSize)
{
    switch (placement) {
    case PopoverPlacement::RightRising:
    case PopoverPlacement::BelowLeft:
        return QPoint(mainSize.width(), kSubmenuDrop);
    default:
        return QPoint(mainSize.width(), 0);
    }
}

}  // namespace

QPoint popoverOrigin(PopoverPlacement placement, QPoint anchor, QSize size, const PopoverGeometry& geometry)
{
    // Rounded once, after the sum: border 1 and arrow height 15 give 9.5, hence 10.
    const int near = px(2.0 * geometry.borderWidth + geometry.arrowHeight / 2.0);
    const int gap = px(geometry.distance);
    const int w = size.width(), h = size.height();
    switch (placement) {
    case PopoverPlacement::RightHanging: return QPoint(anchor.x() + gap, anchor.y() - near);
    case PopoverPlacement::RightRising: return QPoint(anchor.x() + gap, anchor.y() - h + near);
    case PopoverPlacement::AboveLeft: return QPoint(anchor.x() - w + near, anchor.y() - h - gap);
    case PopoverPlacement::BelowLeft: return QPoint(anchor.x() - w + near, anchor.y() + gap);
    case PopoverPlacement::Other: break;
    }
    return anchor;
}

SubmenuPlacement chooseSubmenuPlacement(const QRect& mainFrame, const QSize& submenuSize, const QRect& screen)
{
    const int x = mainFrame.x() - screen.x();
    const int w = mainFrame.width();
    const int spaceBelowTop = screen.y() + screen.height() - mainFrame.y();
    const int sw = submenuSize.width(), sh = submenuSize.height();
    const bool noRoomRight = x + w > screen.width() - sw;

    PopoverPlacement placement = PopoverPlacement::RightHanging;
    // The order of these tests matters, as a later match replaces an earlier one. With 300 pixels
    // below the main frame's top and no room to the right, a submenu 280 high first gets
    // BelowLeft, then AboveLeft, because the drop leaves only 270.
    if (sh > spaceBelowTop) placement = PopoverPlacement::RightRising;
    if (noRoomRight) placement = PopoverPlacement::BelowLeft;
    if (sh > spaceBelowTop - kSubmenuDrop && noRoomRight) placement = PopoverPlacement::AboveLeft;
    return SubmenuPlacement{placement, submenuAnchor(placement, mainFrame.size())};
}

QPoint submenuOrigin(PopoverPlacement placement, const QRect& mainFrame, const QSize& submenuSize)
{
    if (placement == PopoverPlacement::Other)
        return QPoint(mainFrame.x(), mainFrame.y() + mainFrame.height() - submenuSize.height());
    return popoverOrigin(placement, mainFrame.topLeft() + submenuAnchor(placement, mainFrame.size()), submenuSize);
}

StatusPopoverPlacement statusPopoverPlacement(const QRect& itemFrame, const QSize& popoverSize, const QRect& screen)
{
    const int screenRight = screen.x() + screen.width();
    const int screenBottom = screen.y() + screen.height();
    // The outer max wins, so a popover wider than the screen keeps its left edge visible.
    int x = std::max(screen.x(), std::min(itemFrame.x(), screenRight - popoverSize.width()));
    int below = itemFrame.y() + itemFrame.height();
    int above = itemFrame.y() - popoverSize.height();
    // Goes above only if it fits there whole; otherwise it stays below, even past the screen's
    // bottom.
    if (below + popoverSize.height() > screenBottom && above >= screen.y()) return {QPoint(x, above), true};
    return {QPoint(x, below), false};
}

}  // namespace tessura::ui
