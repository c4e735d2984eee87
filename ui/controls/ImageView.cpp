/*
 * Paints an icon into a widget and turns a left press followed by a release inside it into one
 * call of a stored handler. The press only sets a flag; the release tests it, clears it and
 * decides whether to call. Without a handler, presses are left to QWidget. The derived view puts
 * its own action first and falls back to this handling when it has none.
 */
#include "ui/controls/ImageView.h"

#include "ui/style/Appearance.h"

#include <QMouseEvent>
#include <QPainter>

namespace tessura::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImageName(const QString& name)
{
    _imageName = name;
    _image = ui::image(name);
    update();
}

void ImageView::setImage(const QIcon& image)
{
    // A bare icon has no name; keeping the old one would make imageName() report the wrong
    // picture.
    _imageName.clear();
    _image = image;
    update();
}

void ImageView::setClickHandler(ClickHandler handler) { _clickHandler = std::move(handler); }

QSize ImageView::sizeHint() const
{
    // An icon that lists no sizes, a null one included, gets 16 by 16.
    const QList<QSize> sizes = _image.availableSizes();
    return sizes.isEmpty() ? QSize(16, 16) : sizes.first();
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (_image.isNull()) return;
    QPainter painter(this);
    _image.paint(&painter, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

void ImageView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (_clickHandler) setCursor(Qt::PointingHandCursor);
}

void ImageView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    unsetCursor();
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    if (!_clickHandler || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    _pressedInside = true;
    event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = _pressedInside && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared on every release that arrives here, so a press dragged out and let go elsewhere
    // cannot count towards a later click.
    _pressedInside = false;
    if (!click || !_clickHandler) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The handler may rebuild the row that holds this view.
    auto handler = _clickHandler;
    handler(mapTo(window(), event->position()));
}

void CustomImageView::mousePressEvent(QMouseEvent* event)
{
    // Taking the press is what brings the release here.
    if (hasAction()) event->accept();
    else ImageView::mousePressEvent(event);
}

void CustomImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!hasAction()) {
        ImageView::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // The copy keeps the running function alive if the action calls setAction().
    auto action = _action;
    action(this);
}

}  // namespace tessura::ui
