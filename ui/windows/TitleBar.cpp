/*
 * Draws a centred caption with an icon to its left, positioned by hand without a layout. Text
 * changes and resizes both end in place(), which measures the label again and derives the icon's
 * position from it.
 */
#include "ui/windows/TitleBar.h"

#include "ui/controls/ImageView.h"
#include "ui/style/Appearance.h"

#include <QLabel>

#include <cmath>

namespace tessura::ui {

namespace {
constexpr int kIconSize = 16;
}

TitleBar::TitleBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(static_cast<int>(kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _text = new QLabel(this);
    _text->setFont(ui::font("Roboto-Light"));
    _icon = new ImageView(this);
    _icon->setImageName(QStringLiteral("TitlebarIcon"));
    _icon->resize(kIconSize, kIconSize);
    // Clicks on the bar belong to the content: the window is dragged or clicked through it.
    _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    place();
}

void TitleBar::setTitle(const QString& title)
{
    _text->setText(title);
    place();
}

QString TitleBar::title() const { return _text->text(); }

void TitleBar::setTextColor(const QColor& color)
{
    // Starts from the current palette so that its other colours are kept.
    QPalette p = _text->palette();
    p.setColor(QPalette::WindowText, color);
    _text->setPalette(p);
}

void TitleBar::place()
{
    _text->adjustSize();
    _iconCenter = -(_text->sizeHint().width()) * 0.5 - 10.0;
    const int w = width();
    // Uses the nominal height, so the vertical positions stay put when the owner changes the bar's
    // height.
    const int h = static_cast<int>(kHeight);
    _text->move((w - _text->width()) / 2, (h - _text->height()) / 2);
    // For a caption 100 wide in a bar of 300, the text starts at 100 and the centre offset is -60,
    // so the icon covers 82 to 98.
    _icon->move(static_cast<int>(std::lround(w / 2.0 + _iconCenter - kIconSize / 2.0)), (h - kIconSize) / 2);
    // An empty caption shows no icon either.
    _icon->setVisible(!_text->text().isEmpty());
}

void TitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

}  // namespace tessura::ui
