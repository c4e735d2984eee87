/*
 * Implements AppUi without drawing anything: state the core sets lands in public fields, and many
 * actions also leave a text entry such as "openSettingsWindow:1" that a test looks up with called,
 * count or calls. The set of open windows is the shared state behind the window methods: opening
 * inserts, closing erases, and queries such as windowExists and windowFrame answer from it.
 * Answers travel back to the core through the callbacks it handed over: the handlers from
 * initMenu, a dialog's completion, and the check and done functions of a code request. Handlers
 * are empty until initMenu, so a window closed earlier notifies nobody.
 */
#pragma once
// The interface as tests see it: records every call and keeps what the core last showed (menu
// state, hub rows, header, popovers, windows), answers dialogs and code requests from a script,
// and closes windows the way the real interface does: through the core's windowShouldClose.
//
// Used on the main thread, like the real interface.

#include "core/AppUi.h"
#include "platform/dispatch/Dispatch.h"

#include <optional>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tessura::test {

// These names become part of recorded entries such as "performClose:Settings", so changing one
// breaks the tests that compare against it.
inline const char* windowName(UiWindow window)
{
    // There is no default case, which lets a compiler that checks enum switches point out an
    // enumerator added later without a name.
    switch (window) {
    case UiWindow::MainPopover: return "MainPopover";
    case UiWindow::Submenu: return "Submenu";
    case UiWindow::PresenterChooser: return "PresenterChooser";
    case UiWindow::Presenter: return "Presenter";
    case UiWindow::Multicam: return "Multicam";
    case UiWindow::UndockedMulticam: return "UndockedMulticam";
    case UiWindow::WirelessCamera: return "WirelessCamera";
    case UiWindow::Settings: return "Settings";
    case UiWindow::Dialog: return "Dialog";
    }
    // Reached only for a value that matches none of the cases; it keeps the function from running
    // off its end.
    return "?";
}

// The mutex member makes this class neither copyable nor movable, which also keeps the address
// that isPresenterContent compares stable.
class RecordingUi : public AppUi {
public:
    // Each setUpdateAppNotificationHidden, in order (main thread).
    std::vector<bool> appBannerCalls;
    struct Dialog {
        std::string message, caption, first, second;
        bool modal;
    };

    // ---- Script ---------------------------------------------------------------------------
    bool licenseAnswer = true;
    // Counted here because runLicenseAgreement leaves no entry in the recorded calls.
    int licenseShown = 0;
    // Codes the user "types" in order; 0 cancels. When empty the request waits.
    std::deque<std::int32_t> codesToType;
    // A scripted 0 adds nothing here, since it cancels without running the check.
    std::vector<std::int32_t> codeAnswers;  // what the check answered for each code
    bool autoDismissDialogs = true;
    // The driver-update banner as last set (unset: never touched).
    std::optional<bool> driverBannerHidden;
    std::string filter;                      // what the header's filter answers
    std::uint64_t multicamView = 0;          // the preview view of an open multicam window
    // Looked up before multicamView. With multicamView 5 and an entry of 9 for UndockedMulticam,
    // that window reports 9 while open and the others fall back to 5.
    std::map<UiWindow, std::uint64_t> previewViews;  // a window's own preview view, where it differs
    std::array<double, 2> previewPoint{0, 0};
    double panelHeight = 0;                  // the docked panel's frame height before it opens
    double titleBarHeight = 22.0;
    // Set by the test and not removed on closing, so a window that is opened again reports the
    // same frame.
    std::map<UiWindow, UiRect> frames;       // frames (and content rects) of open windows

    // ---- What the core showed ------------------------------------------------------------
    std::mutex mutex;
    AppUiHandlers handlers;
    MenuRows presenterRows, submenuRows, sidebarRows;
    std::optional<MenuState> menuState;
    // Goes up once per applyMenuState, which isn't in the recorded calls; comparing it before and
    // after tells whether a state arrived, even one equal to the last.
    int menuStatesApplied = 0;
    StatusItemState statusItem;
    MenuRows hubItems;
    std::optional<std::string> message;
    std::string headerTitle;
    bool headerSearchFieldHidden = false, headerSearchIconHidden = true, headerCancelIconHidden = true;
    bool mainPopoverShown = false, mainPopoverOnTop = false, submenuShown = false;
    MenuRows chooserRows;
    // The methods here never put MainPopover or PresenterChooser in this set; the main popover is
    // tracked by mainPopoverShown.
    std::set<UiWindow> windows;      // open windows
    std::set<UiWindow> fullScreen;
    std::string presenterCaption;
    bool presenterPausedTextShown = false;
    // Stays -2 until openSettingsWindow runs, and keeps the last tab after the window closes.
    int settingsTab = -2;
    nlohmann::json multicamStatus;
    std::array<double, 2> presenterContentSize{0, 0};
    bool presenterContentCentred = false;  // the last content size was centred (entering full screen)
    std::array<double, 2> presenterPictureSize{0, 0};
    // Empty both before the window was opened and when it was opened without an origin; the
    // recorded open call tells the two apart.
    std::optional<std::array<double, 2>> multicamOrigin, undockedOrigin;
    std::vector<Dialog> dialogs;
    // Oldest first, so answers go to dialogs in the order they were shown. An entry can be an
    // empty function.
    std::vector<std::function<void(int)>> pendingDialogs;
    // The presenter window's content, as its clicks name it.
    const int presenterContent = 0;

    bool runLicenseAgreement() override
    {
        ++licenseShown;
        return licenseAnswer;
    }

    // ---- Menus ---------------------------------------------------------------------------
    void initMenu(AppUiHandlers h, const MenuRows& presenter, const MenuRows& submenu, const MenuRows& sidebar) override
    {
        handlers = std::move(h);
        presenterRows = presenter;
        submenuRows = submenu;
        sidebarRows = sidebar;
        record("initMenu");
    }
    void applyMenuState(const MenuState& state) override
    {
        std::lock_guard lock(mutex);
        menuState = state;
        statusItem = state.statusItem;
        // A state without a title keeps the one already shown, while the three hidden flags below
        // are overwritten every time.
        if (state.header.title) headerTitle = *state.header.title;
        headerSearchFieldHidden = state.header.searchFieldHidden;
        headerSearchIconHidden = state.header.searchIconHidden;
        headerCancelIconHidden = state.header.cancelIconHidden;
        ++menuStatesApplied;
    }
    void refreshMenus() override {}
    void setStatusItemEnabled(bool enabled) override { record(std::string("statusItemEnabled=") + (enabled ? "1" : "0")); }
    void setStatusItem(const StatusItemState& state) override
    {
        std::lock_guard lock(mutex);
        statusItem = state;
    }
    void setHeaderTitle(const std::string& title) override { headerTitle = title; }
    void setHeaderSearchFieldHidden(bool hidden) override { headerSearchFieldHidden = hidden; }
    void setHeaderSearchIconHidden(bool hidden) override { headerSearchIconHidden = hidden; }
    void setHeaderCancelIconHidden(bool hidden) override { headerCancelIconHidden = hidden; }
    bool isHeaderSearchFieldHidden() const override { return headerSearchFieldHidden; }
    std::string hubFilter() const override { return filter; }
    void setHubItems(const MenuRows& rows) override
    {
        std::lock_guard lock(mutex);
        hubItems = rows;
    }
    void setMessage(const std::optional<std::string>& text, double) override { message = text; }
    void setUpdateAppNotificationHidden(bool hidden) override { appBannerCalls.push_back(hidden); }
    void setUpdateDriverNotificationHidden(bool hidden) override { driverBannerHidden = hidden; }

    void forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                           std::function<void(std::int32_t)> done) override
    {
        record("askPin:" + room + ":" + hubKey);
        _check = std::move(checkCode);
        // Holding a done function is what marks a request as open. Both functions must be in place
        // before typeNextCode, because a scripted code is checked at once.
        _done = std::move(done);
        typeNextCode();
    }
    // Types the next scripted code, as the popover would.
    void typeNextCode()
    {
        if (codesToType.empty() || !_done) return;
        const std::int32_t code = codesToType.front();
        // Removed before the check runs, because a refusal handled inside the check calls
        // typeNextCode again and must find the following code.
        codesToType.pop_front();
        if (code == 0) {
            cancelCodeEntry();
            return;
        }
        // With codes 1234 and 0 scripted and 1234 answered with 0, codeAnswers gets 0, the next
        // code cancels and done receives 0. Had the answer been 3, done would receive 3 and the
        // remaining codes would wait for the next request.
        _check(code, [this](std::int32_t accepted) {
            codeAnswers.push_back(accepted);
            // An answer after a cancel is not passed on.
            if (!_done) return;
            if (accepted >= 1) {
                // Moved to a local first, so that done can start another code request, which
                // assigns _done, without replacing the function that is running.
                auto done = std::move(_done);
                done(accepted);
            } else {
                typeNextCode();
            }
        });
    }
    // The header's cancel icon while a code is asked.
    void cancelCodeEntry() override
    {
        // Recorded even when no request is open, so the entry alone doesn't prove that a request
        // was cancelled.
        record("cancelCodeEntry");
        if (!_done) return;
        auto done = std::move(_done);
        done(0);
    }

    // ---- Popovers ------------------------------------------------------------------------
    bool isMainPopoverShown() const override { return mainPopoverShown; }
    void showMainPopover(bool, bool onTop) override
    {
        mainPopoverShown = true;
        mainPopoverOnTop = onTop;
        record("showMainPopover");
    }
    void setMainPopoverOnTop(bool onTop) override { mainPopoverOnTop = onTop; }
    void closeMainPopover() override
    {
        mainPopoverShown = false;
        record("closeMainPopover");
    }
    // Like the real one, the submenu shows only beside a shown main popover.
    void showSubmenu(bool) override
    {
        // Recorded before the check, so a refused attempt shows up in the calls while submenuShown
        // stays false.
        record("showSubmenu");
        if (!mainPopoverShown) return;
        submenuShown = true;
        windows.insert(UiWindow::Submenu);
    }
    void closeSubmenu() override
    {
        submenuShown = false;
        windows.erase(UiWindow::Submenu);
    }
    void showPresenterChooser(const MenuRows& rows) override
    {
        chooserRows = rows;
        record("showPresenterChooser");
    }
    void closePresenterChooser() override {}

    // ---- Dialogs -------------------------------------------------------------------------
    void showDialog(const std::string& message, const std::string& caption, const std::string& first,
                    const std::string& second, bool modal, std::function<void(int)> complete) override
    {
        {
            // The inner block releases the mutex before record locks it again; holding it across
            // that call would deadlock.
            std::lock_guard lock(mutex);
            dialogs.push_back({message, caption, first, second, modal});
        }
        record("dialog:" + message);
        // The first button is answered before showDialog returns, and the Dialog window never
        // counts as open. A dialog without a completion stays pending even with autoDismissDialogs
        // set.
        if (autoDismissDialogs && complete) {
            complete(1);
            return;
        }
        // On the screen until answered, or closed (which answers the second button, as a dialog
        // closed without a button does).
        windows.insert(UiWindow::Dialog);
        pendingDialogs.push_back(std::move(complete));
    }
    // The user presses a button of the dialog on the screen.
    void answerDialog(int button)
    {
        if (pendingDialogs.empty()) return;
        auto complete = std::move(pendingDialogs.front());
        pendingDialogs.erase(pendingDialogs.begin());
        // Done before the completion runs, because that may show another dialog and insert the
        // window again. With two dialogs pending, the first answer leaves the window open and the
        // second removes it.
        if (pendingDialogs.empty()) windows.erase(UiWindow::Dialog);
        if (complete) complete(button);
    }
    void endModalSession() override {}

    // ---- Windows -------------------------------------------------------------------------
    bool windowExists(UiWindow window) const override { return windows.count(window) != 0; }
    bool isWindowVisible(UiWindow window) const override { return windowExists(window); }
    bool isFullScreen(UiWindow window) const override { return fullScreen.count(window) != 0; }
    void toggleFullScreen(UiWindow window) override
    {
        // erase returns the number of elements removed, so 0 means the window wasn't full screen
        // and is added; 1 means it was and has just left.
        if (!fullScreen.erase(window)) fullScreen.insert(window);
        record(std::string("toggleFullScreen:") + windowName(window));
    }
    UiRect windowFrame(UiWindow window) const override
    {
        auto it = frames.find(window);
        // A closed window, or one the test gave no frame, yields a default UiRect.
        return windowExists(window) && it != frames.end() ? it->second : UiRect{};
    }
    UiRect contentRect(UiWindow window) const override { return windowFrame(window); }
    void performClose(UiWindow window) override
    {
        record(std::string("performClose:") + windowName(window));
        // Queued rather than run here, so the window still exists when performClose returns and
        // goes only once the main queue has run. The block holds a bare pointer, so this object
        // must outlive it.
        dispatch::mainQueue().async([this, window] { close(window); });
    }
    // The user's close button.
    void close(UiWindow window)
    {
        if (!windowExists(window)) return;
        // Called while the window is still in the set, so a handler asking windowExists gets true.
        // The close goes ahead whatever the handler does.
        if (handlers.windowShouldClose) handlers.windowShouldClose(window);
        if (window == UiWindow::Dialog) {
            // answerDialog decides whether the Dialog window goes, since it must stay while other
            // dialogs are pending; hence the return before the erase below.
            answerDialog(2);
            return;
        }
        windows.erase(window);
        fullScreen.erase(window);
    }
    void orderOutAndForget(UiWindow window) override
    {
        // Unlike close, this doesn't call windowShouldClose.
        record(std::string("orderOutAndForget:") + windowName(window));
        windows.erase(window);
    }
    void makeKeyAndOrderFront(UiWindow window) override { record(std::string("makeKeyAndOrderFront:") + windowName(window)); }
    // Leaves the entry "toggleFullScreen:" plus the window name, the same as a direct toggle.
    void fillMainScreenAndToggleFullScreen(UiWindow window) override { toggleFullScreen(window); }

    void openPresenterWindow(const std::string& caption, bool pausedTextShown, bool fullScreenNow) override
    {
        windows.insert(UiWindow::Presenter);
        if (fullScreenNow) fullScreen.insert(UiWindow::Presenter);
        presenterCaption = caption;
        presenterPausedTextShown = pausedTextShown;
        record("openPresenterWindow");
    }
    void setPresenterCaption(const std::string& caption, bool pausedTextShown) override
    {
        presenterCaption = caption;
        presenterPausedTextShown = pausedTextShown;
    }
    // Nonzero exactly while the presenter window is open.
    std::uint64_t presenterContentView() const override { return windowExists(UiWindow::Presenter) ? 7 : 0; }
    double presenterTitleBarHeight() const override { return titleBarHeight; }
    void setPresenterTitleBarHidden(bool hidden) override { record(std::string("presenterTitleBarHidden=") + (hidden ? "1" : "0")); }
    void setPresenterPictureSize(double width, double height) override { presenterPictureSize = {width, height}; }
    void setPresenterContentSize(double width, double height, bool, bool center) override
    {
        presenterContentSize = {width, height};
        presenterContentCentred = center;
    }
    void setPresenterContentHidden(bool) override {}
    void setPresenterWaitingIndicator(bool) override {}
    // Compares addresses, not values: a test passes the address of presenterContent to stand for a
    // click on the content.
    bool isPresenterContent(const void* object) const override { return object == &presenterContent; }

    void openMulticamWindow(const std::optional<std::array<double, 2>>& origin) override
    {
        windows.insert(UiWindow::Multicam);
        multicamOrigin = origin;
        record("openMulticamWindow");
    }
    void openUndockedMulticamPreview(const std::optional<std::array<double, 2>>& origin) override
    {
        windows.insert(UiWindow::UndockedMulticam);
        undockedOrigin = origin;
        record("openUndockedMulticamPreview");
    }
    void openWirelessCameraPreview() override
    {
        windows.insert(UiWindow::WirelessCamera);
        record("openWirelessCameraPreview");
    }
    std::array<double, 2> multicamPreviewPoint() const override { return previewPoint; }
    double multicamPanelHeight() const override { return panelHeight; }
    std::uint64_t multicamPreviewView(UiWindow window) const override
    {
        // Multicam is exempt from the open check and reports its view even when closed; any other
        // window reports 0 until it is open.
        if (window != UiWindow::Multicam && !windowExists(window)) return 0;
        const auto own = previewViews.find(window);
        return own != previewViews.end() ? own->second : multicamView;
    }
    void setMulticamPictureSize(int width, int height) override
    {
        record("multicamPictureSize:" + std::to_string(width) + "x" + std::to_string(height));
    }
    void setMulticamStatus(const nlohmann::json& status) override { multicamStatus = status; }
    void openSettingsWindow(int tab) override
    {
        windows.insert(UiWindow::Settings);
        settingsTab = tab;
        record("openSettingsWindow:" + std::to_string(tab));
    }
    void closeVideoWindows() override
    {
        record("closeVideoWindows");
        // Closes at once, not through the main queue as performClose does. Windows that aren't
        // open are skipped by close, so the handler hears only of open ones.
        for (UiWindow w : {UiWindow::Multicam, UiWindow::UndockedMulticam, UiWindow::WirelessCamera}) close(w);
    }
    void closeSessionWindows() override
    {
        record("closeSessionWindows");
        // The dialog goes first, so its completion runs while the other windows are still open.
        // Only the oldest pending dialog is answered, and the presenter window isn't in the list.
        for (UiWindow w : {UiWindow::Dialog, UiWindow::Multicam, UiWindow::UndockedMulticam, UiWindow::WirelessCamera,
                           UiWindow::Settings})
            close(w);
    }
    // Only recorded; the windows stay in the open set.
    void orderOutVideoWindows() override { record("orderOutVideoWindows"); }
    void activateApplication() override {}

    // ---- Reading the record --------------------------------------------------------------
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex);
        // Returns a copy, so the test can walk through it without holding the mutex.
        return _calls;
    }
    bool called(const std::string& call)
    {
        return count(call) != 0;
    }
    int count(const std::string& call)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        // Adds 1 for each exact match, so arguments must be included: "dialog:Hello" is found,
        // "dialog:" alone is not.
        for (const auto& c : _calls) n += c == call;
        return n;
    }
    void clearCalls()
    {
        std::lock_guard lock(mutex);
        // Empties only the call list; dialogs, appBannerCalls and the counters keep what they
        // have.
        _calls.clear();
    }

private:
    // Takes the mutex itself, so callers must not hold it.
    void record(const std::string& call)
    {
        std::lock_guard lock(mutex);
        _calls.push_back(call);
    }
    std::vector<std::string> _calls;
    CodeCheck _check;
    std::function<void(std::int32_t)> _done;
};

}  // namespace tessura::test
