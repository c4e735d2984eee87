#pragma once
// Small views of the layouts that change how the mouse and scrolling behave.
//
// - ZeroWidthScroller: a scroll bar that takes no room, for lists that scroll by wheel or
//   gesture only and whose rows must keep the list's full width.
// - MouseTrackedView: a view that follows the mouse over it: its moves reach it without a button
//   held and, like its presses, go on up to the views behind it; entering and leaving are
//   signalled.

#include <QScrollBar>
#include <QWidget>

namespace tessura::ui {

class ZeroWidthScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit ZeroWidthScroller(Qt::Orientation orientation, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
};

class MouseTrackedView : public QWidget {
    Q_OBJECT
public:
    explicit MouseTrackedView(QWidget* parent = nullptr);

signals:
    void mouseEntered();
    void mouseExited();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace tessura::ui
