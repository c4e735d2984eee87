#pragma once
// The popover window of the status item's menus: a borderless panel that shows a view
// controller's view, can draw a border, and places itself so that a chosen point of its frame
// meets an anchor point.
//
// It follows its content's size and keeps its anchored edge (the top, unless it opened upwards)
// when the content grows or shrinks. It closes itself, when asked to, as it loses the keyboard
// focus (resigns key) or as the application becomes inactive. Escape closes it, as it closes a
// menu on the desktop; a popover shown in another window (a submenu) then hands the keyboard back
// to that window, so a second Escape closes that one too. Closing only hides it; the popover
// lives on and can be shown again.
//
// A popover shown in another window is a menu of that window and takes no typing of its own: a
// key press that nothing in it takes goes on to that window's focus, where it would have gone had
// the popover not taken the keyboard. A digit typed while the three-dots submenu is open lands in
// the code entry of the popover it hangs from, and the submenu stays open until Escape or a click
// elsewhere.
//
// Main thread only.

#include "ui/windows/PopoverPlacement.h"
#include "ui/windows/Window.h"

namespace tessura::ui {

class Popover : public Window {
    Q_OBJECT
public:
    explicit Popover(ViewController* contentViewController = nullptr, QWidget* parent = nullptr);

    // The popover is its own window.
    Window* window() { return this; }

    void setBorderWidth(double width);
    double borderWidth() const { return _borderWidth; }
    void setBorderColor(const QColor& color);
    QColor borderColor() const { return _borderColor; }
    void setViewMargin(double margin);
    double viewMargin() const { return _viewMargin; }
    void setCornerRadius(double radius);
    double cornerRadius() const { return _cornerRadius; }
    void setDistance(double distance) { _distance = distance; }
    double distance() const { return _distance; }
    // The arrow only moves the placement point; the client's popovers draw none (height 0).
    void setDrawsArrow(bool draws) { _drawsArrow = draws; }
    bool drawsArrow() const { return _drawsArrow; }
    void setArrowHeight(double height) { _arrowHeight = height; }
    double arrowHeight() const { return _arrowHeight; }
    // Popovers appear and go at once; the setting is kept for callers that state it.
    void setAnimates(bool animates) { _animates = animates; }
    bool animates() const { return _animates; }
    // A popover is moved by its content (the header drags it), never by its background.
    void setMovable(bool movable) { _movable = movable; }
    bool isMovable() const { return _movable; }
    void setClosesWhenApplicationBecomesInactive(bool closes) { _closesWhenInactive = closes; }
    bool closesWhenApplicationBecomesInactive() const { return _closesWhenInactive; }
    void setClosesWhenResignsKey(bool closes) { _closesWhenResignsKey = closes; }
    bool closesWhenResignsKey() const { return _closesWhenResignsKey; }
    void setPlacement(PopoverPlacement placement) { _placement = placement; }
    PopoverPlacement placement() const { return _placement; }
    // The edge that stays put when the content changes size: Qt::TopEdge or Qt::BottomEdge.
    void setAnchoredEdge(Qt::Edge edge) { _anchoredEdge = edge; }
    Qt::Edge anchoredEdge() const { return _anchoredEdge; }

    bool isShown() const { return isVisible(); }

    // When hidden: places the popover so that its placement point meets the point (in the parent
    // window's coordinates), shows it above the parent and makes it key.
    void showInWindow(Window* parent, const QPoint& point);
    // When hidden: places it so that its placement point meets a point of the screen, shows it
    // and makes it key.
    void showAtScreenPoint(const QPoint& point);
    // Keeps the next showing above a window of the client, which it is no menu of (null: none):
    // the window manager keeps a window's transients above it, and lets them take the focus from
    // it. Closing the popover lets go of the window.
    void hangFrom(Window* window);

    // Sizes the window to its content now, keeping the anchored edge.
    void fitToContent();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void didResignKey() override;

private:
    void updateMargins();
    void present(const QPoint& screenPoint);
    void dismiss();

    double _borderWidth = 0.0;
    QColor _borderColor = Qt::black;
    double _viewMargin = 0.0;
    double _cornerRadius = 0.0;
    double _distance = 0.0;
    bool _drawsArrow = false;
    double _arrowHeight = 0.0;
    bool _animates = false;
    bool _movable = false;
    bool _closesWhenInactive = false;
    bool _closesWhenResignsKey = false;
    PopoverPlacement _placement = PopoverPlacement::BelowLeft;
    Qt::Edge _anchoredEdge = Qt::TopEdge;
    QPointer<Window> _shownIn;
};

}  // namespace tessura::ui
