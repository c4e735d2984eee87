#pragma once
// The application core's view of the interface, on the Qt Widgets layer: the status item, the
// message boxes and the licence agreement. The menus and windows of the seam answer as absent
// here until their widgets are wired in: nothing exists, nothing is shown.

#include "core/AppUi.h"
#include "ui/dialogs/DialogService.h"
#include "ui/windows/StatusItem.h"

#include <functional>

namespace tessura {

class DesktopUi final : public AppUi {
public:
    DesktopUi();

    bool runLicenseAgreement() override;

    // Menus
    void initMenu(AppUiHandlers handlers, const MenuRows&, const MenuRows&, const MenuRows&) override;
    void applyMenuState(const MenuState& state) override;
    void refreshMenus() override {}
    void setStatusItemEnabled(bool enabled) override;
    void setStatusItem(const StatusItemState& state) override;
    void setHeaderTitle(const std::string&) override {}
    void setHeaderSearchFieldHidden(bool) override {}
    void setHeaderSearchIconHidden(bool) override {}
    void setHeaderCancelIconHidden(bool) override {}
    bool isHeaderSearchFieldHidden() const override { return false; }
    std::string hubFilter() const override { return {}; }
    void setHubItems(const MenuRows&) override {}
    void setMessage(const std::optional<std::string>&, double) override {}
    void setUpdateAppNotificationHidden(bool) override {}
    void setUpdateDriverNotificationHidden(bool) override {}
    void forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                           std::function<void(std::int32_t)> done) override;

    // Popovers
    bool isMainPopoverShown() const override { return false; }
    void showMainPopover(bool, bool) override {}
    void setMainPopoverOnTop(bool) override {}
    void closeMainPopover() override {}
    void showSubmenu(bool) override {}
    void closeSubmenu() override {}
    void showPresenterChooser(const MenuRows&) override {}
    void closePresenterChooser() override {}

    // Dialogs
    void showDialog(const std::string& message, const std::string& caption, const std::string& firstButton,
                    const std::string& secondButton, bool modal, std::function<void(int)> complete) override;
    void endModalSession() override;

    // Windows
    bool windowExists(UiWindow) const override { return false; }
    bool isWindowVisible(UiWindow) const override { return false; }
    bool isFullScreen(UiWindow) const override { return false; }
    void toggleFullScreen(UiWindow) override {}
    UiRect windowFrame(UiWindow) const override { return {}; }
    UiRect contentRect(UiWindow) const override { return {}; }
    void performClose(UiWindow) override {}
    void orderOutAndForget(UiWindow) override {}
    void makeKeyAndOrderFront(UiWindow) override {}
    void fillMainScreenAndToggleFullScreen(UiWindow) override {}
    void openPresenterWindow(const std::string&, bool, bool) override {}
    void setPresenterCaption(const std::string&, bool) override {}
    std::uint64_t presenterContentView() const override { return 0; }
    double presenterTitleBarHeight() const override { return 22.0; }
    void setPresenterTitleBarHidden(bool) override {}
    void setPresenterPictureSize(double, double) override {}
    void setPresenterContentSize(double, double, bool, bool) override {}
    void setPresenterContentHidden(bool) override {}
    void setPresenterWaitingIndicator(bool) override {}
    bool isPresenterContent(const void*) const override { return false; }
    void openMulticamWindow(const std::optional<std::array<double, 2>>&) override {}
    void openUndockedMulticamPreview(const std::optional<std::array<double, 2>>&) override {}
    void openWirelessCameraPreview() override {}
    std::array<double, 2> multicamPreviewPoint() const override { return {0, 0}; }
    std::uint64_t multicamPreviewView(UiWindow) const override { return 0; }
    void setMulticamPictureSize(int, int) override {}
    void setMulticamStatus(const nlohmann::json&) override {}
    void openSettingsWindow(int) override {}
    void closeVideoWindows() override {}
    void closeSessionWindows() override {}
    void orderOutVideoWindows() override {}
    void activateApplication() override {}

private:
    ui::StatusItem _statusItem;
    ui::DialogService _dialogs;
    AppUiHandlers _handlers;
};

}  // namespace tessura
