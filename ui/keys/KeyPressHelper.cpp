/*
 * Turns a key press into a notification on the default centre and names key codes for display. A
 * Qt event is first reduced to a KeyPress: a key code that may be absent, plus the Control and
 * Shift states. The preference records of the window shortcuts are then read in a fixed order and
 * compared with it. The first match is posted under its own name, and Esc gets its notification
 * only when nothing matched. The name table stands apart from this path and uses the same virtual
 * key codes.
 */
#include "ui/keys/KeyPressHelper.h"

#include "common/Keys.h"
#include "platform/defaults/Defaults.h"
#include "platform/keycodes/MacKeyCodes.h"
#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <array>

namespace tessura::ui {

namespace {

// Whether this desktop's key events carry X key codes as their native scan codes: Qt's X11 and
// Wayland platforms do; the offscreen one carries what the event's sender put there (events
// made without one have 0). Other platforms report the kernel's codes, or none.
bool scanCodesAreXKeyCodes()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")) ||
           platform == QLatin1String("offscreen");
}

}  // namespace

// A given X key code decides alone: if the table does not know it, the press has no code, and the
// Qt key is not tried in its place.
KeyPress KeyPress::fromKey(int qtKey, Qt::KeyboardModifiers modifiers, std::optional<unsigned int> xKeyCode)
{
    const std::optional<unsigned short> code = xKeyCode ? keycodes::fromXKeyCode(*xKeyCode)
                                                        : keycodes::fromQtKey(qtKey, modifiers);
    return KeyPress{code, modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier)};
}

KeyPress KeyPress::fromEvent(const QKeyEvent& event)
{
    std::optional<unsigned int> xKeyCode;
    // A scan code of 0 means the event carries none, so the Qt key is used.
    if (event.nativeScanCode() != 0 && scanCodesAreXKeyCodes()) xKeyCode = event.nativeScanCode();
    return fromKey(event.key(), event.modifiers(), xKeyCode);
}

const std::vector<std::string>& KeyPressHelper::windowShortcutNames()
{
    // The order matters when two shortcuts are recorded with the same keys: the earlier name wins
    // and the later one is not posted.
    static const std::vector<std::string> names = {shortcuts::SetMeAsPresenter, shortcuts::Pause,
                                                   shortcuts::SetMeAsActiveSpeaker};
    return names;
}

std::optional<std::string> KeyPressHelper::matchingShortcut(
    const std::vector<std::pair<std::string, nlohmann::json>>& records, const KeyPress& press)
{
    // An unknown key matches nothing; the comparison below dereferences the optional and relies on
    // this check.
    if (!press.keyCode) return std::nullopt;
    for (const auto& [name, record] : records) {
        // A record without a key code is no shortcut (reading it as code 0 would bind "A").
        if (!record.is_object() || !record.contains("code")) continue;
        if (Defaults::toInteger(record["code"]) != *press.keyCode) continue;
        // A missing flag counts as false, and both flags must be equal, not merely included. With
        // {"code": 35, "ctrl": true}, Control+P matches, while Control+Shift+P does not because
        // shift is then false against true.
        const bool ctrl = record.contains("ctrl") && Defaults::toBool(record["ctrl"]);
        const bool shift = record.contains("shift") && Defaults::toBool(record["shift"]);
        if (ctrl == press.control && shift == press.shift) return name;
    }
    return std::nullopt;
}

void KeyPressHelper::keyPressedHandler(const KeyPress& press, const Defaults& defaults)
{
    std::vector<std::pair<std::string, nlohmann::json>> records;
    for (const std::string& name : windowShortcutNames()) {
        // The records are read anew on each press, so a changed shortcut applies from the next
        // one. Names without a record drop out and the rest keep their order.
        if (auto record = defaults.dictionaryForKey(name)) records.emplace_back(name, *record);
    }
    if (auto name = matchingShortcut(records, press)) {
        tlog("[KeyPressHelper keyPressedHandler:] %s", name->c_str());
        NotificationCenter::defaultCenter().post(*name);
        return;
    }
    // Reached only without a match, so a shortcut recorded on Esc takes precedence. Modifiers are
    // not looked at, and a press without a code compares unequal.
    if (press.keyCode == keycodes::kEscape) NotificationCenter::defaultCenter().post(notes::EscPressedEvent);
}

void KeyPressHelper::keyPressedHandler(const QKeyEvent& event)
{
    keyPressedHandler(KeyPress::fromEvent(event), Defaults::standard());
}

QString KeyPressHelper::getVirtualKeyCodeString(unsigned short keyCode)
{
    // Indexed by virtual key code 0-126; codes without a name are empty.
    static const std::array<const char*, 127> names = [] {
        std::array<const char*, 127> t{};
        t.fill("");
        const char* letters[] = {"A", "S", "D", "F", "H", "G", "Z", "X", "C", "V"};
        for (int i = 0; i <= 9; ++i) t[i] = letters[i];
        const char* row2[] = {"B", "Q", "W", "E", "R", "Y", "T"};
        // Code 10 is left out between the two runs and stays empty; 11 is the first entry of this
        // row, "B".
        for (int i = 11; i <= 17; ++i) t[i] = row2[i - 11];
        // The codes do not follow the digits' order: 22 is "6" and 23 is "5".
        const char* digits[] = {"1", "2", "3", "4", "6", "5"};
        for (int i = 18; i <= 23; ++i) t[i] = digits[i - 18];
        t[25] = "9"; t[26] = "7"; t[28] = "8"; t[29] = "0";
        t[31] = "O"; t[32] = "U"; t[34] = "I"; t[35] = "P";
        t[37] = "L"; t[38] = "J"; t[40] = "K";
        t[45] = "N"; t[46] = "M";
        t[49] = "SPACE";
        t[96] = "F5"; t[97] = "F6"; t[98] = "F7"; t[99] = "F3"; t[100] = "F8"; t[101] = "F9"; t[103] = "F11";
        t[109] = "F10"; t[111] = "F12"; t[118] = "F4"; t[120] = "F2"; t[122] = "F1";
        t[123] = "\u2190"; t[124] = "\u2192"; t[125] = "\u2193"; t[126] = "\u2191";
        return t;
    }();
    // The table ends at 126, so a larger code must be turned away before it is used as an index.
    if (keyCode >= names.size()) return QString();
    return QString::fromUtf8(names[keyCode]);
}

}  // namespace tessura::ui
