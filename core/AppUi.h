#pragma once
// The interface as the application core drives it: the status item, message dialogs, the main
// popover's code entry and header, and the windows. The Qt Widgets implementation lives in ui/;
// tests of the core use a recording one. Every call is made on the main thread.

#include "common/MenuItemProperty.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tessura {

// What the status item shows (the icon image name and the tooltip text).
struct StatusItemState {
    std::string image;    // "StatusIconNeutral", "StatusIconBlueNine", "StatusIconOrangeNine", "StatusIconWarning"
    std::string tooltip;  // localised, with the room label filled in
};

class AppUi {
public:
    virtual ~AppUi() = default;

    // Shows the licence agreement modally (at start-up, before the event loop runs). True when the
    // user accepted it.
    virtual bool runLicenseAgreement() = 0;

    // Status item
    virtual void setStatusItemEnabled(bool enabled) = 0;
    virtual void setStatusItem(const StatusItemState& state) = 0;

    // A message box with one or two buttons. The completion gets the button pressed: 1 the first,
    // 2 the second. Requests made while one is shown wait their turn; none is dropped.
    virtual void showDialog(const std::string& message, const std::string& caption, const std::string& firstButton,
                            const std::string& secondButton, bool modal, std::function<void(int button)> complete) = 0;
    // An application-modal dialog that is showing stops blocking the other windows (it stays on
    // the screen and still answers).
    virtual void endModalSession() = 0;

    // Main popover: code entry for a room. For every code the user types the popover calls
    // checkCode, whose callback answers the accepted session code or a value below 1 for a wrong
    // code (the popover then asks again). done gets the accepted code, or 0 when the user cancelled.
    using CodeCheck = std::function<void(std::int32_t code, std::function<void(std::int32_t accepted)> callback)>;
    virtual void forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                                   std::function<void(std::int32_t code)> done) = 0;
    virtual void setHeaderSearchFieldHidden(bool hidden) = 0;
    virtual void setHeaderTitle(const std::string& title) = 0;
    virtual void setHeaderCancelIconHidden(bool hidden) = 0;
    virtual void setHubItems(const MenuRows& rows) = 0;
    virtual void closeMainPopover() = 0;

    // Windows
    virtual bool presenterWindowExists() const = 0;
    virtual void openPresenterWindow(bool fullSize) = 0;
    virtual void closePresenterWindow() = 0;
    // The view that shows another presenter's screen: a surface handle, 0 when there is none.
    virtual std::uint64_t presenterContentView() const = 0;
    virtual void setPresenterContentHidden(bool hidden) = 0;
    virtual void setPresenterWaitingIndicator(bool running) = 0;
    // The message, multicam, undocked previews and settings windows that exist perform a close.
    virtual void closeSessionWindows() = 0;
    // The multicam previews are ordered out and their preview view emptied (video in stops).
    virtual void orderOutVideoWindows() = 0;
    // The multicam panel's preview view: a surface handle, 0 when there is none.
    virtual std::uint64_t multicamPreviewView() const = 0;
};

}  // namespace tessura
