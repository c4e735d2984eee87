/*
 * Runs the start-up handling of preferences against a preferences file in a temporary home. A test
 * seeds some keys or none, calls initSettings with an injected environment (host name, cameras,
 * portable flag, login item) and then checks the defaults or the login item. Calling initSettings
 * again on the same defaults plays the part of a later start. The last test goes on to the
 * AppSettings struct: a full read at start, then an update that takes the earlier struct as its
 * base.
 */
#include "common/Keys.h"
#include "core/Settings.h"
#include "platform/loginitem/LoginItem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tessura;
using nlohmann::json;

namespace {

struct SettingsTest : ::testing::Test {
    test::TempHome home;
    // Members are initialised in declaration order, so home must stay above this one, which takes
    // its path from it.
    Defaults defaults{home.configHome() + "/tessura/preferences.json"};
    LoginItem loginItem{"com.varnesk.tessura.macos.app.clientLauncher", "/usr/bin/tessura"};
    // The virtual camera stands first, so simply taking the first device would store the wrong
    // UUID; the default expected below is the second entry.
    std::vector<VideoCaptureDevice> cameras = {{"v4l2:uvc:gathry", "Gathry Virtual Camera"},
                                               {"v4l2:uvcvideo:usb-1", "USB Camera"}};

    SettingsEnvironment environment(bool portable = true)
    {
        SettingsEnvironment env;
        env.localizedHostName = [] { return std::string("meeting-laptop"); };
        // Captures the fixture, so the environment must not outlive it. The list is read at each
        // call, not when the environment is made.
        env.videoCaptureDevices = [this] { return cameras; };
        env.isPortable = portable;
        // The environment only borrows the login item; the tests read the outcome from this same
        // object afterwards.
        env.loginItem = &loginItem;
        return env;
    }
};

}  // namespace

TEST_F(SettingsTest, FirstStartWritesEveryDefaultWithItsType)
{
    initSettings(defaults, environment());
    Defaults reader(defaults.path());  // what was synchronised to the file
    const std::vector<std::pair<const char*, json>> expected = {
        {"AUTOFOCUS_KEY", 0}, {"LAUNCH_ON_STARTUP_KEY", 1}, {"LAUNCH_MAXIMIZED_KEY", 1},
        {"DISPLAY_NAME", "meeting-laptop"}, {"DISABLE_POWER_SAVING_KEY", 1}, {"DISABLE_NOTIFICATIONS_KEY", 1},
        {"CONNECTION_BEHAVIOUR", 0}, {"CHECK_FOR_UPDATES_KEY", 1}, {"VIDEO_TX_CAMERA_UUID", "v4l2:uvcvideo:usb-1"},
        {"VIDEO_TX_CODEC", 0}, {"VIDEO_RX_SIZE", 2}, {"VIDEO_RX_CODEC", 0}, {"VIDEO_RX_BITRATE", 3},
        {"SCREEN_TX_CODEC", 0}, {"PREF_PRESENTER_INFO", 1}, {"PREF_SHOW_POINTER", 1}, {"PREF_POINTER_TYPE", 1},
        {"PREF_KEEP_TOOLBAR_ON_TOP", 1}, {"PREF_HIGHLIGHT_TOOLBAR_WHEN_PRESENTING", 0},
        {"PREF_AUTO_LOCK_PRESENTATION", 0}, {"PREF_SHOW_COUNTER_ON_TOP_BAR", 0}, {"PREF_FORCE_SD_QUALITY", 0},
        {"PREF_CLOSE_MENU_ON_CLICK", 1}, {"PREF_SHOW_DISCONNECT_ICON", 0}, {"PREF_RESERVED_ROOM_ENABLED", 0},
        {"PREF_RESERVED_ROOM_CODE", ""}, {"PREF_ZVR_EXTENDED_MONITOR_ENABLED", 0}, {"TMP_SETTING_LAYOUT_MODE", 0},
        {"TMP_SETTING_FILL_VIDEO", 0}, {"TMP_SETTING_SPEAKER_DETECTION", 0}, {"TMP_SETTING_THUMBNAILS", 0},
        {"TMP_SETTING_THUMBNAILS_POSITION", 3}, {"PREF_PLUGIN_ALLOW_DEFAULT", 0},
        {"SHORTCUT_SET_ME_AS_PRESENTER", {{"code", 35}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_SET_ME_AS_PRESENTER_ON_EXTENDED", {{"code", 14}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_PAUSE", {{"code", 49}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_SET_ME_AS_ACTIVE_SPEAKER", {{"code", 3}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_SET_WEBCAM_AS_ACTIVE_SPEAKER", {{"code", 13}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_VIDEO_STRIP_TOP", {{"code", 126}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_VIDEO_STRIP_RIGHT", {{"code", 124}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_VIDEO_STRIP_LEFT", {{"code", 123}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_VIDEO_STRIP_BOTTOM", {{"code", 125}, {"ctrl", 1}, {"shift", 1}}},
        {"SHORTCUT_OPEN_CLOSE_TOOLBAR", {{"code", 31}, {"ctrl", 1}, {"shift", 1}}},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        json stored = reader.objectForKey(key);
        EXPECT_EQ(stored, value);
        // nlohmann::json compares integer and floating numbers by value, so 1.0 would pass the
        // check above as 1. Only the type tells them apart.
        EXPECT_EQ(stored.type(), value.type()) << "on/off preferences are integers, not booleans";
    }
    // Preferences that only the settings window writes get no default.
    EXPECT_FALSE(reader.hasKey("PREF_FORCE_HIGH_FRAMERATE"));
    EXPECT_FALSE(reader.hasKey("PREF_PREFERRED_ROOMS"));
}

TEST_F(SettingsTest, KeptForcedAndAbsentOnlyKeysAtALaterStart)
{
    defaults.setString("DISPLAY_NAME", "Anna");
    // This key and the thumbnails position do not survive a start: 7 goes back to 2, and position
    // 1 goes back to 3. The other keys seeded here keep their values.
    defaults.setInteger("VIDEO_RX_SIZE", 7);
    // Zero is a stored value like any other: the default of 1 must not replace it.
    defaults.setInteger("PREF_SHOW_POINTER", 0);
    defaults.setString("VIDEO_TX_CAMERA_UUID", "");  // present though empty: never replaced
    defaults.setInteger("TMP_SETTING_THUMBNAILS_POSITION", 1);
    defaults.setObject("SHORTCUT_PAUSE", shortcutRecord(3, false, true));
    defaults.setBool("LAUNCH_MAXIMIZED_KEY", false);  // a kept value keeps its type too
    initSettings(defaults, environment());
    EXPECT_EQ(defaults.stringForKey("DISPLAY_NAME"), "Anna");
    EXPECT_EQ(defaults.integerForKey("VIDEO_RX_SIZE"), 2);
    EXPECT_EQ(defaults.integerForKey("PREF_SHOW_POINTER"), 0);
    EXPECT_EQ(defaults.stringForKey("VIDEO_TX_CAMERA_UUID"), "");
    EXPECT_EQ(defaults.integerForKey("TMP_SETTING_THUMBNAILS_POSITION"), 3);
    EXPECT_EQ(defaults.objectForKey("SHORTCUT_PAUSE"), shortcutRecord(3, false, true));
    // In nlohmann::json a false equals neither 0 nor 1, so this fails if the start rewrites the
    // value as an integer.
    EXPECT_EQ(defaults.objectForKey("LAUNCH_MAXIMIZED_KEY"), json(false));
}

TEST_F(SettingsTest, CameraPreferenceSkipsOurOwnCamerasAndSurvivesEnumerationFailures)
{
    struct Case {
        const char* what;
        std::function<std::vector<VideoCaptureDevice>()> devices;
        std::string expected;
    };
    // The names decide, not the ids. "Gathry", "Gathry Camera" and "Tessura Camera" are passed
    // over, while "My Gathry" is accepted, so a match anywhere in the name is not enough to
    // exclude a camera. When nothing usable is left, or the enumeration throws, the result is an
    // empty string and the start still completes.
    const std::vector<Case> cases = {
        {"first usable camera", [this] { return cameras; }, "v4l2:uvcvideo:usb-1"},
        {"only Gathry cameras", [] { return std::vector<VideoCaptureDevice>{{"a", "Gathry Camera"}, {"b", "Gathry"}}; }, ""},
        {"our camera host's camera first",
         [] { return std::vector<VideoCaptureDevice>{{"pw:tessura", "Tessura"}, {"usb", "USB Camera"}}; }, "usb"},
        {"only our camera host's cameras",
         [] { return std::vector<VideoCaptureDevice>{{"a", "Tessura"}, {"b", "Tessura Camera"}}; }, ""},
        {"no camera", [] { return std::vector<VideoCaptureDevice>{}; }, ""},
        {"enumeration fails", []() -> std::vector<VideoCaptureDevice> { throw std::runtime_error("device busy"); }, ""},
        {"name merely containing it", [] { return std::vector<VideoCaptureDevice>{{"c", "My Gathry"}}; }, "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A key that is present, even with an empty value, is never replaced. Without this removal
        // every case after the first would see the camera stored by the one before.
        defaults.removeObject("VIDEO_TX_CAMERA_UUID");
        SettingsEnvironment env = environment();
        env.videoCaptureDevices = c.devices;
        initSettings(defaults, env);
        // Comparing as JSON demands a stored string: where "" is expected, a null would not pass.
        EXPECT_EQ(defaults.objectForKey("VIDEO_TX_CAMERA_UUID"), json(c.expected));
    }
}

TEST_F(SettingsTest, LoginItemFollowsThePreferenceOnlyForTheInstalledProgram)
{
    // The first start stores LAUNCH_ON_STARTUP_KEY as 1 but, being portable, leaves the login item
    // alone. The second start finds that 1 and enables the item.
    initSettings(defaults, environment(/*portable=*/true));
    EXPECT_FALSE(loginItem.isEnabled()) << "a portable copy never touches the autostart entry";

    initSettings(defaults, environment(/*portable=*/false));
    EXPECT_TRUE(loginItem.isEnabled());

    // The item is enabled at this point, so the next start has to remove it actively, not merely
    // refrain from adding it.
    defaults.setInteger("LAUNCH_ON_STARTUP_KEY", 0);
    initSettings(defaults, environment(/*portable=*/false));
    EXPECT_FALSE(loginItem.isEnabled());
}

TEST_F(SettingsTest, StartupCopiesEverythingAndUpdatesOnlyTheFollowedFields)
{
    initSettings(defaults, environment());
    AppSettings start = readSettingsAtStartup(defaults);
    EXPECT_EQ(start.SETTING_displayName, "meeting-laptop");
    EXPECT_EQ(start.SETTING_videoRxSize, 2);
    EXPECT_TRUE(start.SETTING_checkUpdatesAtStartup);
    EXPECT_EQ(start.SETTING_pointerType, 1);

    defaults.setString("DISPLAY_NAME", "Anna");
    defaults.setInteger("PREF_FORCE_SD_QUALITY", 1);
    defaults.setInteger("VIDEO_RX_SIZE", 4);          // start-up only
    defaults.setInteger("CHECK_FOR_UPDATES_KEY", 0);  // start-up only
    // Changed only in the struct, not in the defaults. The false expected below shows that the
    // update reads this field again instead of carrying it over from the base.
    start.SETTING_showConnectedParticipants = true;
    // Fields that are not followed come from the struct passed in: videoRxSize stays 2 although
    // the defaults now hold 4.
    AppSettings updated = readSettingsUpdate(defaults, start);
    EXPECT_EQ(updated.SETTING_displayName, "Anna");
    EXPECT_TRUE(updated.SETTING_forceSD);
    EXPECT_EQ(updated.SETTING_videoRxSize, 2);
    EXPECT_TRUE(updated.SETTING_checkUpdatesAtStartup);
    EXPECT_FALSE(updated.SETTING_showConnectedParticipants);
}
