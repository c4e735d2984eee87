/*
 * Computes the bars around a video picture and lays out a child view between them. A new video
 * size or a resize goes through updateMargins, which recomputes the margins and then places the
 * child. The whole widget is painted black, and the child covers the middle, so the bars are what
 * stays visible.
 */
#include "ui/windows/Letterbox.h"

#include <QPainter>

#include <cmath>

namespace tessura::ui {

std::optional<LetterboxMargins> letterboxMargins(double width, double height, double areaWidth, double areaHeight)
{
    if (!(width > 0.0) || !(height > 0.0)) return std::nullopt;
    LetterboxMargins m;
    // An area with no height leaves the picture no room: it is given all the width as side bars.
    const bool wider = areaHeight <= 0.0 ? false : width / height > areaWidth / areaHeight;
    // A 1600 x 900 picture in an 800 x 600 area is wider (1.78 against 1.33): it is 450 high,
    // leaving 75 above and below.
    if (wider) {
        m.top = m.bottom = std::max(0.0, (areaHeight - areaWidth * height / width) * 0.5);
    } else {
        m.leading = m.trailing = std::max(0.0, (areaWidth - areaHeight * width / height) * 0.5);
    }
    return m;
}

LetterboxView::LetterboxView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LetterboxView::setContentView(QWidget* view)
{
    _contentView = view;
    if (!view) return;
    view->setParent(this);
    // setParent hides a widget, so it has to be shown again.
    view->show();
    placeContentView();
}

void LetterboxView::setPreferredSize(const QSize& size)
{
    _preferredSize = size;
    updateGeometry();
}

void LetterboxView::setVideoSize(double width, double height)
{
    _width = width;
    _height = height;
    updateMargins();
}

void LetterboxView::updateMargins()
{
    if (const auto m = letterboxMargins(_width, _height, width(), height())) _margins = *m;
    placeContentView();
}

void LetterboxView::placeContentView()
{
    if (!_contentView) return;
    const int left = static_cast<int>(std::lround(_margins.leading));
    const int top = static_cast<int>(std::lround(_margins.top));
    // Both rounded margins are subtracted, which keeps the view centred: margins of 37.5 in a
    // width of 600 give left 38 and width 524.
    const int w = std::max(0, width() - left - static_cast<int>(std::lround(_margins.trailing)));
    const int h = std::max(0, height() - top - static_cast<int>(std::lround(_margins.bottom)));
    _contentView->setGeometry(left, top, w, h);
}

void LetterboxView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMargins();
}

void LetterboxView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

}  // namespace tessura::ui
