#pragma once
// The text fields of the client's layouts.
//
// - CustomTextField: an edit field whose insertion point is grey (0.8) so it stays discreet on
//   the grey fields of the popover.
// - NoFocusSearchField: the header's search field. Focusing it leaves the caret at the end
//   instead of selecting the whole text; its text starts 8 pixels further right; presses go to
//   the view behind it (the header drags the popover from there) while it still takes the focus;
//   it draws a white rounded frame over its edge (CustomSearchFieldCell).
// - CodeTextField: a field that logs each key press before handling it normally.
// - PointerTextField: a label that shows the pointing hand, for clickable texts.

#include <QBasicTimer>
#include <QColor>
#include <QLabel>
#include <QLineEdit>

class QPainter;

namespace tessura::ui {

// A line edit that draws its own caret in a colour of its choosing (Qt draws the caret in the
// text colour).
class TintedCaretLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TintedCaretLineEdit(QWidget* parent = nullptr);
    void setInsertionPointColor(const QColor& color);
    QColor insertionPointColor() const { return _caretColor; }
    // Whether the caret is drawn at this moment of its blink.
    bool isCaretDrawn() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void restartBlink();
    QColor _caretColor;
    QBasicTimer _blink;
    bool _caretPhase = true;
};

class CustomTextField : public TintedCaretLineEdit {
    Q_OBJECT
public:
    explicit CustomTextField(QWidget* parent = nullptr);
};

// The white rounded frame drawn over the search field's edge.
struct CustomSearchFieldCell {
    static constexpr double kLineWidth = 4.0;
    static constexpr double kRadius = 4.0;
    static void drawFrame(QPainter& painter, const QRectF& frame);
};

class NoFocusSearchField : public TintedCaretLineEdit {
    Q_OBJECT
public:
    static constexpr int kTextInset = 8;
    explicit NoFocusSearchField(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class CodeTextField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class PointerTextField : public QLabel {
    Q_OBJECT
public:
    explicit PointerTextField(QWidget* parent = nullptr);
    explicit PointerTextField(const QString& text, QWidget* parent = nullptr);
};

}  // namespace tessura::ui
