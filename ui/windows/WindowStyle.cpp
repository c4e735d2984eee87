/*
 * Gives a window the client's look, at its content's size unless a panel.
 */
#include "ui/windows/WindowStyle.h"

namespace tessura::ui {

void setWindowStyle(Window& window)
{
    window.setTitle(QString());
    window.setStyleMask(kClientStyleMask);
    window.setStandardButtonHidden(WindowButton::Miniaturize, true);
    // Matters once a resizable mask is set, which would otherwise bring the maximize button.
    window.setStandardButtonHidden(WindowButton::Zoom, true);
    window.setBackgroundColor(Qt::black);
}

}  // namespace tessura::ui
