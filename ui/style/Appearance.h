#pragma once
// The client's look in one place: its fonts, greys and the resource lookups the views use.
//
// Sizes are device-independent pixels, which is what the layouts' points become here, so the
// "system font size" is 13 pixels whatever the desktop's font settings: the rows are laid out
// around it.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace tessura::ui {

inline constexpr double kSystemFontSize = 13.0;
inline constexpr double kSmallSystemFontSize = 11.0;
// The line around the three-dots submenu: white rows hanging beside the white main popover would
// otherwise run into it.
inline constexpr double kSubmenuBorderWidth = 1.0;

// "Roboto-Light", "Roboto-Regular", "Roboto-Bold" (or any family) at a size in pixels.
QFont font(const char* name, double size = kSystemFontSize);

// A grey of equal red, green and blue, given in 255ths, opaque.
inline QColor grey255(int level) { return QColor(level, level, level); }

namespace colors {
inline QColor white() { return QColor(255, 255, 255); }
inline QColor black() { return QColor(0, 0, 0); }
// The hover grey of rows and the face of flat buttons: 229/255.
inline QColor hoverGrey() { return grey255(229); }
inline QColor submenuBorder() { return grey255(166); }
}  // namespace colors

// A named image of the resources (null when missing). Main thread.
QIcon image(const QString& name);
// The English text of a localisation key (the key itself when it has none).
QString localized(const char* key);
// The name the client shows for itself in title bars.
QString displayName();

}  // namespace tessura::ui
