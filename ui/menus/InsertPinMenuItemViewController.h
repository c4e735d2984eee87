#pragma once
// The code entry of the main popover: four one-digit fields filled left to right. The cursor moves
// on after each digit and Backspace moves back; the fourth digit sends the whole code, read as a
// decimal number ("0042" is 42, "0000" is 0), to the action, which the popover takes as a code to
// check (0: cancel).
//
// While a code is checked the popover calls setChecking(true): the four fields are read-only and
// Backspace does nothing, so no second code can be typed and sent before the first is answered.
// enableAndResetPin (a refused code) and disable end that state.
//
// The code goes to the action on the main queue, after the key press that completed it.
//
// While the entry shows, the keyboard focus in its window stays on the field with the cursor:
// nothing else there takes digits, so Tab, Shift+Tab, a click on another box or on the header,
// and the window coming back to the front all leave the focus (and the next digit) in that field.
//
// Main thread only.

#include "ui/keys/KeyListenerViewController.h"

#include <QString>

#include <array>
#include <functional>

class QLineEdit;

namespace tessura::ui {

class CustomView;
class DigitFormatter;

class InsertPinMenuItemViewController : public KeyListenerViewController {
    Q_OBJECT
public:
    using Action = std::function<void(int code)>;

    explicit InsertPinMenuItemViewController(QObject* parent = nullptr);

    void setAction(Action action) { _action = std::move(action); }
    // Empties the code and asks for the first digit.
    void enableAndResetPin();
    // Every field shows "0" and takes no input until the next reset.
    void disable();
    // A code is being checked: nothing can be typed or erased.
    void setChecking(bool checking);
    bool isChecking() const { return _checking; }
    // Sends 0 (cancel) to the action, on the calling thread.
    void cancelAction();

    QString code() const { return _code; }
    QLineEdit* pinField(int index) const { return _fields[static_cast<std::size_t>(index)]; }
    // The field that has the cursor (0-3).
    int cursorField() const { return _cursor; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void controlTextDidChange(int field);
    bool deleteBackward(int field);
    void updateCode();
    void setEditable(int onlyField);
    void moveCursor(int field);
    void sendCode();
    void keepFocus(QWidget* focused);

    QString _code;
    Action _action;
    bool _checking = false;
    bool _disabled = false;
    int _cursor = 0;
    std::array<QLineEdit*, 4> _fields{};
    std::array<CustomView*, 4> _frames{};
    DigitFormatter* _formatter = nullptr;
};

}  // namespace tessura::ui
