#pragma once
// The preferences of the client: their defaults and start-up rules, and the copies the application
// keeps of them.
//
// initSettings() writes every default at each start: kept keys keep a stored value (absent ones get
// the default), forced keys get the default whatever was stored, the camera key is written only
// when absent. The copies live in an immutable AppSettings snapshot: the main thread publishes a
// new snapshot, other threads read the current one without a lock.

#include "platform/defaults/Defaults.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessura {

class LoginItem;

// A video capture device as the preferences see it.
struct VideoCaptureDevice {
    std::string uniqueID;
    std::string localizedName;
};

// What initSettings needs from the system, replaceable in tests.
struct SettingsEnvironment {
    std::function<std::string()> localizedHostName;
    // May throw: an enumeration failure is logged and leaves the camera preference empty.
    std::function<std::vector<VideoCaptureDevice>()> videoCaptureDevices;
    // The application runs from outside the installed location: the login item is left alone.
    bool isPortable = true;
    LoginItem* loginItem = nullptr;

    // The machine's own: its host name, its V4L2 cameras, and the autostart entry of this program.
    static SettingsEnvironment system();
};

// The application's copies of the preferences.
struct AppSettings {
    bool SETTING_startFullSize = true;
    std::string SETTING_displayName;
    long long SETTING_videoTxCodec = 0;
    long long SETTING_videoRxSize = 2;
    long long SETTING_videoRxCodec = 0;
    long long SETTING_videoRxBitrate = 3;
    long long SETTING_screenTxCodec = 0;
    bool SETTING_disablePowerSaving = true;
    bool SETTING_disableNotifications = true;
    long long SETTING_connectionBehaviour = 0;
    std::string SETTING_videoTxCameraUUID;
    bool SETTING_showMyNameWhilePresenting = true;
    bool SETTING_showPointerWhilePresenting = true;
    long long SETTING_pointerType = 1;
    bool SETTING_keepToolbarOnTop = true;
    bool SETTING_highlightToolbar = false;
    bool SETTING_autoLockPresentation = false;
    bool SETTING_forceSD = false;
    bool SETTING_closeMenuOnClick = true;
    bool SETTING_zvr_extended_monitor_enabled = false;
    bool SETTING_checkUpdatesAtStartup = true;
    bool SETTING_showDisconnectIcon = false;
    bool SETTING_allowAVPluginsToBecomeDefault = false;
    bool SETTING_showConnectedParticipants = false;
    bool SETTING_forceHighFramerate = false;

    // Stream parameters from the hub's status (sizes are SizeType codes, bitrates the hub's text).
    std::uint32_t SETTING_screenTxSize = 0;
    long long SETTING_screenTxFramerate = 0;
    std::string SETTING_screenTxBitrate;
    std::uint32_t SETTING_videoTxSize = 0;
    long long SETTING_videoTxFramerate = 0;
    std::string SETTING_videoTxBitrate;
};

// The shortcut record {"code", "ctrl", "shift"} of every SHORTCUT_ key, in store order.
struct ShortcutDefault {
    const char* key;
    int code;
};
const std::vector<ShortcutDefault>& shortcutDefaults();
nlohmann::json shortcutRecord(int code, bool ctrl = true, bool shift = true);

void initSettings(Defaults& defaults, const SettingsEnvironment& environment);

// Login item: disabled, then enabled when "LAUNCH_ON_STARTUP_KEY" reads as true; untouched when
// the application is portable.
void applyLoginItem(const Defaults& defaults, const SettingsEnvironment& environment);

// Start-up copy: every field the preferences feed.
AppSettings readSettingsAtStartup(const Defaults& defaults);
// updateFromSettings copy: the fields that follow the settings window; the start-up-only fields
// keep their values from `current`.
AppSettings readSettingsUpdate(const Defaults& defaults, const AppSettings& current);

// The current settings snapshot, written on the main thread, read from anywhere.
class SettingsSnapshot {
public:
    std::shared_ptr<const AppSettings> get() const
    {
        std::lock_guard lock(_mutex);
        return _value;
    }
    void set(AppSettings value)
    {
        auto next = std::make_shared<const AppSettings>(std::move(value));
        std::lock_guard lock(_mutex);
        _value = std::move(next);
    }
    // Changes one copy (for instance the room camera's size from the hub status).
    void update(const std::function<void(AppSettings&)>& change)
    {
        std::lock_guard lock(_mutex);
        AppSettings copy = *_value;
        change(copy);
        _value = std::make_shared<const AppSettings>(std::move(copy));
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const AppSettings> _value = std::make_shared<const AppSettings>();
};

}  // namespace tessura
