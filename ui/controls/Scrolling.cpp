/*
 * Gives a scroll bar zero thickness through its size hint, and turns a widget's enter and leave
 * events into signals, sent after the base class has handled them.
 */
#include "ui/controls/Scrolling.h"

namespace tessura::ui {

ZeroWidthScroller::ZeroWidthScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

QSize ZeroWidthScroller::sizeHint() const
{
    // The scroll area gives a bar the thickness of its size hint.
    const QSize ordinary = QScrollBar::sizeHint();
    // Only the thickness is dropped: a vertical hint of 15 by 60 becomes 0 by 60.
    return orientation() == Qt::Vertical ? QSize(0, ordinary.height()) : QSize(ordinary.width(), 0);
}

MouseTrackedView::MouseTrackedView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void MouseTrackedView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    emit mouseEntered();
}

void MouseTrackedView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit mouseExited();
}

}  // namespace tessura::ui
