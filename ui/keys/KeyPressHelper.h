#pragma once
// The in-window keyboard shortcuts: a key press inside one of the client's windows posts the
// notification of the shortcut it matches, as the global hot key of that shortcut would, or
// "ESC_PRESSED_EVENT" for an unmatched Esc. Also the names the settings window shows for the
// recorded keys.
//
// Shortcuts are the preference records {"code", "ctrl", "shift"}: "code" a macOS virtual key code
// (platform/keycodes), "ctrl" and "shift" whether Control and Shift must be held. No other
// modifier takes part: a shortcut still matches with Alt or Super held as well.

#include <QString>
#include <Qt>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QKeyEvent;

namespace tessura {
class Defaults;
}

namespace tessura::ui {

// A key press as the shortcut matching sees it.
struct KeyPress {
    std::optional<unsigned short> keyCode;  // nothing for a key the code table does not know
    bool control = false;
    bool shift = false;

    // The code of the key pressed, not of the character it typed: Shift+7 on a German layout
    // types "/" and is still the 7 key. Events of the X11 and Wayland desktops carry the X key
    // code of the physical key (the native scan code); others fall back to the Qt key.
    static KeyPress fromEvent(const QKeyEvent& event);
    static KeyPress fromKey(int qtKey, Qt::KeyboardModifiers modifiers, std::optional<unsigned int> xKeyCode);
};

class KeyPressHelper {
public:
    // The shortcuts that work inside the windows, in the order they are tried.
    static const std::vector<std::string>& windowShortcutNames();

    // The name of the first record that matches; records are (name, record) pairs in order.
    static std::optional<std::string> matchingShortcut(
        const std::vector<std::pair<std::string, nlohmann::json>>& records, const KeyPress& press);

    // Posts the matching shortcut's notification, or "ESC_PRESSED_EVENT" for an unmatched Esc,
    // on the default centre with no object. Reads the records from the given store.
    static void keyPressedHandler(const KeyPress& press, const Defaults& defaults);
    static void keyPressedHandler(const QKeyEvent& event);

    // The name of a virtual key code ("A", "SPACE", "F5", "←"); empty for codes without one.
    static QString getVirtualKeyCodeString(unsigned short keyCode);
};

}  // namespace tessura::ui
