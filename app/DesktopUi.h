/*
 * Implements the core's AppUi with one object that owns the status item, the popovers, the view
 * controllers and the windows. Control comes in from two sides: the core calls the public
 * overrides, and the windows call the private ui::WindowDelegate overrides. The core names a
 * window by a UiWindow value, while the delegate callbacks carry a ui::Window pointer, so the
 * private helpers slot() and which() link the two forms. The members are in a deliberate order,
 * because it decides what is still alive while the windows are being destroyed.
 */
#pragma once
// The application core's view of the interface, on the Qt Widgets layer: the status item, the
// main popover with its header, code entry, presenter row and hub list, the three-dots submenu,
// the presenter chooser, message boxes, the licence agreement, the presenter window, the
// multicam windows and the settings window.
//
// It carries out what the core decides and reports every window event back to it
// (AppUiHandlers); what an event means for the session is the core's business. Main thread only.

#include "core/AppUi.h"
#include "ui/dialogs/DialogService.h"
#include "ui/windows/PopoverPlacement.h"
#include "ui/windows/StatusItem.h"
#include "ui/windows/WindowDelegate.h"

#include <QTimer>

#include <functional>
#include <memory>

namespace tessura {

namespace ui {
// Only declared here, so the unique_ptr members below point to incomplete types. The constructor
// and the destructor therefore have to be defined in a source file that includes the full class
// definitions, or deleting the members does not compile.
class MainMenuController;
class MainSubmenuController;
class SharingMenuController;
class PresenterViewController;
class MulticamViewController;
class UndockedMulticamViewController;
class Popover;
class Window;
class HubDiscovery;
class SettingsViewController;
}  // namespace ui

// The delegate base is private: outside code can neither call the window callbacks nor convert a
// DesktopUi to a WindowDelegate, while the class's own methods can still hand themselves to a
// window.
class DesktopUi final : public AppUi, private ui::WindowDelegate {
public:
    // main.cpp makes this object after QApplication, which the Qt widgets need, and before
    // Application, which gets a plain pointer to it. Being declared earlier, it also outlives
    // Application.
    explicit DesktopUi(ui::StatusItem::Backing backing = ui::StatusItem::Backing::Automatic);
    ~DesktopUi() override;

    // The discovery the header's address search steers (set before the popover first shows).
    void setHubDiscovery(std::shared_ptr<ui::HubDiscovery> discovery);
    const ui::StatusItem& statusItem() const { return _statusItem; }

    // Called during start-up, before the main event loop runs, so the licence window needs a loop
    // of its own. A termination request at that moment makes main end every running loop, and
    // start-up goes on from this method's return.
    bool runLicenseAgreement() override;

    // The handlers come by value because they are needed long after the call, and _handlers is the
    // member for them. The rows are only borrowed for the length of the call.
    void initMenu(AppUiHandlers handlers, const MenuRows& presenterRow, const MenuRows& submenuRows,
                  const MenuRows& sidebarRows) override;
    void applyMenuState(const MenuState& state) override;
    void refreshMenus() override;
    void setStatusItemEnabled(bool enabled) override;
    void setStatusItem(const StatusItemState& state) override;
    void setHeaderTitle(const std::string& title) override;
    void setHeaderSearchFieldHidden(bool hidden) override;
    void setHeaderSearchIconHidden(bool hidden) override;
    void setHeaderCancelIconHidden(bool hidden) override;
    bool isHeaderSearchFieldHidden() const override;
    std::string hubFilter() const override;
    void setHubItems(const MenuRows& rows) override;
    // An absent text can be told apart from an empty one, so callers should not use the two
    // interchangeably.
    void setMessage(const std::optional<std::string>& text, double interval) override;
    void setUpdateAppNotificationHidden(bool hidden) override;
    void setUpdateDriverNotificationHidden(bool hidden) override;
    // Returns before there is an answer: the result goes to done. Whatever done and checkCode
    // capture has to stay alive until then.
    void forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                           std::function<void(std::int32_t)> done) override;
    void cancelCodeEntry() override;

    // The bus callback in main.cpp asks this before it triggers the status item action, so a
    // second start leaves a menu that is already open alone.
    bool isMainPopoverShown() const override;
    void showMainPopover(bool highlightBorder, bool onTop) override;
    void setMainPopoverOnTop(bool onTop) override;
    void closeMainPopover() override;
    void showSubmenu(bool refresh) override;
    void closeSubmenu() override;
    void showPresenterChooser(const MenuRows& rows) override;
    void closePresenterChooser() override;

    // The strings and the callback may be empty: main passes no caption, no second button and a
    // null complete for a plain notice. It posts that call to the main queue first, since this
    // class belongs to the main thread.
    void showDialog(const std::string& message, const std::string& caption, const std::string& firstButton,
                    const std::string& secondButton, bool modal, std::function<void(int)> complete) override;
    void endModalSession() override;

    bool windowExists(UiWindow window) const override;
    bool isWindowVisible(UiWindow window) const override;
    bool isFullScreen(UiWindow window) const override;
    void toggleFullScreen(UiWindow window) override;
    UiRect windowFrame(UiWindow window) const override;
    UiRect contentRect(UiWindow window) const override;
    void performClose(UiWindow window) override;
    void orderOutAndForget(UiWindow window) override;
    void makeKeyAndOrderFront(UiWindow window) override;
    void fillMainScreenAndToggleFullScreen(UiWindow window) override;

    void openPresenterWindow(const std::string& caption, bool pausedTextShown, bool fullScreen) override;
    void setPresenterCaption(const std::string& caption, bool pausedTextShown) override;
    // The view travels as a plain 64-bit number, so no Qt type shows in the interface shared with
    // the core.
    std::uint64_t presenterContentView() const override;
    double presenterTitleBarHeight() const override;
    void setPresenterTitleBarHidden(bool hidden) override;
    void setPresenterPictureSize(double width, double height) override;
    void setPresenterContentSize(double width, double height, bool keepAspectRatio, bool center) override;
    void setPresenterContentHidden(bool hidden) override;
    void setPresenterWaitingIndicator(bool running) override;
    bool isPresenterContent(const void* object) const override;

    // The origin is optional, so a caller without a position passes nullopt instead of a made-up
    // point such as 0, 0.
    void openMulticamWindow(const std::optional<std::array<double, 2>>& origin) override;
    void openUndockedMulticamPreview(const std::optional<std::array<double, 2>>& origin) override;
    void openWirelessCameraPreview() override;
    // Has the same two-number form as the origins above but is not optional, so the result alone
    // cannot say that there is no preview.
    std::array<double, 2> multicamPreviewPoint() const override;
    double multicamPanelHeight() const override;
    std::uint64_t multicamPreviewView(UiWindow window) const override;
    void setMulticamPictureSize(int width, int height) override;
    void setMulticamStatus(const nlohmann::json& status) override;
    void openSettingsWindow(int tab) override;
    void closeVideoWindows() override;
    void closeSessionWindows() override;
    void orderOutVideoWindows() override;
    void activateApplication() override;

    // Tests and the screenshot tool look at the pieces.
    ui::MainMenuController* mainMenuController() const { return _mainMenuController.get(); }
    ui::Popover* mainMenuPopover() const { return _mainMenuPopover.get(); }
    ui::Popover* submenuPopover() const { return _mainSubmenuPopover.get(); }
    // The settings window's content, one for the process (its environment and hooks are wired at
    // start-up).
    ui::SettingsViewController* settingsViewController() const { return _settingsViewController.get(); }
    // The pointer is borrowed. It dangles once the owning unique_ptr is reset, so fetch it again
    // instead of keeping it across calls that may close windows.
    ui::Window* window(UiWindow which) const;

private:
    // The client's window that is in full screen, if one is.
    ui::Window* fullScreenWindow() const;
    // WindowDelegate
    bool windowShouldClose(ui::Window* window) override;
    void windowWillClose(ui::Window* window) override;
    void windowDidBecomeKey(ui::Window* window) override;
    void windowDidResignKey(ui::Window* window) override;
    void windowDidResize(ui::Window* window) override;
    void windowWillStartLiveResize(ui::Window* window) override;
    void windowDidEndLiveResize(ui::Window* window) override;
    void windowWillEnterFullScreen(ui::Window* window) override;
    void windowDidEnterFullScreen(ui::Window* window) override;
    void windowWillExitFullScreen(ui::Window* window) override;
    void windowDidExitFullScreen(ui::Window* window) override;
    void windowDidFailToEnterFullScreen(ui::Window* window) override;

    // Goes from a window back to its UiWindow value. The result is optional, so callers have to
    // handle a window without one.
    std::optional<UiWindow> which(const ui::Window* window) const;
    void report(ui::Window* window, WindowEvent event);
    // Belongs with _pendingResign and _pendingResignTimer.
    void flushPendingResign();
    // Returns the owning pointer itself, by reference, so a caller can fill or reset the member
    // and not just use the window.
    std::unique_ptr<ui::Window>& slot(UiWindow which);
    void statusItemClicked();
    void placeSubmenu();
    // A multicam window around a controller, in the client's style, above normal windows.
    std::unique_ptr<ui::Window> makeVideoWindow(ui::ViewController* content, bool resizable);
    void presentVideoWindow(ui::Window& window, ui::ViewController* content,
                            const std::optional<std::array<double, 2>>& origin);

    // Members are destroyed in reverse order, so the status item, the dialogs and the handlers
    // outlast every controller and window below. An event raised while a window is torn down still
    // finds _handlers alive.
    ui::StatusItem _statusItem;
    ui::DialogService _dialogs;
    AppUiHandlers _handlers;

    std::unique_ptr<ui::MainMenuController> _mainMenuController;
    std::unique_ptr<ui::MainSubmenuController> _mainSubmenuController;
    std::unique_ptr<ui::SharingMenuController> _sharingMenuController;
    // Declared after the menu controllers, so each popover is destroyed before them.
    std::unique_ptr<ui::Popover> _mainMenuPopover;
    std::unique_ptr<ui::Popover> _mainSubmenuPopover;
    std::unique_ptr<ui::Popover> _sharingMenuPopover;
    ui::PopoverPlacement _submenuPlacement = ui::PopoverPlacement::RightHanging;
    // Room for one window only: a second value would overwrite the first, so a waiting one has to
    // be dealt with before another is stored.
    std::optional<UiWindow> _pendingResign;
    QTimer _pendingResignTimer;
    bool _highlightBorder = false;
    bool _onTop = false;

    // The controllers stand before the windows, so a window goes away while its content's
    // controller still exists. Keep that order when adding a pair.
    std::unique_ptr<ui::PresenterViewController> _presenterController;
    std::unique_ptr<ui::MulticamViewController> _multicamViewController;
    std::unique_ptr<ui::UndockedMulticamViewController> _undockedMulticamViewController;
    std::unique_ptr<ui::Window> _presenterWindow;
    std::unique_ptr<ui::Window> _multicamWindow;
    std::unique_ptr<ui::Window> _undockedMulticamPreviewWindow;
    // There are two multicam controllers for three multicam windows: this one has no controller
    // member of its own.
    std::unique_ptr<ui::Window> _undockedWirelessCameraPreviewWindow;
    // main.cpp fills its environment and hooks once and keeps references to it, so making a new
    // one later would lose that wiring.
    std::unique_ptr<ui::SettingsViewController> _settingsViewController;
    std::unique_ptr<ui::Window> _settingsWindow;
};

}  // namespace tessura
