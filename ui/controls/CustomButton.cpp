/*
 * Paints a flat push button entirely by itself: hover events set a flag and ask for a repaint, and
 * each paint takes a fresh snapshot of hover, default and enabled state, from which the face and
 * title colours follow.
 */
#include "ui/controls/CustomButton.h"

#include "ui/style/Appearance.h"

#include <QPainter>

namespace tessura::ui {

namespace {
constexpr int kExtraWidth = 40;
constexpr int kMinimumHeight = 24;
}  // namespace

QColor CustomButtonCell::backgroundColor() const
{
    // Tested first, so a disabled button stays grey even under the mouse or as the default.
    if (!enabled) return colors::hoverGrey();
    return (mouseOver || isDefault) ? colors::black() : colors::hoverGrey();
}

QColor CustomButtonCell::titleColor() const { return (mouseOver || isDefault) ? colors::white() : colors::black(); }

CustomButton::CustomButton(QWidget* parent) : CustomButton(QString(), parent) {}

CustomButton::CustomButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFlat(true);
    setFont(ui::font("Roboto-Light"));
    setCursor(Qt::ArrowCursor);
}

QSize CustomButton::sizeHint() const
{
    // A title measuring 60 by 17 gives 116 by 25; one 12 high gets the minimum height of 24.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return QSize(text.width() + 16 + kExtraWidth, std::max(kMinimumHeight, text.height() + 8));
}

void CustomButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    _mouseOver = true;
    update();
}

void CustomButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    _mouseOver = false;
    update();
}

void CustomButton::paintEvent(QPaintEvent*)
{
    const CustomButtonCell c = cell();
    QPainter painter(this);
    painter.fillRect(rect(), c.backgroundColor());
    if (text().isEmpty()) return;
    painter.setPen(c.titleColor());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace tessura::ui
