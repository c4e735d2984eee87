#pragma once
// The client stores keyboard shortcuts as macOS virtual key codes (the "code" of a shortcut
// record) and shows them by those codes. This is the one table between those codes and Qt's keys,
// used by the in-window key handling, the shortcut recorder and the global hot keys.
//
// The codes name physical keys: the places of the keys of the US (ANSI) layout, whatever the
// user's layout prints on them. Two roads lead to a code:
// - from the X key code of the key pressed (the server's number of the physical key, evdev code
//   plus 8, which X11 and Wayland desktops use alike): the sound one, the same on every layout,
//   and the only one that names the keys the global hot keys grab;
// - from the Qt key, for events that carry no X key code (offscreen windows, synthesised
//   events). Qt reports the character a key produced, so this road knows the US layout only: a
//   shifted symbol of that layout ("!" on the 1 key) maps back to its key, and keys pressed on
//   the keypad (Qt::KeypadModifier) map to the keypad codes.

#include <Qt>

#include <optional>

namespace tessura::keycodes {

// The codes the client names in its own logic.
inline constexpr unsigned short kA = 0;
inline constexpr unsigned short kF = 3;
inline constexpr unsigned short kW = 13;
inline constexpr unsigned short kE = 14;
inline constexpr unsigned short kO = 31;
inline constexpr unsigned short kP = 35;
inline constexpr unsigned short kReturn = 36;
inline constexpr unsigned short kTab = 48;
inline constexpr unsigned short kSpace = 49;
inline constexpr unsigned short kDelete = 51;  // Backspace
inline constexpr unsigned short kEscape = 53;
inline constexpr unsigned short kKeypadEnter = 76;
inline constexpr unsigned short kLeftArrow = 123;
inline constexpr unsigned short kRightArrow = 124;
inline constexpr unsigned short kDownArrow = 125;
inline constexpr unsigned short kUpArrow = 126;

// A Qt key as a key press reports it.
struct QtKey {
    int key = 0;          // a Qt::Key value
    bool keypad = false;  // pressed on the keypad
    bool operator==(const QtKey&) const = default;
};

// The virtual key code of a Qt key press; nothing for keys the table does not hold (media keys
// other than the volume keys, characters of other layouts). A modifier key pressed alone has a
// code (Control 59, Shift 56, ...): a caller that wants only keys that carry a shortcut skips them.
std::optional<unsigned short> fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The unshifted Qt key of a virtual key code; nothing for codes without a key.
std::optional<QtKey> toQtKey(unsigned short code);

// The virtual key code of the key with this X key code; nothing for keys without one (X key codes
// run from 8 to 255).
std::optional<unsigned short> fromXKeyCode(unsigned int xKeyCode);

// The X key code of the key with this virtual key code; nothing for codes without a key.
std::optional<unsigned char> toXKeyCode(unsigned short code);

}  // namespace tessura::keycodes
