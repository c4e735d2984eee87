/*
 * Stores the colours, the corner radius and the hover state. Changes to them call update(), which
 * lets Qt merge several into one later repaint. Painting then fills the rectangle with the colour
 * the hover state selects, so the setters can be called in any order.
 */
#include "ui/views/CustomView.h"

#include "ui/style/Appearance.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>

namespace tessura::ui {

CustomView::CustomView(QWidget* parent)
    : QWidget(parent), _backgroundColor(colors::white()), _highlightColor(colors::hoverGrey())
{
}

void CustomView::setBackgroundColor(const QColor& color)
{
    _backgroundColor = color;
    update();
}

void CustomView::setHighlightColor(const QColor& color)
{
    _highlightColor = color;
    update();
}

void CustomView::clear()
{
    _highlight = false;
    update();
}

void CustomView::setCornerRadius(double radius)
{
    _cornerRadius = radius;
    update();
}

void CustomView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    _highlight = true;
    update();
}

void CustomView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    _highlight = false;
    update();
}

void CustomView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // This test can raise the flag but not drop it, so isHighlighted() may turn true during a
    // paint. After clear(), the next paint highlights the row again if the pointer still rests on
    // it.
    if (_highlightFromMouseLocation && window()->isActiveWindow() && rect().contains(mapFromGlobal(QCursor::pos())))
        _highlight = true;

    QPainter painter(this);
    const QColor fill = _highlight ? _highlightColor : _backgroundColor;
    if (_cornerRadius <= 0.0) {
        painter.fillRect(rect(), fill);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _cornerRadius, _cornerRadius);
    painter.fillPath(path, fill);
}

}  // namespace tessura::ui
