// The global hot keys: the five shortcuts that work whichever program is in front, and Escape
// while the presenter window is in full screen. Each fires the notification of its name.
#include "core/Application.h"

#include "common/Keys.h"
#include "core/GlobalShortcuts.h"
#include "platform/defaults/Defaults.h"
#include "platform/keycodes/MacKeyCodes.h"
#include "platform/log/Log.h"

namespace tessura {

void Application::installHotKeyHandler()
{
    if (_hotKeyHandlerInstalled || !_deps.hotKeys) return;
    _hotKeyHandlerInstalled = true;
    NotificationCenter* center = _deps.notificationCenter;
    _deps.hotKeys->setHandler([center](std::uint32_t id) {
        if (const char* name = hotKeyNotification(id)) {
            tlog("[Application hotKey] %s", name);
            center->post(name);
        }
    });
}

void Application::unregisterHotKeySlot(std::size_t slot)
{
    auto& entry = _registeredShortcutRefs[slot];
    if (!entry) return;
    if (_deps.hotKeys) _deps.hotKeys->unregisterHotKey(entry->ref);
    entry.reset();
}

// Which registered hot key holds a combination already, if any.
const char* Application::hotKeyHolding(const HotKey& key) const
{
    for (std::size_t slot = 0; slot < _registeredShortcutRefs.size(); ++slot) {
        const auto& entry = _registeredShortcutRefs[slot];
        if (entry && entry->key == key) return hotKeyNotification(static_cast<std::uint32_t>(slot));
    }
    return nullptr;
}

void Application::registerShortcuts()
{
    dispatch::assertMainThread("Application registerShortcuts");
    installHotKeyHandler();
    std::array<std::optional<nlohmann::json>, 5> records;
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = _deps.defaults->dictionaryForKey(globalShortcuts()[i].name);

    // The shortcuts registered before go. Escape stays as it is: it is held while a window is in
    // full screen, which has nothing to do with the shortcuts (closing Settings registers them
    // anew, and took Escape from the full-screen window with them until it left full screen).
    for (std::size_t slot = 0; slot < _registeredShortcutRefs.size(); ++slot)
        if (slot != kEscHotKeyId) unregisterHotKeySlot(slot);

    for (std::size_t i = 0; i < records.size(); ++i) {
        const GlobalShortcut& shortcut = globalShortcuts()[i];
        const std::optional<HotKey> key = hotKeyFromRecord(records[i]);
        if (!key) {
            tlog("[Application registerShortcuts] %s: no usable shortcut record, no key registered", shortcut.name);
            continue;
        }
        // A shortcut recorded on Escape takes it from full screen, as it keeps it from registerEsc.
        if (const auto& esc = _registeredShortcutRefs[kEscHotKeyId]; esc && esc->key == *key) unregisterHotKeySlot(kEscHotKeyId);
        if (const char* holder = hotKeyHolding(*key)) {
            tlog("[Application registerShortcuts] %s: the combination is %s's already, not registered", shortcut.name,
                 holder);
            continue;
        }
        if (!_deps.hotKeys) continue;
        HotKeyResult result = HotKeyResult::Registered;
        const HotKeys::Ref ref = _deps.hotKeys->registerHotKey(*key, shortcut.id, &result);
        if (ref == 0) {
            tlog("[Application registerShortcuts] %s: not registered (%s)", shortcut.name, toString(result));
            continue;
        }
        _registeredShortcutRefs[shortcut.id] = RegisteredHotKey{ref, *key};
    }
    std::size_t held = 0;
    for (std::size_t i = 0; i < records.size(); ++i) held += _registeredShortcutRefs[globalShortcuts()[i].id] ? 1 : 0;
    tlog("[Application registerShortcuts] %zu of %zu shortcuts registered, Escape %s", held, records.size(),
         _registeredShortcutRefs[kEscHotKeyId] ? "held (full screen)" : "free");
}

void Application::registerEsc()
{
    dispatch::assertMainThread("Application registerEsc");
    installHotKeyHandler();
    // A second entry into full screen without a leave in between must not lose the first grab.
    unregisterHotKeySlot(kEscHotKeyId);
    const HotKey esc{keycodes::kEscape, false, false};
    if (const char* holder = hotKeyHolding(esc)) {
        tlog("[Application registerEsc] Esc is %s's shortcut, not registered", holder);
        return;
    }
    if (!_deps.hotKeys) return;
    HotKeyResult result = HotKeyResult::Registered;
    const HotKeys::Ref ref = _deps.hotKeys->registerHotKey(esc, kEscHotKeyId, &result);
    if (ref == 0) {
        tlog("[Application registerEsc] Esc not registered (%s)", toString(result));
        return;
    }
    _registeredShortcutRefs[kEscHotKeyId] = RegisteredHotKey{ref, esc};
}

void Application::unregisterEsc()
{
    dispatch::assertMainThread("Application unregisterEsc");
    unregisterHotKeySlot(kEscHotKeyId);
}

void Application::unregisterAllHotKeys()
{
    for (std::size_t slot = 0; slot < _registeredShortcutRefs.size(); ++slot) unregisterHotKeySlot(slot);
    if (_hotKeyHandlerInstalled && _deps.hotKeys) _deps.hotKeys->setHandler(nullptr);
    _hotKeyHandlerInstalled = false;
}

}  // namespace tessura
