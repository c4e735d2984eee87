#pragma once
// The base of the client's window contents (presenter window, multicam panels, code entry,
// settings). Key presses and clicks that no view inside the controller's view takes reach the
// controller: a key press becomes a shortcut notification or "ESC_PRESSED_EVENT"
// (KeyPressHelper) and goes no further; a left or right click that was not a drag posts
// "CLICK_EVENT" or "RIGHT_CLICK_EVENT" with the controller as object, so the application can tell
// which window was clicked.
//
// Main thread only.

#include "ui/base/ViewController.h"

namespace tessura::ui {

class KeyListenerViewController : public ViewController {
    Q_OBJECT
public:
    explicit KeyListenerViewController(QObject* parent = nullptr);

    bool leftMouseDragged() const { return _leftMouseDragged; }
    bool rightMouseDragged() const { return _rightMouseDragged; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The handlers the events reach; subclasses that extend them call these first.
    virtual void keyDown(QKeyEvent* event);
    virtual void mouseDown(QMouseEvent* event);
    virtual void mouseDragged(QMouseEvent* event);
    virtual void mouseUp(QMouseEvent* event);

private:
    bool _leftMouseDragged = false;
    bool _rightMouseDragged = false;
};

}  // namespace tessura::ui
