// The client's windows: the presenter window with screen in, the docked and undocked multicam
// previews and the wireless-camera preview, Esc and the presenter window's clicks, picture sizes,
// and what the windows' key, resize, full-screen and close events mean for the session.
//
// All of it runs on the main thread; openPresenterWindow, closePresenterWindow and
// updatePresenterWindow may be called from anywhere and queue their work there.
// _windowResizingLock guards the two presenter-window flags the window events write.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "core/WindowGeometry.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"

#include <cmath>

namespace tessura {

using nlohmann::json;

namespace {

// The presenter window's caption: the presenter's name (the auditorium's title in auditorium
// mode), with the paused state beside it.
struct Caption {
    std::string text;
    bool paused;
};

// Without a localizer the key itself becomes the text. The paused state is returned beside the
// name and also written into it: with the name "Ann" and the state text "Paused" the result is
// {"Ann (Paused)", true}.
Caption presenterCaption(const HubFlags& flags, const std::function<std::string(const std::string&)>& localize)
{
    auto text = [&](const char* key) { return localize ? localize(key) : std::string(key); };
    const std::string name = flags.FLAG_hubMode == 3 ? text("PRESENTERWINDOW_TITLE_AUDITORIUM") : flags.FLAG_presenterName;
    if (!flags.FLAG_presenterPaused) return {name, false};
    return {resources::formatObjects("%@ (%@)", {name, text("PRESENTERWINDOW_TITLESTATE")}), true};
}

}  // namespace

// ---- Presenter window ---------------------------------------------------------------------------

void Application::openPresenterWindow(bool fullSize)
{
    tlog("[Application openPresenterWindow:]");
    dispatch::mainQueue().async([this, fullSize] {
        // The check runs inside the queued block, so of two calls made in quick succession the
        // second can find the window the first one opened and do nothing.
        if (!_deps.ui || _deps.ui->windowExists(UiWindow::Presenter)) return;
        // One snapshot of the flags serves both the caption and the session id, so the two
        // describe the same moment, which is when the block runs and not when the caller asked.
        const HubFlags flags = hubFlags();
        const Caption caption = presenterCaption(flags, _deps.localizedString);
        _deps.ui->activateApplication();
        _deps.ui->openPresenterWindow(caption.text, caption.paused, fullSize);
        // This number identifies the opening. closePresenterWindow compares it with the one its
        // caller passes, so a late request can't close a newer window.
        ++_presenterWindowsOpened;
        _screenInRetries = 0;
        // Screen in draws into the window's content view, so the window has to be opened first.
        startScreenInWithService("SCREENIN", _deps.ui->presenterContentView(), flags.FLAG_presenterSessionId);
        updateAppStatus();
    });
}

// With a number, closes only the opening that number stands for; without one, whichever is open.
// If a caller passes 3 and the window has since been reopened as number 4, the request is dropped.
// The close itself goes through windowShouldClose, which does the cleaning up.
void Application::closePresenterWindow(std::optional<std::uint64_t> opened)
{
    tlog("[Application closePresenterWindow]");
    dispatch::mainQueue().async([this, opened] {
        if (!_deps.ui || !_deps.ui->windowExists(UiWindow::Presenter)) return;
        if (opened && *opened != _presenterWindowsOpened) {
            tlog("[Application closePresenterWindow] The window shows a newer presenter; it stays");
            return;
        }
        // _presenterClosedByUser holds 2 from here until windowShouldClose sets it back to 0. A
        // second request in between stops here, so performClose is not queued twice.
        if (_presenterClosedByUser == 2) {
            tlog("[Application closePresenterWindow] Already in progress... skipping");
            return;
        }
        // A close of ours: the status logic may open the window again by itself.
        _presenterClosedByUser = 2;
        // The flag is set before performClose is queued, because windowShouldClose reads it to
        // tell a close of ours from the user's.
        dispatch::mainQueue().async([this] {
            if (_deps.ui) _deps.ui->performClose(UiWindow::Presenter);
        });
    });
}

void Application::updatePresenterWindow()
{
    // The flags are read and the caption built on the calling thread; only the finished text
    // travels to the main thread. While no presenter stream is available the window keeps the
    // caption it has.
    if (!_deps.ui) return;
    const HubFlags flags = hubFlags();
    if (!flags.FLAG_presenterStreamAvailable) return;
    const Caption caption = presenterCaption(flags, _deps.localizedString);
    dispatch::mainQueue().async([this, caption] {
        // An update never shows the paused text: the picture itself says it.
        if (_deps.ui && _deps.ui->windowExists(UiWindow::Presenter)) _deps.ui->setPresenterCaption(caption.text, false);
    });
}

// ---- Multicam windows ---------------------------------------------------------------------------

std::uint64_t Application::openMulticamPreviewView() const
{
    if (!_deps.ui) return 0;
    // The order decides which window wins when several are open: docked, undocked, then wireless
    // camera. A view of 0 means the window has none, and 0 is also the answer when none of the
    // three has one.
    for (UiWindow window : {UiWindow::Multicam, UiWindow::UndockedMulticam, UiWindow::WirelessCamera})
        if (std::uint64_t view = _deps.ui->multicamPreviewView(window)) return view;
    return 0;
}

// Points the engine's incoming video at the preview inside the given window. Call it after the
// window has been opened, since the view is asked for here; without an engine or a view the
// setting stays as it was.
void Application::handPreviewToVideoIn(UiWindow window)
{
    MediaEngine* engine = _gathryHubController.load();
    const std::uint64_t view = _deps.ui ? _deps.ui->multicamPreviewView(window) : 0;
    if (engine && view != 0) engine->changeSetting(settings::VideoInView, VideoSubsystemVideoIn, view);
}

// A docked window that is already open ends the call at once: it is not activated again and the
// status is not refreshed, unlike in undockedMulticamPreview.
void Application::multicamPreview()
{
    if (!_deps.ui || _deps.ui->windowExists(UiWindow::Multicam)) return;
    // Stays empty when no undocked preview is open, which leaves the position to
    // openMulticamWindow.
    std::optional<std::array<double, 2>> origin;
    if (_deps.ui->windowExists(UiWindow::UndockedMulticam)) {
        // The docked preview lands where the undocked one was.
        const std::array<double, 4> f = _deps.mainScreenVisibleFrame ? _deps.mainScreenVisibleFrame() : std::array<double, 4>{};
        const UiRect screen{f[0], f[1], f[2], f[3]};
        origin = dockedOrigin(_deps.ui->windowFrame(UiWindow::UndockedMulticam), _deps.ui->multicamPreviewPoint(),
                              _deps.ui->multicamPanelHeight(), screen);
    }
    _deps.ui->openMulticamWindow(origin);
    _deps.ui->activateApplication();
    handPreviewToVideoIn(UiWindow::Multicam);
    updateAppStatus();
}

// The counterpart of multicamPreview: the new window takes its position from the docked one if
// that is open. When the undocked window already exists, only the status is refreshed.
void Application::undockedMulticamPreview()
{
    if (!_deps.ui) return;
    if (!_deps.ui->windowExists(UiWindow::UndockedMulticam)) {
        std::optional<std::array<double, 2>> origin;
        if (_deps.ui->windowExists(UiWindow::Multicam))
            origin = undockedOrigin(_deps.ui->windowFrame(UiWindow::Multicam), _deps.ui->multicamPreviewPoint());
        _deps.ui->openUndockedMulticamPreview(origin);
        _deps.ui->activateApplication();
        handPreviewToVideoIn(UiWindow::UndockedMulticam);
    }
    updateAppStatus();
}

// The message notification is started even when the window is already open. windowShouldClose
// stops it again when this window closes.
void Application::undockedWirelessCameraPreview()
{
    if (!_deps.ui) return;
    if (!_deps.ui->windowExists(UiWindow::WirelessCamera)) {
        _deps.ui->openWirelessCameraPreview();
        _deps.ui->activateApplication();
        handPreviewToVideoIn(UiWindow::WirelessCamera);
    }
    // The client asks for the room video as the camera host would.
    startMessageNotification();
    updateAppStatus();
}

// ---- Keys and clicks ----------------------------------------------------------------------------

void Application::escPressed()
{
    if (!_deps.ui) return;
    // Only windows that are in full screen are toggled, so Esc can take a window out of full
    // screen but never put one into it. The docked multicam window is not covered.
    for (UiWindow window : {UiWindow::Presenter, UiWindow::UndockedMulticam, UiWindow::WirelessCamera})
        if (_deps.ui->windowExists(window) && _deps.ui->isFullScreen(window)) _deps.ui->toggleFullScreen(window);
}

// Clicks outside the presenter's content are ignored, and so are clicks while the multicam role is
// 0.
void Application::click(const void* object)
{
    if (!_deps.ui || !_deps.ui->isPresenterContent(object)) return;
    // A click on the presenter's picture in a multicam session makes the user the active speaker.
    if (roles().multicam != 0) _deps.notificationCenter->post(shortcuts::SetMeAsActiveSpeaker);
}

// Offers the presenters as a menu, built afresh from the flags on each click, with the current one
// checked. Picking a row hands it to connectPresenterAction.
void Application::rightClick(const void* object)
{
    if (!_deps.ui || !_deps.ui->isPresenterContent(object)) return;
    json presenters;
    std::string current;
    {
        // List and current presenter are copied under one lock so the check mark fits the list.
        // The lock is released before the menu is built and the window calls are made.
        std::lock_guard lock(_statusChangeLock);
        presenters = _flags.FLAG_presenterSessionIds;
        current = _currentPresenter;
    }
    MenuRows rows;
    if (presenters.is_array()) {
        int i = 0;
        for (const json& entry : presenters) {
            auto row = std::make_shared<MenuItemProperty>();
            row->showState = true;
            // An entry that is no object still gets a row, with an empty title and a null id, so
            // the row keys run on without gaps. From [{"name":"Ann","id":"a"}, 5] come row 0 "Ann"
            // and row 1 with no title.
            const std::optional<std::string> name = entry.is_object() ? statusString(entry, "name") : std::nullopt;
            const std::optional<std::string> id = entry.is_object() ? statusString(entry, "id") : std::nullopt;
            row->title = QString::fromStdString(name.value_or(""));
            row->userDefined_1 = id ? json(*id) : json();
            // A row without an id is never checked, even when the current presenter is empty.
            row->checked = id && *id == current;
            row->action = [this](const MenuActionArgument& argument) { connectPresenterAction(argument.item); };
            rows[i++] = row;
        }
    }
    // This comes before the old chooser is closed, so a click that finds no presenters leaves an
    // open chooser alone.
    if (rows.empty()) return;
    _deps.ui->closePresenterChooser();
    _deps.ui->activateApplication();
    _deps.ui->showPresenterChooser(rows);
}

// ---- Picture sizes ------------------------------------------------------------------------------

void Application::resizeObserver(const json& userInfo)
{
    if (!userInfo.is_object()) return;
    const std::string subsystem = statusString(userInfo, "subsystem").value_or("");
    const std::int64_t width = statusInt(userInfo, "width");
    const std::int64_t height = statusInt(userInfo, "height");
    // The size is remembered because the window events need it later: windowEvent applies it again
    // after a resize and on leaving full screen, when no new report need arrive.
    if (subsystem == "screenIn") {
        _screenInWidth = width;
        _screenInHeight = height;
    }
    tlog("resizeObserver");
    resizeWindowForSubsystem(subsystem, width, height);
}

// Incoming video only passes its size on to the multicam preview. Screen in resizes the presenter
// window to fit the picture; other subsystems are ignored, as is screen in without a presenter
// window.
void Application::resizeWindowForSubsystem(const std::string& subsystem, std::int64_t width, std::int64_t height)
{
    tlog("[Application resizeWindowForSubsystem:width:height:] subsystem: %s width:%ld height:%ld", subsystem.c_str(),
         static_cast<long>(width), static_cast<long>(height));
    if (!_deps.ui) return;
    if (subsystem == "videoIn") {
        _deps.ui->setMulticamPictureSize(static_cast<int>(width), static_cast<int>(height));
        return;
    }
    if (subsystem != "screenIn" || !_deps.ui->windowExists(UiWindow::Presenter)) return;
    const UiRect content = _deps.ui->contentRect(UiWindow::Presenter);
    // The title bar's height is part of the content height. With a bar of 28 and a picture area of
    // 800 by 450, the content is set to 800 by 478.
    const double t = std::round(_deps.ui->presenterTitleBarHeight());
    const std::optional<PictureArea> area =
        screenInPictureArea(static_cast<double>(width), static_cast<double>(height), content.width, content.height, t);
    if (!area) return;
    dispatch::mainQueue().async([this, area = *area, t] {
        // The window may have closed between queuing and running, so it is looked up again.
        if (!_deps.ui || !_deps.ui->windowExists(UiWindow::Presenter)) return;
        tlog("[Application resizeWindowForSubsystem:width:height:] new width:%f new height:%f rounded new width:%f "
             "rounded new height:%f",
             area.rawWidth, area.rawHeight, area.width, area.height);
        // The flag is copied out and the lock released before the window is touched, because the
        // window's own events take the same lock.
        bool entering;
        {
            std::lock_guard lock(_windowResizingLock);
            entering = _windowIsEnteringFullScreen;
        }
        _deps.ui->setPresenterPictureSize(area.width, area.height);
        _deps.ui->setPresenterContentSize(area.width, t + area.height, /*keepAspectRatio=*/true, /*center=*/entering);
    });
}

// ---- Window events ------------------------------------------------------------------------------

void Application::windowEvent(UiWindow window, WindowEvent event)
{
    if (!_deps.ui) return;
    AppUi& ui = *_deps.ui;
    // Applies the last reported screen-in size again. A width or height of 0 means there is no
    // size to apply. With unlessLiveResizing the flag is read when the queued block runs, so a
    // resize during a drag is dropped and the window doesn't fight the user's mouse.
    auto reapplyScreenInSize = [this](bool unlessLiveResizing) {
        const std::int64_t w = _screenInWidth, h = _screenInHeight;
        if (w == 0 || h == 0) return;
        dispatch::mainQueue().async([this, w, h, unlessLiveResizing] {
            if (unlessLiveResizing) {
                std::lock_guard lock(_windowResizingLock);
                if (_windowIsLiveResizing) return;
            }
            resizeWindowForSubsystem("screenIn", w, h);
        });
    };
    // The zero delay lets the next window speak first. Moving from the main popover to the
    // submenu, the popover's loss of focus sets the timer and the submenu's DidBecomeKey cancels
    // it; if no menu window takes the focus, the timer fires and the menu closes. An earlier timer
    // is cancelled so that one at most is pending.
    auto scheduleCloseMainMenu = [this] {
        if (_closeMainMenuTimer) _closeMainMenuTimer->cancel();
        _closeMainMenuTimer = dispatch::Timer::after(0.0, [this] { windowDidResignKey_closeMainMenu(); });
    };
    auto cancelCloseMainMenu = [this] {
        if (_closeMainMenuTimer && _closeMainMenuTimer->isValid()) _closeMainMenuTimer->cancel();
    };

    // Handled before the switch because it applies to whichever window failed, not just the
    // presenter's.
    if (event == WindowEvent::DidFailToEnterFullScreen) {
        ui.fillMainScreenAndToggleFullScreen(window);
        return;
    }
    switch (window) {
    case UiWindow::Presenter:
        switch (event) {
        case WindowEvent::WillStartLiveResize: {
            std::lock_guard lock(_windowResizingLock);
            _windowIsLiveResizing = true;
            break;
        }
        case WindowEvent::DidEndLiveResize:
            {
                // The inner block releases the lock and clears the flag before the size is
                // applied. The resizes during the drag were skipped, so this is where the window
                // gets its proportions back.
                std::lock_guard lock(_windowResizingLock);
                _windowIsLiveResizing = false;
            }
            reapplyScreenInSize(false);
            break;
        case WindowEvent::DidResize: reapplyScreenInSize(true); break;
        case WindowEvent::WillEnterFullScreen:
            {
                std::lock_guard lock(_windowResizingLock);
                // Despite its name the flag stays set for the whole time in full screen, until
                // WillExitFullScreen or a close clears it. Meanwhile resizeWindowForSubsystem
                // centres the content.
                _windowIsEnteringFullScreen = true;
            }
            // Each registration has to be given back: WillExitFullScreen does it on the normal way
            // out, windowShouldClose when the window closes while still in full screen.
            registerEsc();
            dispatch::mainQueue().async([this] {
                if (_deps.ui) _deps.ui->setPresenterTitleBarHidden(true);
            });
            break;
        case WindowEvent::DidEnterFullScreen: updateAppStatus(); break;
        case WindowEvent::WillExitFullScreen:
            {
                std::lock_guard lock(_windowResizingLock);
                _windowIsEnteringFullScreen = false;
            }
            unregisterEsc();
            ui.setPresenterTitleBarHidden(false);
            break;
        case WindowEvent::DidExitFullScreen:
            dispatch::mainQueue().async([this] {
                if (!_deps.ui || !_deps.ui->windowExists(UiWindow::Presenter)) return;
                // The picture size is read when this block runs, so a report that arrived during
                // the transition is already taken into account.
                const double t = std::round(_deps.ui->presenterTitleBarHeight());
                const auto size = exitFullScreenContentSize(static_cast<double>(_screenInWidth.load()),
                                                            static_cast<double>(_screenInHeight.load()), t);
                _deps.ui->setPresenterContentSize(size[0], size[1], /*keepAspectRatio=*/true, /*center=*/false);
            });
            break;
        case WindowEvent::DidResignKey: updateAppStatus(); break;
        default: break;
        }
        break;
    case UiWindow::Submenu:
        if (event == WindowEvent::DidBecomeKey) {
            // The focus has moved within the menu, so the close that the main popover's loss of
            // focus may have scheduled is called off.
            cancelCloseMainMenu();
            _submenuIsOpened = true;
        } else if (event == WindowEvent::DidResignKey) {
            // Leaving the submenu for anything but the main popover or the chooser closes both.
            scheduleCloseMainMenu();
            _submenuIsOpened = false;
            _submenuResignTime = std::chrono::steady_clock::now();
        }
        break;
    case UiWindow::PresenterChooser:
        if (event == WindowEvent::DidBecomeKey) cancelCloseMainMenu();
        break;
    case UiWindow::MainPopover:
        if (event == WindowEvent::DidBecomeKey) {
            cancelCloseMainMenu();
            // Going back to the main popover closes the submenu that was open beside it.
            ui.closeSubmenu();
        } else if (event == WindowEvent::DidResignKey && settings()->SETTING_closeMenuOnClick) {
            // Unlike the submenu, the popover closes on losing the focus only if the setting asks
            // for it.
            scheduleCloseMainMenu();
        }
        break;
    default: break;
    }
}

// Runs from the timer set in windowEvent. The popover may be gone by then; in that case no close
// time is recorded.
void Application::windowDidResignKey_closeMainMenu()
{
    if (!_deps.ui) return;
    if (!_deps.ui->isMainPopoverShown()) return;
    tlog("[Application windowDidResignKey] The menu lost the focus: closed");
    _mainMenuResignCloseTime = std::chrono::steady_clock::now();
    _deps.ui->closeMainPopover();
}

// Undoes what opening each window set up, whether the close came from the user or from
// performClose.
void Application::windowShouldClose(UiWindow window)
{
    if (!_deps.ui) return;
    switch (window) {
    case UiWindow::Presenter:
        // A window that closes in full screen never leaves it: what entering it took is given
        // back here, Escape first of all, which is held for the whole desktop.
        {
            std::lock_guard lock(_windowResizingLock);
            _windowIsEnteringFullScreen = false;
        }
        unregisterEsc();
        _deps.ui->setPresenterTitleBarHidden(false);
        // 2 marks a close begun by closePresenterWindow and goes back to 0, so the window may
        // reopen by itself. Any other value means the user closed it, which is kept as 1.
        if (_presenterClosedByUser == 2) {
            _presenterClosedByUser = 0;
        } else {
            // The user closed it: the status logic leaves it closed until the user opens it.
            _presenterOpenedByUser = 0;
            _presenterClosedByUser = 1;
        }
        // The status update is handed over as a callback to stopScreenIn and not called directly
        // here.
        stopScreenIn([this] { updateAppStatus(); });
        break;
    case UiWindow::Settings:
        _settingsHandOverCode = 0;
        // Queued, so the settings are applied after this handler has returned.
        dispatch::mainQueue().async([this] { updateFromSettings(); });
        break;
    case UiWindow::Multicam:
    case UiWindow::UndockedMulticam:
    case UiWindow::WirelessCamera:
        if (window == UiWindow::WirelessCamera) stopMessageNotification();
        // The window is let go only after this handler has returned, and the status is updated
        // after that, so it is worked out without this window.
        dispatch::mainQueue().async([this, window] {
            if (_deps.ui) _deps.ui->orderOutAndForget(window);
            updateAppStatus();
        });
        break;
    default: break;
    }
}

}  // namespace tessura
