/*
 * Collects a four-digit code in four fields and hands it to the action as a number. _code holds
 * the truth and the fields mirror it: after each of the first three digits updateCode redraws them
 * from _code, then setEditable and moveCursor open the next one. The fourth digit locks the fields
 * and queues the action, while Backspace is caught in the event filter and steps back. Once a code
 * was sent, enableAndResetPin is needed before typing can go on.
 */
#include "ui/menus/InsertPinMenuItemViewController.h"

#include "platform/dispatch/Dispatch.h"
#include "ui/controls/Formatters.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>

namespace tessura::ui {

namespace {

constexpr int kBoxWidth = 38;
constexpr int kBoxHeight = 48;

}  // namespace

InsertPinMenuItemViewController::InsertPinMenuItemViewController(QObject* parent) : KeyListenerViewController(parent)
{
    // Loads the view at once because pinField reads _fields without loading it, and the array
    // holds null until loadView has run.
    view();
}

QWidget* InsertPinMenuItemViewController::loadView()
{
    auto* view = new CustomView();
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // Equal stretches on both sides centre the boxes: four boxes of 38 and three gaps of 10 take
    // 182 of the width.
    layout->addStretch(1);
    for (std::size_t i = 0; i < 4; ++i) {
        auto* frame = new CustomView(view);
        frame->setFixedSize(kBoxWidth, kBoxHeight);
        auto* inner = new QHBoxLayout(frame);
        inner->setContentsMargins(1, 1, 1, 1);
        auto* field = new QLineEdit(frame);
        field->setObjectName(QStringLiteral("pin%1TextField").arg(i + 1));
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        inner->addWidget(field);
        layout->addWidget(frame, 0, Qt::AlignVCenter);
        _frames[i] = frame;
        _fields[i] = field;
    }
    layout->addStretch(1);
    return view;
}

void InsertPinMenuItemViewController::viewDidLoad()
{
    const QColor grey = grey255(232);
    _formatter = new DigitFormatter(this);
    for (CustomView* frame : _frames) {
        frame->setBackgroundColor(grey);
        frame->setHighlightColor(grey);
        frame->setCornerRadius(4.5);
    }
    QFont digits = font("Roboto", 30.0);
    digits.setWeight(QFont::Thin);
    for (std::size_t i = 0; i < _fields.size(); ++i) {
        QLineEdit* field = _fields[i];
        field->setFont(digits);
        field->setText(QString());
        field->setValidator(_formatter);
        QPalette p = field->palette();
        p.setColor(QPalette::Base, grey);
        p.setColor(QPalette::Text, colors::black());
        field->setPalette(p);
        field->installEventFilter(this);
        const int index = static_cast<int>(i);
        // Only the user's typing counts; refreshing the fields from the code does not.
        connect(field, &QLineEdit::textEdited, this, [this, index] { controlTextDidChange(index); });
    }
    // This signal reports focus changes in the whole application, so keepFocus has to filter them
    // by window.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocus(now); });
}

void InsertPinMenuItemViewController::keepFocus(QWidget* focused)
{
    // The other boxes are read-only and the header's icons take no keys: a digit typed there
    // would be lost.
    QWidget* cursorField = _fields[static_cast<std::size_t>(_cursor)];
    // A null widget means that the focus left the application, and then nothing is pulled back.
    // The setFocus below raises focusChanged again, this time with the cursor field, and the
    // second test ends that round.
    if (!focused || focused == cursorField || _disabled || !view()->isVisible()) return;
    if (focused->window() != view()->window()) return;
    cursorField->setFocus(Qt::OtherFocusReason);
}

void InsertPinMenuItemViewController::viewWillAppear() { enableAndResetPin(); }

void InsertPinMenuItemViewController::enableAndResetPin()
{
    view();
    _checking = false;
    _disabled = false;
    _code.clear();
    updateCode();
    setEditable(0);
    moveCursor(0);
}

void InsertPinMenuItemViewController::disable()
{
    view();
    _checking = false;
    _disabled = true;
    // _code is not touched, so code() still returns the last digits until enableAndResetPin clears
    // them.
    for (QLineEdit* field : _fields) {
        field->setText(QStringLiteral("0"));
        field->setReadOnly(true);
    }
}

void InsertPinMenuItemViewController::setChecking(bool checking)
{
    view();
    _checking = checking;
    // Only the start of a check changes the fields: setChecking(false) clears the flag but leaves
    // them read-only until enableAndResetPin opens the first one.
    if (checking) {
        for (QLineEdit* field : _fields) field->setReadOnly(true);
    }
}

void InsertPinMenuItemViewController::cancelAction()
{
    if (_action) _action(0);
}

void InsertPinMenuItemViewController::updateCode()
{
    // setText does not emit textEdited, so redrawing never comes back into controlTextDidChange.
    // With _code "12" the fields show 1, 2 and two blanks; the limit of 4 keeps a longer _code
    // inside the array.
    for (QLineEdit* field : _fields) field->setText(QString());
    for (int i = 0; i < std::min<int>(4, static_cast<int>(_code.size())); ++i)
        _fields[static_cast<std::size_t>(i)]->setText(_code.mid(i, 1));
}

void InsertPinMenuItemViewController::setEditable(int onlyField)
{
    for (int i = 0; i < 4; ++i) _fields[static_cast<std::size_t>(i)]->setReadOnly(i != onlyField);
}

void InsertPinMenuItemViewController::moveCursor(int field)
{
    // _cursor must change first: setFocus can raise focusChanged at once, and keepFocus would then
    // send the focus back to the old field.
    _cursor = field;
    _fields[static_cast<std::size_t>(field)]->setFocus(Qt::OtherFocusReason);
}

void InsertPinMenuItemViewController::controlTextDidChange(int field)
{
    if (_checking || _disabled) return;
    const QString text = _fields[static_cast<std::size_t>(field)]->text();
    // The first field replaces _code and the others append, so typing 0, 8, 1, 5 gives "0", "08",
    // "081", "0815" and then sendCode. Emptying the first field clears the code; an empty later
    // field changes nothing.
    switch (field) {
    case 0:
        if (text.isEmpty()) {
            _code.clear();
            updateCode();
            moveCursor(0);
            return;
        }
        _code = text;
        updateCode();
        setEditable(1);
        moveCursor(1);
        return;
    case 1:
        if (text.isEmpty()) return;
        _code += text;
        updateCode();
        if (_fields[0]->text().isEmpty()) {
            moveCursor(1);
            return;
        }
        setEditable(2);
        moveCursor(2);
        return;
    case 2:
        if (text.isEmpty()) return;
        _code += text;
        updateCode();
        setEditable(3);
        moveCursor(3);
        return;
    case 3:
        if (text.isEmpty()) return;
        _code += text;
        sendCode();
        return;
    default:
        return;
    }
}

void InsertPinMenuItemViewController::sendCode()
{
    // The fourth field keeps its digit; nothing more can be typed until the popover answers.
    setChecking(true);
    bool ok = false;
    // Base 10 is fixed, so a leading zero has no special meaning and "0815" gives 815. A text that
    // is no number sends 0, which counts as cancel.
    const int code = _code.left(4).toInt(&ok, 10);
    // The entry may be destroyed before the queued block runs; the QPointer is then null and
    // nothing is called.
    QPointer<InsertPinMenuItemViewController> self(this);
    dispatch::mainQueue().async([self, code, ok] {
        if (self && self->_action) self->_action(ok ? code : 0);
    });
}

bool InsertPinMenuItemViewController::deleteBackward(int field)
{
    // In the first field the line edit handles Backspace itself. Elsewhere the cursor's field is
    // still empty, so the digit before it goes: at index 2 with "12", left(1) leaves "1" and the
    // field at index 1 opens again.
    if (field < 1 || field > 3) return false;
    _code = _code.left(field - 1);
    updateCode();
    setEditable(field - 1);
    moveCursor(field - 1);
    return true;
}

bool InsertPinMenuItemViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        for (int i = 0; i < 4; ++i) {
            if (watched != _fields[static_cast<std::size_t>(i)]) continue;
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Backspace) break;
            // While a code is checked Backspace is swallowed: erasing the fourth digit would let
            // a second code be typed and sent before the first one is answered.
            if (_checking || _disabled || deleteBackward(i)) {
                event->accept();
                return true;
            }
        }
    }
    return KeyListenerViewController::eventFilter(watched, event);
}

}  // namespace tessura::ui
