#pragma once
// The global hot keys of the client: which shortcut records become hot keys, under which ids,
// and which notification each id posts. Pure; Application registers them (ApplicationHotKeys.cpp).

#include "platform/hotkeys/HotKeys.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace tessura {

// Slot and id 0: Escape without modifiers, while the presenter window is in full screen.
inline constexpr std::uint32_t kEscHotKeyId = 0;
inline constexpr std::size_t kHotKeySlots = 6;

// Ids 1 to 5 in registration order, each with the preference key of its record, which is also
// the notification it posts.
struct GlobalShortcut {
    std::uint32_t id;
    const char* name;
};
const std::array<GlobalShortcut, 5>& globalShortcuts();

// The notification of a hot-key id (0 to 5); nullptr for any other id.
const char* hotKeyNotification(std::uint32_t id);

// The combination of a shortcut record {"code", "ctrl", "shift"}. Nothing for a record that is
// missing or has no usable key code (not a whole number from 0 to 65535): such a record binds no
// key (read as code 0 it would take the bare A key from every program). Missing "ctrl" or "shift"
// read as off.
std::optional<HotKey> hotKeyFromRecord(const std::optional<nlohmann::json>& record);

}  // namespace tessura
