/*
 * Translates macOS virtual key codes to and from X key codes and Qt keys by walking constant
 * tables from the top. The two X key code functions read kPlaces, one in each direction. fromQtKey
 * searches kKeys and then kAliases, while toQtKey reads kKeys alone, so a shifted symbol leads to
 * its key but is never given back. The tables are independent: codes 10 and 60 have a row in
 * kPlaces and none in kKeys. A key added to one table therefore needs its row in the other to be
 * known on both roads.
 */
#include "platform/keycodes/MacKeyCodes.h"

#include <array>
#include <span>

namespace tessura::keycodes {

namespace {

// Row type of both kKeys and kAliases. fromQtKey selects a row by key and keypad together, and no
// such pair occurs twice across the two tables; a repeated pair would leave the later row
// unreachable from a Qt key.
struct Entry {
    // 0 is a real code, the A key, so it cannot stand for "no key"; the lookups answer nullopt for
    // that, and callers must test the optional and not its value.
    unsigned short code;
    int key;
    // Tells apart keys that share a Qt key: Key_1 is code 18 with false and code 83 with true.
    bool keypad;
};

// One row per physical key, in code order: its unshifted Qt key. Qt does not tell the right-hand
// modifier keys from the left-hand ones, so those read as the left-hand codes.
constexpr std::array kKeys = {
    Entry{0, Qt::Key_A, false},           Entry{1, Qt::Key_S, false},
    Entry{2, Qt::Key_D, false},           Entry{3, Qt::Key_F, false},
    Entry{4, Qt::Key_H, false},           Entry{5, Qt::Key_G, false},
    Entry{6, Qt::Key_Z, false},           Entry{7, Qt::Key_X, false},
    Entry{8, Qt::Key_C, false},           Entry{9, Qt::Key_V, false},
    Entry{11, Qt::Key_B, false},          Entry{12, Qt::Key_Q, false},
    Entry{13, Qt::Key_W, false},          Entry{14, Qt::Key_E, false},
    Entry{15, Qt::Key_R, false},          Entry{16, Qt::Key_Y, false},
    Entry{17, Qt::Key_T, false},          Entry{18, Qt::Key_1, false},
    Entry{19, Qt::Key_2, false},          Entry{20, Qt::Key_3, false},
    Entry{21, Qt::Key_4, false},          Entry{22, Qt::Key_6, false},
    Entry{23, Qt::Key_5, false},          Entry{24, Qt::Key_Equal, false},
    Entry{25, Qt::Key_9, false},          Entry{26, Qt::Key_7, false},
    Entry{27, Qt::Key_Minus, false},      Entry{28, Qt::Key_8, false},
    Entry{29, Qt::Key_0, false},          Entry{30, Qt::Key_BracketRight, false},
    Entry{31, Qt::Key_O, false},          Entry{32, Qt::Key_U, false},
    Entry{33, Qt::Key_BracketLeft, false}, Entry{34, Qt::Key_I, false},
    Entry{35, Qt::Key_P, false},          Entry{36, Qt::Key_Return, false},
    Entry{37, Qt::Key_L, false},          Entry{38, Qt::Key_J, false},
    Entry{39, Qt::Key_Apostrophe, false}, Entry{40, Qt::Key_K, false},
    Entry{41, Qt::Key_Semicolon, false},  Entry{42, Qt::Key_Backslash, false},
    Entry{43, Qt::Key_Comma, false},      Entry{44, Qt::Key_Slash, false},
    Entry{45, Qt::Key_N, false},          Entry{46, Qt::Key_M, false},
    Entry{47, Qt::Key_Period, false},     Entry{48, Qt::Key_Tab, false},
    Entry{49, Qt::Key_Space, false},      Entry{50, Qt::Key_QuoteLeft, false},
    Entry{51, Qt::Key_Backspace, false},  Entry{53, Qt::Key_Escape, false},
    Entry{55, Qt::Key_Meta, false},
    Entry{56, Qt::Key_Shift, false},      Entry{57, Qt::Key_CapsLock, false},
    Entry{58, Qt::Key_Alt, false},        Entry{59, Qt::Key_Control, false},
    Entry{64, Qt::Key_F17, false},
    Entry{65, Qt::Key_Period, true},      Entry{67, Qt::Key_Asterisk, true},
    Entry{69, Qt::Key_Plus, true},        Entry{71, Qt::Key_Clear, true},
    Entry{72, Qt::Key_VolumeUp, false},   Entry{73, Qt::Key_VolumeDown, false},
    Entry{74, Qt::Key_VolumeMute, false}, Entry{75, Qt::Key_Slash, true},
    Entry{76, Qt::Key_Enter, true},       Entry{78, Qt::Key_Minus, true},
    Entry{79, Qt::Key_F18, false},        Entry{80, Qt::Key_F19, false},
    Entry{81, Qt::Key_Equal, true},       Entry{82, Qt::Key_0, true},
    Entry{83, Qt::Key_1, true},           Entry{84, Qt::Key_2, true},
    Entry{85, Qt::Key_3, true},           Entry{86, Qt::Key_4, true},
    Entry{87, Qt::Key_5, true},           Entry{88, Qt::Key_6, true},
    Entry{89, Qt::Key_7, true},           Entry{90, Qt::Key_F20, false},
    Entry{91, Qt::Key_8, true},           Entry{92, Qt::Key_9, true},
    Entry{96, Qt::Key_F5, false},         Entry{97, Qt::Key_F6, false},
    Entry{98, Qt::Key_F7, false},         Entry{99, Qt::Key_F3, false},
    Entry{100, Qt::Key_F8, false},        Entry{101, Qt::Key_F9, false},
    Entry{103, Qt::Key_F11, false},       Entry{105, Qt::Key_F13, false},
    Entry{106, Qt::Key_F16, false},       Entry{107, Qt::Key_F14, false},
    Entry{109, Qt::Key_F10, false},       Entry{111, Qt::Key_F12, false},
    Entry{113, Qt::Key_F15, false},       Entry{114, Qt::Key_Help, false},
    Entry{115, Qt::Key_Home, false},      Entry{116, Qt::Key_PageUp, false},
    Entry{117, Qt::Key_Delete, false},    Entry{118, Qt::Key_F4, false},
    Entry{119, Qt::Key_End, false},       Entry{120, Qt::Key_F2, false},
    Entry{121, Qt::Key_PageDown, false},  Entry{122, Qt::Key_F1, false},
    Entry{123, Qt::Key_Left, false},      Entry{124, Qt::Key_Right, false},
    Entry{125, Qt::Key_Down, false},      Entry{126, Qt::Key_Up, false},
};

// Keys that Qt reports by another name: the shifted symbols of the US layout, Shift+Tab, the
// Enter key of a keyboard without a keypad flag, and Insert (the Help key's place).
constexpr std::array kAliases = {
    Entry{18, Qt::Key_Exclam, false},      Entry{19, Qt::Key_At, false},
    Entry{20, Qt::Key_NumberSign, false},  Entry{21, Qt::Key_Dollar, false},
    Entry{22, Qt::Key_AsciiCircum, false}, Entry{23, Qt::Key_Percent, false},
    Entry{24, Qt::Key_Plus, false},        Entry{25, Qt::Key_ParenLeft, false},
    Entry{26, Qt::Key_Ampersand, false},   Entry{27, Qt::Key_Underscore, false},
    Entry{28, Qt::Key_Asterisk, false},    Entry{29, Qt::Key_ParenRight, false},
    Entry{30, Qt::Key_BraceRight, false},  Entry{33, Qt::Key_BraceLeft, false},
    Entry{39, Qt::Key_QuoteDbl, false},    Entry{41, Qt::Key_Colon, false},
    Entry{42, Qt::Key_Bar, false},         Entry{43, Qt::Key_Less, false},
    Entry{44, Qt::Key_Question, false},    Entry{47, Qt::Key_Greater, false},
    Entry{48, Qt::Key_Backtab, false},     Entry{50, Qt::Key_AsciiTilde, false},
    Entry{76, Qt::Key_Enter, false},       Entry{114, Qt::Key_Insert, false},
};

// Ties a virtual key code to the kernel's number for the same physical key. Both numbers are
// unique in kPlaces, which is what lets one table serve both directions.
struct Place {
    unsigned short code;
    unsigned short evdev;  // the kernel's key code; the X key code is 8 more
};

// One row per physical key: its kernel key code. A PC keyboard's keys take the codes of the keys
// in their place (Insert is the Help key, Num Lock the keypad's Clear key, the key beside the
// left Shift of an ISO keyboard the ISO section key).
constexpr std::array kPlaces = {
    Place{0, 30},   Place{1, 31},   Place{2, 32},   Place{3, 33},   Place{4, 35},   Place{5, 34},
    Place{6, 44},   Place{7, 45},   Place{8, 46},   Place{9, 47},   Place{10, 86},  Place{11, 48},
    Place{12, 16},  Place{13, 17},  Place{14, 18},  Place{15, 19},  Place{16, 21},  Place{17, 20},
    Place{18, 2},   Place{19, 3},   Place{20, 4},   Place{21, 5},   Place{22, 7},   Place{23, 6},
    Place{24, 13},  Place{25, 10},  Place{26, 8},   Place{27, 12},  Place{28, 9},   Place{29, 11},
    Place{30, 27},  Place{31, 24},  Place{32, 22},  Place{33, 26},  Place{34, 23},  Place{35, 25},
    Place{36, 28},  Place{37, 38},  Place{38, 36},  Place{39, 40},  Place{40, 37},  Place{41, 39},
    Place{42, 43},  Place{43, 51},  Place{44, 53},  Place{45, 49},  Place{46, 50},  Place{47, 52},
    Place{48, 15},  Place{49, 57},  Place{50, 41},  Place{51, 14},  Place{53, 1},
    Place{54, 126}, Place{55, 125}, Place{56, 42},  Place{57, 58},  Place{58, 56},  Place{59, 29},
    Place{60, 54},  Place{61, 100}, Place{62, 97},
    Place{64, 187}, Place{65, 83},  Place{67, 55},  Place{69, 78},  Place{71, 69},  Place{72, 115},
    Place{73, 114}, Place{74, 113}, Place{75, 98},  Place{76, 96},  Place{78, 74},  Place{79, 188},
    Place{80, 189}, Place{81, 117}, Place{82, 82},  Place{83, 79},  Place{84, 80},  Place{85, 81},
    Place{86, 75},  Place{87, 76},  Place{88, 77},  Place{89, 71},  Place{90, 190}, Place{91, 72},
    Place{92, 73},  Place{93, 124}, Place{94, 89},  Place{95, 95},
    Place{96, 63},  Place{97, 64},  Place{98, 65},  Place{99, 61},  Place{100, 66}, Place{101, 67},
    Place{103, 87}, Place{105, 183}, Place{106, 186}, Place{107, 184}, Place{109, 68}, Place{110, 127},
    Place{111, 88}, Place{113, 185}, Place{114, 110}, Place{115, 102}, Place{116, 104}, Place{117, 111},
    Place{118, 62}, Place{119, 107}, Place{120, 60}, Place{121, 109}, Place{122, 59}, Place{123, 105},
    Place{124, 106}, Place{125, 108}, Place{126, 103},
};

// Unsigned, so that the sums below compare with an unsigned X key code without mixing signs.
constexpr unsigned int kEvdevOffset = 8;

}  // namespace

// Adds the offset to each row's kernel code and compares: X key code 38 matches the row with evdev
// 30 and gives code 0, the A key.
std::optional<unsigned short> fromXKeyCode(unsigned int xKeyCode)
{
    // Only 8 to 255 are X key codes. The offset is added on the table's side and never subtracted
    // from the argument, so a small value cannot wrap around.
    if (xKeyCode < kEvdevOffset || xKeyCode > 255) return std::nullopt;
    for (const Place& p : kPlaces)
        if (p.evdev + kEvdevOffset == xKeyCode) return p.code;
    // A number within the range may still have no row: 8 would need evdev 0, which the table does
    // not hold.
    return std::nullopt;
}

// The reverse of fromXKeyCode over the same rows: code 0 has evdev 30 and gives 38.
std::optional<unsigned char> toXKeyCode(unsigned short code)
{
    // The cast loses nothing while evdev stays at or below 247; the largest in the table is 190,
    // which gives 198.
    for (const Place& p : kPlaces)
        if (p.code == code) return static_cast<unsigned char>(p.evdev + kEvdevOffset);
    // Reached for gaps in the table, such as code 52.
    return std::nullopt;
}

// Makes up to two passes over both tables, first with the keypad flag as reported, then without
// it. Key_Asterisk gives 67 with the keypad flag and 28 without; Key_Left with the flag finds
// nothing in the first pass and 123 in the second.
std::optional<unsigned short> fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    // Both values mean that the event names no key. This 0 is a Qt key, not the virtual key code
    // 0.
    if (qtKey == Qt::Key_unknown || qtKey == 0) return std::nullopt;
    // The other modifiers play no part: with Shift held Qt reports the symbol itself, and kAliases
    // leads Key_Exclam back to code 18.
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // A key Qt flags as keypad but the table knows only off the keypad (arrows and the paging
    // keys of a keypad with Num Lock off) is the main key.
    for (bool wantKeypad : {keypad, false}) {
        // The arrays differ in length and so in type; spans give them one type to loop over.
        for (const auto& table : {std::span<const Entry>(kKeys), std::span<const Entry>(kAliases)}) {
            // The flag must match as well as the key, or Key_Plus from the main keys could be
            // taken for the keypad's 69 instead of 24.
            for (const Entry& e : table)
                if (e.key == qtKey && e.keypad == wantKeypad) return e.code;
        }
        // Without the keypad flag both passes would be the same search, so one is enough.
        if (!keypad) break;
    }
    // Characters that no row names end here, such as letters of a non-Latin layout.
    return std::nullopt;
}

// Reads kKeys only, so the answer is the unshifted key: 18 gives Key_1, never Key_Exclam. The
// keypad flag comes along, so passing both parts back to fromQtKey yields the same code.
std::optional<QtKey> toQtKey(unsigned short code)
{
    for (const Entry& e : kKeys)
        if (e.code == code) return QtKey{e.key, e.keypad};
    // Also the answer for keys known by place alone: the right Shift, code 60, has an X key code
    // but no row in kKeys.
    return std::nullopt;
}

}  // namespace tessura::keycodes
