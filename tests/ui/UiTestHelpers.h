#pragma once
// Driving views offscreen: the pointer entering and leaving, key presses and clicks delivered the
// way the application delivers them, and the colour of a rendered view.

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace tessura::test {

inline void sendEnter(QWidget* widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent enter(local, local, widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &enter);
}

inline void sendLeave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// A key press as the application delivers it: to the focus widget, travelling up while ignored.
inline void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

inline void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                      QPointF local = QPointF(5, 5))
{
    QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Shows a top-level widget and waits until it is the active window.
inline bool showActive(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return waitUntil([window] { return window->isActiveWindow(); }, 3000);
}

inline QColor colourAt(QWidget& widget, int x, int y) { return widget.grab().toImage().pixelColor(x, y); }

}  // namespace tessura::test
