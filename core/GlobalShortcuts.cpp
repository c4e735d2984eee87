/*
 * Links hot-key ids to notification names and turns stored shortcut records into key combinations.
 * hotKeyNotification handles Escape itself and looks other ids up in the globalShortcuts table,
 * while hotKeyFromRecord depends on neither.
 */
#include "core/GlobalShortcuts.h"

#include "common/Keys.h"
#include "platform/defaults/Defaults.h"

#include <cmath>

namespace tessura {

const std::array<GlobalShortcut, 5>& globalShortcuts()
{
    static const std::array<GlobalShortcut, 5> shortcuts = {{
        {1, shortcuts::SetMeAsPresenter},
        {2, shortcuts::SetMeAsPresenterOnExtended},
        {3, shortcuts::Pause},
        {4, shortcuts::SetMeAsActiveSpeaker},
        {5, shortcuts::OpenCloseToolbar},
    }};
    return shortcuts;
}

const char* hotKeyNotification(std::uint32_t id)
{
    if (id == kEscHotKeyId) return notes::EscPressedEvent;
    for (const GlobalShortcut& s : globalShortcuts())
        if (s.id == id) return s.name;
    return nullptr;
}

std::optional<HotKey> hotKeyFromRecord(const std::optional<nlohmann::json>& record)
{
    if (!record || !record->is_object()) return std::nullopt;
    const auto code = record->find("code");
    if (code == record->end()) return std::nullopt;
    long long value = 0;
    if (code->is_number_integer()) {
        value = code->get<long long>();
    } else if (code->is_number_float()) {
        const double d = code->get<double>();
        // These tests must precede the cast, which is undefined for NaN or values out of range.
        // 12.0 passes as 12; 12.5 is rejected.
        if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 65535) return std::nullopt;
        value = static_cast<long long>(d);
    } else {
        return std::nullopt;
    }
    // Without this limit the narrowing to unsigned short would wrap, turning 65536 into key code
    // 0.
    if (value < 0 || value > 65535) return std::nullopt;
    auto flag = [&](const char* key) {
        const auto it = record->find(key);
        return it != record->end() && Defaults::toBool(*it);
    };
    return HotKey{static_cast<unsigned short>(value), flag("ctrl"), flag("shift")};
}

}  // namespace tessura
