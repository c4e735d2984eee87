/*
 * Gathers the strings by which separate parts of the system refer to the same setting, stored
 * preference, notification or bundle, with one namespace per use. The constants are inline, so all
 * files that include the header share one definition of each. They are plain char pointers, and ==
 * between two of them compares addresses, so text has to be compared through std::string,
 * std::string_view or strcmp. The compiler does not notice two constants with equal text, so check
 * a new string against those it will live beside.
 */
#pragma once
// The system's names: stream-settings keys, preference keys, in-process and system-wide
// notification names. The strings are part of the system's contracts; never change them.

namespace tessura {

// Stream settings (dictionary keys of a stream start request)
namespace settings {
// The strings in this group are the constant's name split at its capitals, in upper case, after
// SETTINGS_: HubIp becomes SETTINGS_HUB_IP.
inline constexpr const char* HubIp = "SETTINGS_HUB_IP";
inline constexpr const char* SizeType = "SETTINGS_SIZE_TYPE";
inline constexpr const char* CodecType = "SETTINGS_CODEC_TYPE";
inline constexpr const char* BitrateType = "SETTINGS_BITRATE_TYPE";
inline constexpr const char* Framerate = "SETTINGS_FRAMERATE";
inline constexpr const char* CameraOutUuid = "SETTINGS_CAMERA_OUT_UUID";
inline constexpr const char* VideoInView = "SETTINGS_VIDEO_IN_VIEW";
inline constexpr const char* ScreenOutService = "SETTINGS_SCREEN_OUT_SERVICE";
// Not the same key as prefs::ShowPointer, whose string is PREF_SHOW_POINTER. The pointer type and
// the high frame rate also have one key here and another in prefs, so a lookup with the constant
// from the wrong group finds nothing.
inline constexpr const char* ScreenOutShowPointer = "SETTINGS_SCREEN_OUT_SHOW_POINTER";
inline constexpr const char* ScreenOutPointerType = "SETTINGS_SCREEN_OUT_POINTER_TYPE";
inline constexpr const char* ScreenOutForceHighFramerate = "SETTINGS_SCREEN_OUT_FORCE_HIGH_FRAMERATE";
inline constexpr const char* ScreenOutScreenId = "SETTINGS_SCREEN_OUT_SCREEN_ID";
inline constexpr const char* ScreenOutName = "SETTINGS_SCREEN_OUT_NAME";
inline constexpr const char* ScreenInService = "SETTINGS_SCREEN_IN_SERVICE";
inline constexpr const char* ScreenInView = "SETTINGS_SCREEN_IN_VIEW";
inline constexpr const char* ScreenInSessionId = "SETTINGS_SCREEN_IN_SESSION_ID";
}  // namespace settings

// Preferences store keys
namespace prefs {
// Preference strings follow no single pattern: some end in _KEY, some start with PREF_ or TMP_,
// and some, such as DISPLAY_NAME, have neither. Use the constant and do not build the string from
// its name. A changed string would leave values saved under the old one unread.
inline constexpr const char* AutofocusKey = "AUTOFOCUS_KEY";
inline constexpr const char* LaunchOnStartupKey = "LAUNCH_ON_STARTUP_KEY";
inline constexpr const char* LaunchMaximizedKey = "LAUNCH_MAXIMIZED_KEY";
inline constexpr const char* DisplayName = "DISPLAY_NAME";
inline constexpr const char* VideoTxCodec = "VIDEO_TX_CODEC";
inline constexpr const char* VideoRxSize = "VIDEO_RX_SIZE";
inline constexpr const char* VideoRxCodec = "VIDEO_RX_CODEC";
inline constexpr const char* VideoRxBitrate = "VIDEO_RX_BITRATE";
inline constexpr const char* ScreenTxCodec = "SCREEN_TX_CODEC";
inline constexpr const char* DisablePowerSavingKey = "DISABLE_POWER_SAVING_KEY";
inline constexpr const char* DisableNotificationsKey = "DISABLE_NOTIFICATIONS_KEY";
inline constexpr const char* ConnectionBehaviour = "CONNECTION_BEHAVIOUR";
inline constexpr const char* CheckForUpdatesKey = "CHECK_FOR_UPDATES_KEY";
inline constexpr const char* VideoTxCameraUuid = "VIDEO_TX_CAMERA_UUID";
// From here to PreferredRooms the strings start with PREF_, which the constants leave out.
inline constexpr const char* PresenterInfo = "PREF_PRESENTER_INFO";
inline constexpr const char* ShowPointer = "PREF_SHOW_POINTER";
inline constexpr const char* PointerType = "PREF_POINTER_TYPE";
inline constexpr const char* KeepToolbarOnTop = "PREF_KEEP_TOOLBAR_ON_TOP";
inline constexpr const char* HighlightToolbarWhenPresenting = "PREF_HIGHLIGHT_TOOLBAR_WHEN_PRESENTING";
inline constexpr const char* AutoLockPresentation = "PREF_AUTO_LOCK_PRESENTATION";
inline constexpr const char* ShowCounterOnTopBar = "PREF_SHOW_COUNTER_ON_TOP_BAR";
inline constexpr const char* ForceSdQuality = "PREF_FORCE_SD_QUALITY";
inline constexpr const char* CloseMenuOnClick = "PREF_CLOSE_MENU_ON_CLICK";
inline constexpr const char* ShowDisconnectIcon = "PREF_SHOW_DISCONNECT_ICON";
inline constexpr const char* ReservedRoomEnabled = "PREF_RESERVED_ROOM_ENABLED";
inline constexpr const char* ReservedRoomCode = "PREF_RESERVED_ROOM_CODE";
inline constexpr const char* ZvrExtendedMonitorEnabled = "PREF_ZVR_EXTENDED_MONITOR_ENABLED";
inline constexpr const char* PluginAllowDefault = "PREF_PLUGIN_ALLOW_DEFAULT";
inline constexpr const char* ForceHighFramerate = "PREF_FORCE_HIGH_FRAMERATE";
inline constexpr const char* PreferredRooms = "PREF_PREFERRED_ROOMS";
// Unlike PREF_, the TMP_ prefix is kept in the constant's name, as Tmp.
inline constexpr const char* TmpSettingLayoutMode = "TMP_SETTING_LAYOUT_MODE";
inline constexpr const char* TmpSettingFillVideo = "TMP_SETTING_FILL_VIDEO";
inline constexpr const char* TmpSettingSpeakerDetection = "TMP_SETTING_SPEAKER_DETECTION";
inline constexpr const char* TmpSettingThumbnails = "TMP_SETTING_THUMBNAILS";
inline constexpr const char* TmpSettingThumbnailsPosition = "TMP_SETTING_THUMBNAILS_POSITION";
// Hand-over keys written before the settings window opens
inline constexpr const char* TmpHub = "TMP_HUB";
// The archive stored under TMP_HUB has a "users" member of its own. This key is a separate entry,
// so writing one leaves the other unchanged.
inline constexpr const char* TmpHubUsers = "TMP_HUB_USERS";
// Likewise separate from the "roomCode" member inside the TMP_HUB archive.
inline constexpr const char* TmpHubCode = "TMP_HUB_CODE";
inline constexpr const char* TmpMulticamEnabled = "TMP_MULTICAM_ENABLED";
}  // namespace prefs

// Shortcut records: preference keys and, with the same names, in-process notifications.
namespace shortcuts {
// Each string here serves both as a preference key and as a notification name, so changing one
// affects the saved record and the observers together. The SHORTCUT_ prefix keeps them apart from
// the strings in prefs and notes, neither of which uses it.
inline constexpr const char* SetMeAsPresenter = "SHORTCUT_SET_ME_AS_PRESENTER";
inline constexpr const char* SetMeAsPresenterOnExtended = "SHORTCUT_SET_ME_AS_PRESENTER_ON_EXTENDED";
inline constexpr const char* Pause = "SHORTCUT_PAUSE";
inline constexpr const char* SetMeAsActiveSpeaker = "SHORTCUT_SET_ME_AS_ACTIVE_SPEAKER";
inline constexpr const char* SetWebcamAsActiveSpeaker = "SHORTCUT_SET_WEBCAM_AS_ACTIVE_SPEAKER";
// Names the shortcut only. The bare words TOP, RIGHT, BOTTOM and LEFT in HubProtocol.h are
// separate constants and cannot stand in for these four.
inline constexpr const char* VideoStripTop = "SHORTCUT_VIDEO_STRIP_TOP";
inline constexpr const char* VideoStripRight = "SHORTCUT_VIDEO_STRIP_RIGHT";
inline constexpr const char* VideoStripLeft = "SHORTCUT_VIDEO_STRIP_LEFT";
inline constexpr const char* VideoStripBottom = "SHORTCUT_VIDEO_STRIP_BOTTOM";
inline constexpr const char* OpenCloseToolbar = "SHORTCUT_OPEN_CLOSE_TOOLBAR";
}  // namespace shortcuts

// In-process notification names
namespace notes {
// Most strings in this group end in _EVENT, but this one does not, so a test on the ending would
// miss it.
inline constexpr const char* DiscoveryService = "DISCOVERY_SERVICE";
inline constexpr const char* UpdateAppStatusEvent = "UPDATE_APP_STATUS_EVENT";
inline constexpr const char* EscPressedEvent = "ESC_PRESSED_EVENT";
inline constexpr const char* ClickEvent = "CLICK_EVENT";
inline constexpr const char* RightClickEvent = "RIGHT_CLICK_EVENT";
inline constexpr const char* DockEvent = "DOCK_EVENT";
inline constexpr const char* UndockEvent = "UNDOCK_EVENT";
inline constexpr const char* ResizeEvent = "RESIZE_EVENT";
inline constexpr const char* NewFrameSizeEvent = "NEW_FRAME_SIZE_EVENT";
// The string ends in _NOTIFICATION, a part the constant's name leaves out.
inline constexpr const char* SessionStatusChanged = "SESSION_STATUS_CHANGED_NOTIFICATION";
inline constexpr const char* SetMessageEvent = "SET_MESSAGE_EVENT";
inline constexpr const char* PreferredClickedEvent = "PREFERRED_CLICKED_EVENT";
// Posted by our display layer when the screens' arrangement or sizes change.
inline constexpr const char* ScreenParametersChanged = "NSApplicationDidChangeScreenParametersNotification";
}  // namespace notes

// System-wide notifications (between the client, the camera host and the legacy plug-in)
namespace plugin {
// System-wide names share one space with those of other processes, hence the dotted prefix where
// the in-process names have none. It also differs from the hub procedures, which start with
// "zvrnet.message." and travel over a hub session.
inline constexpr const char* Init = "zvrnet.plugin.message.init";
inline constexpr const char* Start = "zvrnet.plugin.message.start";
inline constexpr const char* Stop = "zvrnet.plugin.message.stop";
// Lacks the "plugin.message" part of the three names above, so matching on that prefix would not
// catch it.
inline constexpr const char* TargetClient = "zvrnet.target.client";
}  // namespace plugin

// Identifiers
namespace ids {
// macOS identifies an application by its bundle identifier, so each string has to equal the one in
// that bundle's Info.plist, letter for letter.
inline constexpr const char* ClientBundle = "com.varnesk.tessura.macos.app.client";
inline constexpr const char* CameraBundle = "com.varnesk.tessura.macos.app.camera";
inline constexpr const char* DriverLauncherBundle = "com.varnesk.tessura.macos.app.driverLauncher";
// Ends in clientLauncher, which the constant's name does not show; the similar driverLauncher
// above is a different bundle.
inline constexpr const char* LoginItemHelper = "com.varnesk.tessura.macos.app.clientLauncher";
}  // namespace ids

}  // namespace tessura
