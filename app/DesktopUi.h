#pragma once
// The application core's view of the interface, on the Qt Widgets layer: the status item, the
// message boxes and the licence agreement. Windows that the client does not have yet (the main
// popover with its header, hub list and code entry, the presenter and multicam windows) answer as
// absent.

#include "core/AppUi.h"
#include "ui/dialogs/DialogService.h"
#include "ui/windows/StatusItem.h"

#include <functional>

namespace tessura {

class DesktopUi final : public AppUi {
public:
    DesktopUi();

    bool runLicenseAgreement() override;
    void setStatusItemEnabled(bool enabled) override;
    void setStatusItem(const StatusItemState& state) override;
    void showDialog(const std::string& message, const std::string& caption, const std::string& firstButton,
                    const std::string& secondButton, bool modal, std::function<void(int)> complete) override;
    void endModalSession() override;
    void forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                           std::function<void(std::int32_t)> done) override;
    void setHeaderSearchFieldHidden(bool) override {}
    void setHeaderTitle(const std::string&) override {}
    void setHeaderCancelIconHidden(bool) override {}
    void setHubItems(const MenuRows&) override {}
    void closeMainPopover() override {}
    bool presenterWindowExists() const override { return false; }
    void openPresenterWindow(bool) override {}
    void closePresenterWindow() override {}
    std::uint64_t presenterContentView() const override { return 0; }
    void setPresenterContentHidden(bool) override {}
    void setPresenterWaitingIndicator(bool) override {}
    void closeSessionWindows() override {}
    void orderOutVideoWindows() override {}
    std::uint64_t multicamPreviewView() const override { return 0; }

private:
    ui::StatusItem _statusItem;
    ui::DialogService _dialogs;
};

}  // namespace tessura
