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

}  // namespace
}  // namespace tessura::keycodes
