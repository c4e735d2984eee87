/*
 * Fills the preference store with its defaults and copies the preferences into the AppSettings
 * values the application works with. initSettings treats keys in two ways: kept keys hold on to a
 * stored value, forced keys are overwritten on every call. It has to run before
 * readSettingsAtStartup, or that first copy misses the defaults. Later changes go through
 * readSettingsUpdate, which refreshes the followed fields and carries the others over from the
 * current copy.
 */
#include "core/Settings.h"

#include "common/Keys.h"
#include "platform/log/Log.h"
#include "platform/loginitem/LoginItem.h"

#include <exception>

namespace tessura {

using nlohmann::json;

namespace {

// A kept key: a stored value is written back unchanged, an absent one gets the default.
void keep(Defaults& defaults, const char* key, const json& fallback)
{
    // A stored null counts as absent and is replaced by the default.
    json stored = defaults.objectForKey(key);
    defaults.setObject(key, stored.is_null() ? fallback : stored);
}

void force(Defaults& defaults, const char* key, const json& value)
{
    // Unlike keep, this discards whatever an earlier run or the user stored.
    defaults.setObject(key, value);
}

// Our own virtual camera goes by both names: it must never become the camera we send.
bool isOwnCamera(const std::string& localizedName)
{
    for (const char* prefix : {"Gathry", "Tessura"})
        if (localizedName.rfind(prefix, 0) == 0) return true;
    return false;
}

std::string firstCameraNotOurOwn(const SettingsEnvironment& environment)
{
    // An empty id stands for no camera found: no way to list devices, only our own cameras
    // present, or a listing that failed.
    if (!environment.videoCaptureDevices) return std::string();
    try {
        for (const VideoCaptureDevice& device : environment.videoCaptureDevices())
            if (!isOwnCamera(device.localizedName)) return device.uniqueID;
    } catch (const std::exception& e) {
        // A failing device listing is logged and goes no further, so the remaining settings are
        // still initialised.
        tlog("[Application initSettings] Exception: %s", e.what());
    }
    return std::string();
}

}  // namespace

const std::vector<ShortcutDefault>& shortcutDefaults()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ShortcutDefault> defaults = {
        {shortcuts::SetMeAsPresenter, 35},  {shortcuts::SetMeAsPresenterOnExtended, 14},
        {shortcuts::Pause, 49},             {shortcuts::SetMeAsActiveSpeaker, 3},
        {shortcuts::SetWebcamAsActiveSpeaker, 13}, {shortcuts::VideoStripTop, 126},
        {shortcuts::VideoStripRight, 124},  {shortcuts::VideoStripLeft, 123},
        {shortcuts::VideoStripBottom, 125}, {shortcuts::OpenCloseToolbar, 31},
    };
    return defaults;
}

json shortcutRecord(int code, bool ctrl, bool shift)
{
    // The modifiers are stored as the numbers 1 and 0, not as booleans: code 35 with ctrl alone
    // gives code 35, ctrl 1, shift 0.
    return json{{"code", code}, {"ctrl", ctrl ? 1 : 0}, {"shift", shift ? 1 : 0}};
}

void applyLoginItem(const Defaults& defaults, const SettingsEnvironment& environment)
{
    // A portable copy leaves the login item entirely alone, even one that is already registered.
    if (environment.isPortable || !environment.loginItem) return;
    // The results are not examined: a desktop without autostart support simply keeps no entry.
    environment.loginItem->setEnabled(false);
    // The entry has just been switched off, so a preference that is off needs nothing more, and
    // one that is on is registered afresh.
    if (defaults.boolForKey(prefs::LaunchOnStartupKey)) environment.loginItem->setEnabled(true);
}

void initSettings(Defaults& defaults, const SettingsEnvironment& environment)
{
    keep(defaults, prefs::AutofocusKey, 0);
    keep(defaults, prefs::LaunchOnStartupKey, 1);
    keep(defaults, prefs::LaunchMaximizedKey, 1);
    // The host name is looked up on every call, even when a display name is stored, because the
    // argument is evaluated before keep checks the key.
    keep(defaults, prefs::DisplayName, environment.localizedHostName ? environment.localizedHostName() : std::string());
    keep(defaults, prefs::DisablePowerSavingKey, 1);
    keep(defaults, prefs::DisableNotificationsKey, 1);
    keep(defaults, prefs::ConnectionBehaviour, 0);
    keep(defaults, prefs::CheckForUpdatesKey, 1);

    // Written out instead of using keep so that the cameras are listed only when no choice is
    // stored yet.
    if (!defaults.hasKey(prefs::VideoTxCameraUuid))
        defaults.setString(prefs::VideoTxCameraUuid, firstCameraNotOurOwn(environment));

    // These stream settings are fixed: a differing stored value does not survive the next
    // initSettings.
    force(defaults, prefs::VideoTxCodec, 0);
    force(defaults, prefs::VideoRxSize, 2);
    force(defaults, prefs::VideoRxCodec, 0);
    force(defaults, prefs::VideoRxBitrate, 3);
    force(defaults, prefs::ScreenTxCodec, 0);

    // Has to come after LaunchOnStartupKey was kept above, so that a first run already finds its
    // default of 1 and registers the entry.
    applyLoginItem(defaults, environment);

    // Each shortcut is kept separately, so one the user has changed stays while a missing one gets
    // its default record.
    for (const ShortcutDefault& shortcut : shortcutDefaults()) keep(defaults, shortcut.key, shortcutRecord(shortcut.code));

    keep(defaults, prefs::PresenterInfo, 1);
    keep(defaults, prefs::ShowPointer, 1);
    keep(defaults, prefs::PointerType, 1);
    keep(defaults, prefs::KeepToolbarOnTop, 1);
    keep(defaults, prefs::HighlightToolbarWhenPresenting, 0);
    keep(defaults, prefs::AutoLockPresentation, 0);
    keep(defaults, prefs::ShowCounterOnTopBar, 0);
    keep(defaults, prefs::ForceSdQuality, 0);
    keep(defaults, prefs::CloseMenuOnClick, 1);
    keep(defaults, prefs::ShowDisconnectIcon, 0);
    keep(defaults, prefs::ReservedRoomEnabled, 0);
    keep(defaults, prefs::ReservedRoomCode, "");
    keep(defaults, prefs::ZvrExtendedMonitorEnabled, 0);

    // Session-like choices start from the same values on each run; what was stored under these
    // keys before is dropped.
    force(defaults, prefs::TmpSettingLayoutMode, 0);
    force(defaults, prefs::TmpSettingFillVideo, 0);
    force(defaults, prefs::TmpSettingSpeakerDetection, 0);
    force(defaults, prefs::TmpSettingThumbnails, 0);
    force(defaults, prefs::TmpSettingThumbnailsPosition, 3);
    force(defaults, prefs::PluginAllowDefault, 0);

    // Comes last so that it covers every key written above.
    defaults.synchronize();
}

namespace {

// The fields both copies refresh.
void readFollowedFields(const Defaults& d, AppSettings& s)
{
    // A field read here follows preference changes while the application runs; one read only in
    // readSettingsAtStartup keeps its first value.
    s.SETTING_startFullSize = d.boolForKey(prefs::LaunchMaximizedKey);
    s.SETTING_displayName = d.stringForKey(prefs::DisplayName).value_or(std::string());
    s.SETTING_disablePowerSaving = d.boolForKey(prefs::DisablePowerSavingKey);
    s.SETTING_disableNotifications = d.boolForKey(prefs::DisableNotificationsKey);
    s.SETTING_connectionBehaviour = d.integerForKey(prefs::ConnectionBehaviour);
    s.SETTING_videoTxCameraUUID = d.stringForKey(prefs::VideoTxCameraUuid).value_or(std::string());
    s.SETTING_showMyNameWhilePresenting = d.boolForKey(prefs::PresenterInfo);
    s.SETTING_showPointerWhilePresenting = d.boolForKey(prefs::ShowPointer);
    s.SETTING_pointerType = d.integerForKey(prefs::PointerType);
    s.SETTING_keepToolbarOnTop = d.boolForKey(prefs::KeepToolbarOnTop);
    s.SETTING_highlightToolbar = d.boolForKey(prefs::HighlightToolbarWhenPresenting);
    s.SETTING_autoLockPresentation = d.boolForKey(prefs::AutoLockPresentation);
    s.SETTING_forceSD = d.boolForKey(prefs::ForceSdQuality);
    s.SETTING_closeMenuOnClick = d.boolForKey(prefs::CloseMenuOnClick);
    s.SETTING_zvr_extended_monitor_enabled = d.boolForKey(prefs::ZvrExtendedMonitorEnabled);
    s.SETTING_showDisconnectIcon = d.boolForKey(prefs::ShowDisconnectIcon);
    // These two have no preference behind them and are reset to false in both copies.
    s.SETTING_showConnectedParticipants = false;
    s.SETTING_forceHighFramerate = false;
}

}  // namespace

AppSettings readSettingsAtStartup(const Defaults& d)
{
    AppSettings s;
    readFollowedFields(d, s);
    // initSettings forces the codec, size and bitrate keys, so after it has run these reads return
    // its fixed values.
    s.SETTING_videoTxCodec = d.integerForKey(prefs::VideoTxCodec);
    s.SETTING_videoRxSize = d.integerForKey(prefs::VideoRxSize);
    s.SETTING_videoRxCodec = d.integerForKey(prefs::VideoRxCodec);
    s.SETTING_videoRxBitrate = d.integerForKey(prefs::VideoRxBitrate);
    s.SETTING_screenTxCodec = d.integerForKey(prefs::ScreenTxCodec);
    // Not a followed field: switching the update check on or off later reaches the settings only
    // at the next startup read.
    s.SETTING_checkUpdatesAtStartup = d.boolForKey(prefs::CheckForUpdatesKey);
    s.SETTING_allowAVPluginsToBecomeDefault = d.boolForKey(prefs::PluginAllowDefault);
    return s;
}

AppSettings readSettingsUpdate(const Defaults& d, const AppSettings& current)
{
    // Starting from the current copy preserves the fields that readFollowedFields does not touch,
    // such as the codecs; a fresh AppSettings would reset them.
    AppSettings s = current;
    readFollowedFields(d, s);
    return s;
}

}  // namespace tessura
