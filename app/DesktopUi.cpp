#include "app/DesktopUi.h"

#include "platform/log/Log.h"
#include "ui/license/LicenseViewController.h"

namespace tessura {

DesktopUi::DesktopUi() = default;

bool DesktopUi::runLicenseAgreement()
{
    ui::LicenseViewController license;
    return license.runModal() == 1;
}

void DesktopUi::initMenu(AppUiHandlers handlers, const MenuRows&, const MenuRows&, const MenuRows&)
{
    _handlers = std::move(handlers);
    _statusItem.setAction(_handlers.statusItemAction);
}

void DesktopUi::applyMenuState(const MenuState& state)
{
    setStatusItem(state.statusItem);
}

void DesktopUi::setStatusItemEnabled(bool enabled)
{
    _statusItem.setEnabled(enabled);
}

void DesktopUi::setStatusItem(const StatusItemState& state)
{
    _statusItem.setImage(QString::fromStdString(state.image));
    _statusItem.setToolTip(QString::fromStdString(state.tooltip));
}

void DesktopUi::showDialog(const std::string& message, const std::string& caption, const std::string& firstButton,
                           const std::string& secondButton, bool modal, std::function<void(int)> complete)
{
    ui::DialogRequest request;
    request.messageText = QString::fromStdString(message);
    if (!caption.empty()) request.captionText = QString::fromStdString(caption);
    if (!firstButton.empty()) request.firstButtonText = QString::fromStdString(firstButton);
    if (!secondButton.empty()) request.secondButtonText = QString::fromStdString(secondButton);
    request.modal = modal;
    request.complete = [complete = std::move(complete)](bool first) {
        if (complete) complete(first ? 1 : 2);
    };
    _dialogs.show(std::move(request));
}

void DesktopUi::endModalSession()
{
    _dialogs.endModalSession();
}

void DesktopUi::forRoomNameAskPin(const std::string&, const std::string&, CodeCheck, std::function<void(std::int32_t)> done)
{
    // The code entry lives in the main popover, which this build does not have yet: the join
    // ends as a cancelled code entry.
    tlog("[DesktopUi forRoomNameAskPin] Code entry is not available");
    if (done) done(0);
}

}  // namespace tessura
