#pragma once
// The interface as the application core drives it: the status item, the main popover with its
// header, code entry, presenter row and hub list, the three-dots submenu and the presenter
// chooser, message dialogs, and the client's windows. The Qt Widgets implementation lives in
// app/DesktopUi (on the controllers of ui/); tests of the core use a recording one.
//
// The core decides, the interface carries out: what a window event means for the session is the
// core's (it hears every event through AppUiHandlers), how a window is drawn, sized to its content
// and placed on the screen is the interface's.
//
// Every call is made on the main thread, and every handler is called on the main thread.

#include "common/MenuItemProperty.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tessura {

// What the status item shows (the icon image name and the tooltip text).
struct StatusItemState {
    std::string image;    // "StatusIconNeutral", "StatusIconBlueNine", "StatusIconOrangeNine", "StatusIconWarning"
    std::string tooltip;  // localised, with the room label filled in

    bool operator==(const StatusItemState&) const = default;
};

// The main popover's header row. The title and the code are set together.
struct HeaderState {
    // Absent: the title stays as it is (outside a session the hub list and the code entry own it).
    std::optional<std::string> title;
    std::int32_t code = 0;  // shown beside the title; 0 = none
    bool searchFieldHidden = false;
    bool searchIconHidden = true;
    bool cancelIconHidden = true;
    bool closeIconHidden = true;

    bool operator==(const HeaderState&) const = default;
};

// The presenter row's slots, as the row's setters name them.
struct PresenterRowState {
    bool hidden = true;
    bool enabled = true;
    // 0 play; 1 presenting (stop and pause); 2 stop, resume shown disabled; 3 stop and resume;
    // 4 none of them.
    int playStatus = 4;
    bool openPresentationHidden = true;
    int addRemoveMyCameraStatus = 0;  // 0 hidden, 1 add my camera, 2 remove my camera
    bool setMeAsSpeakerHidden = true;
    int lockStatus = 0;  // 0 hidden, 1 lock, 2 unlock
    bool addPresentationHidden = true;
    bool multipresentation = false;

    bool operator==(const PresenterRowState&) const = default;
};

// One row of the three-dots submenu.
struct SubmenuRowState {
    bool hidden = false;
    bool enabled = true;

    bool operator==(const SubmenuRowState&) const = default;
};

// The rows of the three-dots submenu, by position.
enum SubmenuRow : int {
    SubmenuWirelessCamera = 0,
    SubmenuMulticam = 1,
    SubmenuSettings = 2,
    SubmenuDisconnect = 3,
    SubmenuQuit = 4,
};

// Everything the menus show for one state of the session, rendered at once.
struct MenuState {
    StatusItemState statusItem;
    HeaderState header;
    PresenterRowState presenterRow;
    std::array<SubmenuRowState, 5> submenu;
    // The main popover's red border while presenting (the highlight preference).
    bool highlightBorder = false;

    bool operator==(const MenuState&) const = default;
};

// The client's windows and popovers, as the core names them.
enum class UiWindow {
    MainPopover,
    Submenu,
    PresenterChooser,
    Presenter,
    Multicam,           // the docked multicam layout panel
    UndockedMulticam,   // the undocked multicam preview
    WirelessCamera,     // the wireless-camera preview (the undocked preview without its dock button)
    Settings,
    Dialog,
};

enum class WindowEvent {
    DidBecomeKey,
    DidResignKey,
    DidResize,
    WillStartLiveResize,
    DidEndLiveResize,
    WillEnterFullScreen,
    DidEnterFullScreen,
    WillExitFullScreen,
    DidExitFullScreen,
    DidFailToEnterFullScreen,
};

// A frame in the desktop's coordinates: y grows downwards, the origin is the top-left corner.
struct UiRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const UiRect&) const = default;
};

// What the interface reports back to the core. Set once, by initMenu.
struct AppUiHandlers {
    // The status item was clicked.
    std::function<void()> statusItemAction;
    // The header's icons: {"action": "search" | "dots" | "close"}.
    std::function<void(const nlohmann::json&)> headerAction;
    // The two update banners.
    std::function<void()> updateAppAction;
    std::function<void()> updateDriverAction;
    // The hub list must be rebuilt: the header's filter changed, or a delayed message showed.
    std::function<void()> updateHubs;
    // A window's or popover's key, resize and full-screen changes.
    std::function<void(UiWindow, WindowEvent)> windowEvent;
    // The window is about to close (its close button, performClose, or a popover that closed
    // itself); the core tidies up. Closing always goes ahead.
    std::function<void(UiWindow)> windowShouldClose;
    // A hub call on the current session, for the multicam panel's layout controls and its status
    // fetch; the completion (main thread) gets false when there is no session or the hub refused.
    std::function<void(const std::string& procedure, const nlohmann::json& arguments,
                       std::function<void(bool ok, const nlohmann::json& resultArguments)> completion)>
        hubCall;
};

class AppUi {
public:
    virtual ~AppUi() = default;

    // Shows the licence agreement modally (at start-up, before the event loop runs). True when the
    // user accepted it.
    virtual bool runLicenseAgreement() = 0;

    // ---- Menus -----------------------------------------------------------------------------
    // Once, at start-up: the handlers, and the fixed rows the core made (presenter row 0, the
    // five submenu rows, the eight settings-sidebar rows). The interface shows these rows; the
    // core changes them only through applyMenuState.
    virtual void initMenu(AppUiHandlers handlers, const MenuRows& presenterRow, const MenuRows& submenuRows,
                          const MenuRows& sidebarRows) = 0;
    // The whole rendered state: status item, header (title and code together), presenter row,
    // submenu rows and the popover's border. The popovers are re-laid out and keep their top
    // edges (refreshMenus).
    virtual void applyMenuState(const MenuState& state) = 0;
    // Re-lays out the main popover and the open submenu after their content changed.
    virtual void refreshMenus() = 0;
    virtual void setStatusItemEnabled(bool enabled) = 0;
    virtual void setStatusItem(const StatusItemState& state) = 0;

    // Header pieces that the hub list and the code entry set between renderings.
    virtual void setHeaderTitle(const std::string& title) = 0;
    virtual void setHeaderSearchFieldHidden(bool hidden) = 0;
    virtual void setHeaderSearchIconHidden(bool hidden) = 0;
    virtual void setHeaderCancelIconHidden(bool hidden) = 0;
    virtual bool isHeaderSearchFieldHidden() const = 0;
    // The header's filter: the text typed, "*" for a valid address, "#" for a text with a dot that
    // is no address.
    virtual std::string hubFilter() const = 0;

    // The hub list (ignored while a code is asked) and the message line (absent text hides it; a
    // positive interval shows it after that many seconds and then asks for updateHubs).
    virtual void setHubItems(const MenuRows& rows) = 0;
    virtual void setMessage(const std::optional<std::string>& text, double interval) = 0;
    virtual void setUpdateAppNotificationHidden(bool hidden) = 0;
    virtual void setUpdateDriverNotificationHidden(bool hidden) = 0;

    // Code entry for a room. For every code the user types the popover calls checkCode, whose
    // callback answers the accepted session code or a value below 1 for a wrong code (the popover
    // then asks again). One check runs at a time. done gets the accepted code, or 0 when the user
    // cancelled; an answer that comes after a cancel is not passed on.
    using CodeCheck = std::function<void(std::int32_t code, std::function<void(std::int32_t accepted)> callback)>;
    virtual void forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                                   std::function<void(std::int32_t code)> done) = 0;
    // Ends the code entry shown as its cancel does (done gets 0); nothing when none is shown.
    virtual void cancelCodeEntry() = 0;

    // ---- Popovers ------------------------------------------------------------------------
    virtual bool isMainPopoverShown() const = 0;
    // Shows the main popover under the status item, key, above other windows when onTop.
    virtual void showMainPopover(bool highlightBorder, bool onTop) = 0;
    virtual void setMainPopoverOnTop(bool onTop) = 0;
    virtual void closeMainPopover() = 0;
    // Shows the submenu beside the main popover (placed by the room it has on the screen);
    // refresh re-lays out its rows first.
    virtual void showSubmenu(bool refresh) = 0;
    virtual void closeSubmenu() = 0;
    // The presenter chooser at the pointer over the presenter window, with these rows.
    virtual void showPresenterChooser(const MenuRows& rows) = 0;
    virtual void closePresenterChooser() = 0;

    // ---- Dialogs -------------------------------------------------------------------------
    // A message box with one or two buttons. The completion gets the button pressed: 1 the first,
    // 2 the second. Requests made while one is shown wait their turn; none is dropped.
    virtual void showDialog(const std::string& message, const std::string& caption, const std::string& firstButton,
                            const std::string& secondButton, bool modal, std::function<void(int button)> complete) = 0;
    // An application-modal dialog that is showing stops blocking the other windows (it stays on
    // the screen and still answers).
    virtual void endModalSession() = 0;

    // ---- Windows -------------------------------------------------------------------------
    virtual bool windowExists(UiWindow window) const = 0;
    virtual bool isWindowVisible(UiWindow window) const = 0;
    virtual bool isFullScreen(UiWindow window) const = 0;
    virtual void toggleFullScreen(UiWindow window) = 0;
    // The window's frame (zero when it does not exist) and its content size.
    virtual UiRect windowFrame(UiWindow window) const = 0;
    virtual UiRect contentRect(UiWindow window) const = 0;
    // Asks the window to close as its close button would (the core hears windowShouldClose).
    virtual void performClose(UiWindow window) = 0;
    // Orders the window out and forgets it (the core already tidied up).
    virtual void orderOutAndForget(UiWindow window) = 0;
    // The window becomes key and comes to the front.
    virtual void makeKeyAndOrderFront(UiWindow window) = 0;
    // The main screen's frame, to fill on a failed full-screen switch.
    virtual void fillMainScreenAndToggleFullScreen(UiWindow window) = 0;

    // The presenter window: made with its caption and the paused text shown or not, 640 x (t +
    // 360) with t the title bar's height, centred (or straight into full screen).
    virtual void openPresenterWindow(const std::string& caption, bool pausedTextShown, bool fullScreen) = 0;
    virtual void setPresenterCaption(const std::string& caption, bool pausedTextShown) = 0;
    // The view that shows another presenter's screen: a surface handle, 0 when there is none.
    virtual std::uint64_t presenterContentView() const = 0;
    virtual double presenterTitleBarHeight() const = 0;
    virtual void setPresenterTitleBarHidden(bool hidden) = 0;
    // The picture area inside the presenter window (its letterbox), and the window's content
    // size and aspect ratio; centre it while it enters full screen.
    virtual void setPresenterPictureSize(double width, double height) = 0;
    virtual void setPresenterContentSize(double width, double height, bool keepAspectRatio, bool center) = 0;
    virtual void setPresenterContentHidden(bool hidden) = 0;
    virtual void setPresenterWaitingIndicator(bool running) = 0;
    // Whether a notification's object is the presenter window's content (its clicks count).
    virtual bool isPresenterContent(const void* object) const = 0;

    // The multicam windows: the docked layout panel at an origin (centred when absent), the
    // undocked preview at an origin (centred when absent), the wireless-camera preview (centred).
    // Each comes to the front, key, above normal windows.
    virtual void openMulticamWindow(const std::optional<std::array<double, 2>>& origin) = 0;
    virtual void openUndockedMulticamPreview(const std::optional<std::array<double, 2>>& origin) = 0;
    virtual void openWirelessCameraPreview() = 0;
    // The docked panel's preview origin inside its window.
    virtual std::array<double, 2> multicamPreviewPoint() const = 0;
    // The docked panel's frame height, known before the panel opens (docking places it by it).
    virtual double multicamPanelHeight() const = 0;
    // A multicam window's preview view: a surface handle. The docked panel's always exists (the room
    // video plays into it while the panel is hidden); the undocked ones' are 0 while their window
    // does not exist.
    virtual std::uint64_t multicamPreviewView(UiWindow window) const = 0;
    // The picture size of the room video, for the previews' letterbox.
    virtual void setMulticamPictureSize(int width, int height) = 0;
    // Hands the multicam panel the hub's layout status (its controls follow it).
    virtual void setMulticamStatus(const nlohmann::json& status) = 0;

    // The settings window, on a tab (-1: the one it shows).
    virtual void openSettingsWindow(int tab) = 0;

    // Windows that close when video in stops: the multicam panel and the undocked previews.
    virtual void closeVideoWindows() = 0;
    // Every window of a session: the message, multicam, undocked previews and settings windows.
    virtual void closeSessionWindows() = 0;
    // The multicam previews are ordered out and their preview views emptied.
    virtual void orderOutVideoWindows() = 0;

    // Brings the application forward (activate, ignoring other applications).
    virtual void activateApplication() = 0;
};

}  // namespace tessura
