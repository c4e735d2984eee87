#include "platform/keycodes/MacKeyCodes.h"

#include <gtest/gtest.h>

namespace tessura::keycodes {
namespace {

struct Case {
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    std::optional<unsigned short> code;
};

TEST(MacKeyCodes, QtKeysMapToTheUsLayoutsVirtualCodes)
{
    const Case cases[] = {
        // The default shortcuts' keys
        {Qt::Key_P, Qt::NoModifier, 35}, {Qt::Key_E, Qt::NoModifier, 14}, {Qt::Key_Space, Qt::NoModifier, 49},
        {Qt::Key_F, Qt::NoModifier, 3}, {Qt::Key_W, Qt::NoModifier, 13}, {Qt::Key_O, Qt::NoModifier, 31},
        {Qt::Key_Left, Qt::NoModifier, 123}, {Qt::Key_Right, Qt::NoModifier, 124},
        {Qt::Key_Down, Qt::NoModifier, 125}, {Qt::Key_Up, Qt::NoModifier, 126},
        // Keys the key handling reads
        {Qt::Key_Escape, Qt::NoModifier, 53}, {Qt::Key_Return, Qt::NoModifier, 36},
        {Qt::Key_Backspace, Qt::NoModifier, 51}, {Qt::Key_Delete, Qt::NoModifier, 117},
        // Digits are not in key order on that layout
        {Qt::Key_1, Qt::NoModifier, 18}, {Qt::Key_5, Qt::NoModifier, 23}, {Qt::Key_6, Qt::NoModifier, 22},
        {Qt::Key_0, Qt::NoModifier, 29},
        // Shifted symbols are the keys they are typed on
        {Qt::Key_Exclam, Qt::ShiftModifier, 18}, {Qt::Key_ParenRight, Qt::ShiftModifier, 29},
        {Qt::Key_Backtab, Qt::ShiftModifier, 48},
        // The keypad has codes of its own; its arrows are the arrows
        {Qt::Key_5, Qt::KeypadModifier, 87}, {Qt::Key_Enter, Qt::KeypadModifier, 76},
        {Qt::Key_Plus, Qt::KeypadModifier, 69}, {Qt::Key_Plus, Qt::ShiftModifier, 24},
        {Qt::Key_Left, Qt::KeypadModifier, 123},
        // Function keys are scattered
        {Qt::Key_F1, Qt::NoModifier, 122}, {Qt::Key_F5, Qt::NoModifier, 96}, {Qt::Key_F12, Qt::NoModifier, 111},
        // Keys without a code
        {Qt::Key_unknown, Qt::NoModifier, std::nullopt}, {Qt::Key_MediaPlay, Qt::NoModifier, std::nullopt},
        {Qt::Key_Adiaeresis, Qt::NoModifier, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fromQtKey(c.qtKey, c.modifiers), c.code) << "Qt key 0x" << std::hex << c.qtKey;
}

TEST(MacKeyCodes, EveryCodeWithAKeyComesBackToItself)
{
    int keys = 0;
    for (unsigned short code = 0; code < 128; ++code) {
        auto key = toQtKey(code);
        if (!key) continue;
        ++keys;
        const Qt::KeyboardModifiers modifiers = key->keypad ? Qt::KeypadModifier : Qt::NoModifier;
        EXPECT_EQ(fromQtKey(key->key, modifiers), code) << "code " << code;
    }
    // Letters, digits, punctuation, function, editing, arrow, modifier and keypad keys.
    EXPECT_GT(keys, 100);
    EXPECT_FALSE(toQtKey(10));   // the ISO section key
    EXPECT_FALSE(toQtKey(200));
    EXPECT_EQ(toQtKey(kEscape), (QtKey{Qt::Key_Escape, false}));
    EXPECT_EQ(toQtKey(82), (QtKey{Qt::Key_0, true}));
}

// X key codes name places on the keyboard, whatever the layout prints there: on a German layout
// the key that types "Z" sits where the US layout has Y, and Shift with the 7 key types "/".
TEST(MacKeyCodes, XKeyCodesMapToTheKeyInTheirPlace)
{
    const std::pair<unsigned int, std::optional<unsigned short>> cases[] = {
        {38, kA}, {33, kP}, {26, kE}, {32, kO}, {41, kF}, {65, kSpace}, {9, kEscape}, {36, kReturn},
        {16, 26},   // the 7 key, "/" with Shift on a German layout
        {29, 16},   // the US Y key, "Z" on a German layout
        {52, 6},    // the US Z key, "Y" on a German layout
        {34, 33},   // the US [ key, "Ü" on a German layout
        {94, 10},   // the key beside the left Shift of an ISO keyboard
        {49, 50},   // the key left of 1
        {23, kTab}, {22, kDelete}, {119, 117}, {118, 114},  // Tab, Backspace, Delete, Insert
        {113, kLeftArrow}, {114, kRightArrow}, {116, kDownArrow}, {111, kUpArrow},
        {67, 122}, {71, 96}, {96, 111},  // F1, F5, F12
        {37, 59}, {105, 62}, {50, 56}, {62, 60}, {108, 61}, {133, 55}, {66, 57},  // modifiers, both hands
        {104, kKeypadEnter}, {90, 82}, {87, 83}, {77, 71},  // keypad Enter, 0, 1, Num Lock (the Clear key)
        {0, std::nullopt}, {7, std::nullopt}, {107, std::nullopt},  // below the range; Print has no code
        {256, std::nullopt}, {255, std::nullopt},
    };
    for (const auto& [xKeyCode, code] : cases) EXPECT_EQ(fromXKeyCode(xKeyCode), code) << "X key code " << xKeyCode;
}

TEST(MacKeyCodes, EveryCodeWithAPlaceComesBackFromItsXKeyCode)
{
    int places = 0;
    for (unsigned short code = 0; code < 256; ++code) {
        auto xKeyCode = toXKeyCode(code);
        if (!xKeyCode) continue;
        ++places;
        EXPECT_GE(*xKeyCode, 8) << "code " << code;
        EXPECT_EQ(fromXKeyCode(*xKeyCode), code) << "code " << code;
    }
    // Every key the Qt table knows has a place too, but the function key.
    for (unsigned short code = 0; code < 128; ++code)
        if (toQtKey(code) && code != 63) EXPECT_TRUE(toXKeyCode(code)) << "code " << code;
    EXPECT_GT(places, 100);
    EXPECT_FALSE(toXKeyCode(63));  // Fn is no key of the X server
    EXPECT_FALSE(toXKeyCode(127));
}

}  // namespace
}  // namespace tessura::keycodes
