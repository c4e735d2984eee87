/*
 * Spins a ring of spokes by advancing an angle on a timer and repainting; it starts hidden, and
 * the timer runs only between start and stop.
 */
#include "ui/windows/WaitingIndicator.h"

#include <QPainter>

namespace tessura::ui {

WaitingIndicator::WaitingIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer.setInterval(50);
    connect(&_timer, &QTimer::timeout, this, [this] {
        // One step equals the spoke spacing, so twelve ticks of 50 ms make a turn in 600 ms.
        _angle = (_angle + 30) % 360;
        update();
    });
    hide();
}

void WaitingIndicator::startAnimation()
{
    show();
    raise();
    if (!_timer.isActive()) _timer.start();
    update();
}

void WaitingIndicator::stopAnimation()
{
    _timer.stop();
    hide();
}

void WaitingIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(_angle);
    // Twelve spokes fading behind the leading one.
    for (int i = 0; i < 12; ++i) {
        // Opacity falls from 255 to 57 at the last spoke, staying in range.
        QColor spoke(255, 255, 255, 255 - i * 18);
        painter.setPen(QPen(spoke, 3.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -8), QPointF(0, -14));
        painter.rotate(-30);
    }
}

}  // namespace tessura::ui
