#include "ui/controls/TextFields.h"

#include "platform/log/Log.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleHints>

namespace tessura::ui {

namespace {

// Hides the line edit's own caret; TintedCaretLineEdit draws it instead.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_TextCursorWidth) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* noCaretStyle()
{
    // One style for every field, alive as long as the application.
    static QPointer<QStyle> style;
    if (!style) {
        style = new NoCaretStyle();
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

TintedCaretLineEdit::TintedCaretLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartBlink(); });
    connect(this, &QLineEdit::textChanged, this, [this] { restartBlink(); });
}

void TintedCaretLineEdit::setInsertionPointColor(const QColor& color)
{
    _caretColor = color;
    setStyle(color.isValid() ? noCaretStyle() : nullptr);
    update();
}

bool TintedCaretLineEdit::isCaretDrawn() const
{
    return _caretColor.isValid() && hasFocus() && _caretPhase && !hasSelectedText() && !isReadOnly();
}

void TintedCaretLineEdit::restartBlink()
{
    _caretPhase = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) _blink.start(flash / 2, this);
    else _blink.stop();
    update();
}

void TintedCaretLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    restartBlink();
}

void TintedCaretLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    _blink.stop();
    update();
}

void TintedCaretLineEdit::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != _blink.timerId()) {
        QLineEdit::timerEvent(event);
        return;
    }
    _caretPhase = !_caretPhase;
    update();
}

void TintedCaretLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!isCaretDrawn()) return;
    QPainter painter(this);
    const QRect caret = cursorRect();
    // cursorRect() is a few pixels wide around the insertion point; the caret is its middle line.
    painter.fillRect(QRect(caret.center().x(), caret.top(), 1, caret.height()), _caretColor);
}

CustomTextField::CustomTextField(QWidget* parent) : TintedCaretLineEdit(parent)
{
    setInsertionPointColor(QColor::fromRgbF(0.8f, 0.8f, 0.8f));
}

void CustomSearchFieldCell::drawFrame(QPainter& painter, const QRectF& frame)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, kLineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, kRadius, kRadius);
    painter.restore();
}

NoFocusSearchField::NoFocusSearchField(QWidget* parent) : TintedCaretLineEdit(parent)
{
    setFrame(false);
    setClearButtonEnabled(false);
    setTextMargins(kTextInset, 0, 0, 0);
    setInsertionPointColor(Qt::lightGray);
}

void NoFocusSearchField::focusInEvent(QFocusEvent* event)
{
    TintedCaretLineEdit::focusInEvent(event);
    // Focusing by keyboard selects the whole text; leave the caret at its end instead.
    if (hasSelectedText()) {
        const int length = static_cast<int>(selectedText().length());
        deselect();
        setCursorPosition(length);
    }
}

void NoFocusSearchField::mousePressEvent(QMouseEvent* event)
{
    // The application has already given the field the focus; the press itself belongs to the
    // view behind it.
    event->ignore();
}

void NoFocusSearchField::paintEvent(QPaintEvent* event)
{
    TintedCaretLineEdit::paintEvent(event);
    QPainter painter(this);
    CustomSearchFieldCell::drawFrame(painter, QRectF(rect()));
}

void CodeTextField::keyPressEvent(QKeyEvent* event)
{
    // The digits typed here form the session code, so the key itself never reaches the log.
    tlog("%s %i", tessura::mask(), static_cast<int>(text().length()));
    QLineEdit::keyPressEvent(event);
}

PointerTextField::PointerTextField(QWidget* parent) : PointerTextField(QString(), parent) {}

PointerTextField::PointerTextField(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setCursor(Qt::PointingHandCursor);
}

}  // namespace tessura::ui
