#include "platform/keycodes/MacKeyCodes.h"

#include <array>
#include <span>

namespace tessura::keycodes {

namespace {

struct Entry {
    unsigned short code;
    int key;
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

}  // namespace

std::optional<unsigned short> fromQtKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (qtKey == Qt::Key_unknown || qtKey == 0) return std::nullopt;
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // A key Qt flags as keypad but the table knows only off the keypad (arrows and the paging
    // keys of a keypad with Num Lock off) is the main key.
    for (bool wantKeypad : {keypad, false}) {
        for (const auto& table : {std::span<const Entry>(kKeys), std::span<const Entry>(kAliases)}) {
            for (const Entry& e : table)
                if (e.key == qtKey && e.keypad == wantKeypad) return e.code;
        }
        if (!keypad) break;
    }
    return std::nullopt;
}

std::optional<QtKey> toQtKey(unsigned short code)
{
    for (const Entry& e : kKeys)
        if (e.code == code) return QtKey{e.key, e.keypad};
    return std::nullopt;
}

}  // namespace tessura::keycodes
