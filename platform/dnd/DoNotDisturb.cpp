/*
 * Switches the desktop's banner setting off and later writes back the value it found. The first
 * successful turnOn() records that value, and turnOff() restores it; both look the settings up
 * afresh and hold the mutex throughout, so the flag and the saved value change together. Callers
 * reach the current implementation through shared(), which setShared() can replace.
 */
#include "platform/dnd/DoNotDisturb.h"

#include "platform/layer/ReplaceableLayer.h"
#include "platform/log/Log.h"

#include <gio/gio.h>

namespace tessura {

namespace {

constexpr const char* kSchema = "org.gnome.desktop.notifications";
constexpr const char* kKey = "show-banners";

// The notification settings of this desktop, or null when it keeps none.
GSettings* notificationSettings()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    // g_settings_new() ends the program on a schema that is not installed, so it is looked up
    // first; TRUE searches the parent sources too.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, kKey);
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new(kSchema) : nullptr;
}

}  // namespace

using SharedDoNotDisturb = ReplaceableLayer<DoNotDisturb, DesktopDoNotDisturb>;

DoNotDisturb& DoNotDisturb::shared()
{
    return SharedDoNotDisturb::get();
}

void DoNotDisturb::setShared(std::shared_ptr<DoNotDisturb> layer)
{
    SharedDoNotDisturb::set(std::move(layer));
}

bool DesktopDoNotDisturb::turnOn()
{
    std::lock_guard lock(_mutex);
    // A second call must not read the setting again: it would save our own FALSE as the user's
    // value.
    if (_on) return true;
    GSettings* settings = notificationSettings();
    if (!settings) {
        tlog("[DoNotDisturb turnOn] This desktop has no notification banner setting");
        return false;
    }
    _bannersBefore = g_settings_get_boolean(settings, kKey);
    const bool ok = g_settings_set_boolean(settings, kKey, FALSE);
    // GSettings writes in the background; this waits until the change has been handed over.
    g_settings_sync();
    g_object_unref(settings);
    _on = ok;
    return ok;
}

bool DesktopDoNotDisturb::turnOff()
{
    std::lock_guard lock(_mutex);
    if (!_on) return false;
    // Cleared before the restore is tried, so a failed restore is not repeated by a later call.
    _on = false;
    GSettings* settings = notificationSettings();
    if (!settings) return false;
    const bool ok = g_settings_set_boolean(settings, kKey, _bannersBefore);
    g_settings_sync();
    g_object_unref(settings);
    return ok;
}

bool DesktopDoNotDisturb::isOn() const
{
    std::lock_guard lock(_mutex);
    return _on;
}

}  // namespace tessura
