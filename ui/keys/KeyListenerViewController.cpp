#include "ui/keys/KeyListenerViewController.h"

#include "common/Keys.h"
#include "platform/notify/NotificationCenter.h"
#include "ui/keys/KeyPressHelper.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tessura::ui {

KeyListenerViewController::KeyListenerViewController(QObject* parent) : ViewController(parent) {}

bool KeyListenerViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Events that a view inside ours did not take travel up to our view and pass this filter
    // there; the view itself never takes them.
    if (watched == view()) {
        switch (event->type()) {
        case QEvent::KeyPress:
            keyDown(static_cast<QKeyEvent*>(event));
            event->accept();
            return true;
        case QEvent::MouseButtonPress:
        // Qt reports the second press of a quick pair as a double click; it is a press all the same.
        case QEvent::MouseButtonDblClick:
            mouseDown(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseMove:
            mouseDragged(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            mouseUp(static_cast<QMouseEvent*>(event));
            break;
        default:
            break;
        }
    }
    return ViewController::eventFilter(watched, event);
}

void KeyListenerViewController::keyDown(QKeyEvent* event) { KeyPressHelper::keyPressedHandler(*event); }

void KeyListenerViewController::mouseDown(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) _leftMouseDragged = false;
    if (event->button() == Qt::RightButton) _rightMouseDragged = false;
}

void KeyListenerViewController::mouseDragged(QMouseEvent* event)
{
    if (event->buttons().testFlag(Qt::LeftButton)) _leftMouseDragged = true;
    if (event->buttons().testFlag(Qt::RightButton)) _rightMouseDragged = true;
}

void KeyListenerViewController::mouseUp(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !_leftMouseDragged)
        NotificationCenter::defaultCenter().post(notes::ClickEvent, this);
    if (event->button() == Qt::RightButton && !_rightMouseDragged)
        NotificationCenter::defaultCenter().post(notes::RightClickEvent, this);
}

}  // namespace tessura::ui
