#pragma once
// The client's window look: no title text, a close button and nothing else in the title bar,
// a black background behind the content (which draws its own slim title bar).

#include "ui/windows/Window.h"

namespace tessura::ui {

// Titled, closable, full-size content.
inline constexpr unsigned kClientStyleMask = 32771;
// The same, resizable (presenter window, undocked previews).
inline constexpr unsigned kResizableClientStyleMask = 32779;

void setWindowStyle(Window& window);

}  // namespace tessura::ui
