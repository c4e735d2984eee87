// The menus: the fixed rows made once, the hub list rebuilt from discovery, the whole menu state
// rendered from the session state, and the actions of the status item, the header, the three-dots
// submenu, the update banners and the presenter chooser.
//
// Rendering and the actions run on the main thread; updateAppStatus may be called from anywhere
// and queues its work there. Each rendering reads the roles in one hold of the status lock.
#include "common/Keys.h"
#include "core/AppUi.h"
#include "core/Application.h"
#include "core/MenuRendering.h"
#include "core/SessionRules.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"

namespace tessura {

using nlohmann::json;

namespace {

std::string text(const ApplicationDependencies& deps, const char* key)
{
    return deps.localizedString ? deps.localizedString(key) : std::string(key);
}

MenuItemPropertyPtr row(const std::string& title, MenuAction action)
{
    auto item = std::make_shared<MenuItemProperty>();
    item->title = QString::fromStdString(title);
    item->action = std::move(action);
    return item;
}

}  // namespace

void Application::initMenu()
{
    dispatch::assertMainThread("Application initMenu");
    if (!_deps.ui) return;

    auto presenter = std::make_shared<MenuItemProperty>();
    presenter->height = 45.0;
    presenter->hidden = true;
    presenter->userDefined_1 = 4;
    presenter->userDefined_2 = true;
    presenter->userDefined_3 = 0;
    presenter->userDefined_4 = true;
    presenter->userDefined_5 = true;
    presenter->userDefined_6 = true;
    presenter->action = [this](const MenuActionArgument& argument) { presenterAction(argument.info); };
    _presenterRows = {{0, presenter}};

    _submenuRows = {
        {SubmenuWirelessCamera, row(text(_deps, "WIRELESSCAMERA_TITLE"), [this](const MenuActionArgument&) { wirelessCameraMenuItemAction(); })},
        {SubmenuMulticam, row(text(_deps, "THREEDOTSMENU_MULTICAM"), [this](const MenuActionArgument&) { multicamLayoutMenuItemAction(); })},
        {SubmenuSettings, row(text(_deps, "THREEDOTSMENU_SETTINGS"), [this](const MenuActionArgument&) { settingsMenuItemAction(-1); })},
        {SubmenuDisconnect, row(text(_deps, "THREEDOTSMENU_DISCONNECT"), [this](const MenuActionArgument&) { disconnectMenuItemAction(); })},
        {SubmenuQuit, row(text(_deps, "THREEDOTSMENU_QUIT"), [this](const MenuActionArgument&) { quitMenuItemAction(_deps.terminate); })},
    };

    // The settings sidebar: the settings window performs the rows itself; each row carries its
    // tab in userDefined_1.
    static const char* const tabs[] = {"SETTINGS_TAB_ROOMINFO",     "SETTINGS_TAB_GENERAL", "SETTINGS_TAB_PRESENTATION",
                                       "SETTINGS_TAB_MULTICAM",     "SETTINGS_TAB_PLUGINS", "SETTINGS_TAB_ACCESSIBILITY",
                                       "SETTINGS_TAB_SUPPORT",      "SETTINGS_TAB_LOGS"};
    _sidebarRows.clear();
    for (int i = 0; i < 8; ++i) {
        auto item = row(text(_deps, tabs[i]), {});
        item->userDefined_1 = i;
        item->backgroundColor = QColor::fromRgbF(229.0 / 255.0, 229.0 / 255.0, 229.0 / 255.0, 1.0);
        item->highlightBackgroundColor = QColor::fromRgbF(0.8, 0.8, 0.8, 1.0);
        item->underlineOnHover = true;
        _sidebarRows[i] = item;
    }

    AppUiHandlers handlers;
    handlers.statusItemAction = [this] { statusItemAction(); };
    handlers.headerAction = [this](const json& argument) { headerAction(argument); };
    handlers.updateAppAction = [this] { updateAppAction(); };
    handlers.updateDriverAction = [this] { updateDriverAction(); };
    handlers.updateHubs = [this] { updateHubs(); };
    handlers.windowEvent = [this](UiWindow window, WindowEvent event) { windowEvent(window, event); };
    handlers.windowShouldClose = [this](UiWindow window) { windowShouldClose(window); };
    handlers.hubCall = [this](const std::string& procedure, const json& arguments,
                              std::function<void(bool, const json&)> completion) {
        callHub(procedure, arguments, [completion = std::move(completion)](const wamp::CallResult& result) {
            if (completion) completion(result.ok, result.args);
        });
    };
    _deps.ui->initMenu(std::move(handlers), _presenterRows, _submenuRows, _sidebarRows);

    // The header: no title, the search field shown, its icons hidden.
    _deps.ui->setHeaderTitle("");
    _deps.ui->setHeaderSearchFieldHidden(false);
    _deps.ui->setHeaderSearchIconHidden(true);
    _deps.ui->refreshMenus();
}

// ---- Hub list -----------------------------------------------------------------------------------

void Application::hubsChanged()
{
    if (clientRole() != 0) {
        tlog("[Application hubsChanged:] Ignored because we are in session");
        return;
    }
    std::map<std::string, DiscoveredHubPtr> hubs = _deps.discoveredHubs ? _deps.discoveredHubs() : decltype(hubs){};
    // Rooms locked by a room code and empty are not offered, except the user's reserved room.
    const auto [reservedEnabled, reservedCode] = reservedRoomPreference();
    auto shown = filterHubs(hubs, reservedEnabled, reservedCode);
    dispatch::mainQueue().async([this, shown = std::move(shown)]() mutable {
        const bool any = !shown.empty();
        setDiscoveredHubs(std::move(shown));
        if (any) updateAppStatus();
        else updateHubs();
    });
}

void Application::updateHubs()
{
    tlog("[Application updateHubs]");
    if (!_deps.ui) return;
    if (_deps.ui->isHeaderSearchFieldHidden() && !_isWaitingForPin) {
        _deps.ui->setHeaderCancelIconHidden(true);
        _deps.ui->setHeaderSearchIconHidden(false);
    }
    updateHubs(true);
}

void Application::updateHubs(bool refresh)
{
    dispatch::assertMainThread("Application updateHubs:");
    if (!_deps.ui) return;
    AppUi& ui = *_deps.ui;
    std::map<std::string, DiscoveredHubPtr> hubs;
    {
        std::lock_guard lock(_sessionMutex);
        hubs = _discoveredHubs;
    }
    // While the search field holds an address the message line is the search's (an invalid address,
    // or no hub answering at the address searched): a refresh of the list neither hides nor replaces
    // it. Only a hub that answered, which lists a row, takes it away.
    const std::string filter = ui.hubFilter();
    const bool searchOwnsMessage = isAddressFilter(filter);
    auto refreshMenus = [this, refresh] {
        if (refresh) dispatch::mainQueue().async([this] {
            if (_deps.ui) _deps.ui->refreshMenus();
        });
        else _deps.ui->refreshMenus();
    };
    if (hubs.empty()) {
        if (!_isWaitingForPin) {
            ui.setHubItems({});
            if (!searchOwnsMessage) ui.setMessage(text(_deps, "MAINMENU_DISCOVERY_NOROOMS"), 0);
        }
        refreshMenus();
        return;
    }

    const auto [reservedEnabled, reservedCode] = reservedRoomPreference();
    HubRowsInput input;
    input.hubs = &hubs;
    input.filter = filter;
    input.reservedEnabled = reservedEnabled;
    input.reservedCode = reservedCode;
    input.joinAction = [this](const MenuActionArgument& argument) { joinSessionAction(argument.info); };
    input.startAction = [this](const MenuActionArgument& argument) { startSessionAction(argument.info); };
    input.sortRooms = _deps.sortRooms;
    input.enabled = roles().transition == 0;
    const HubRows made = hubRowsFor(input);
    if (made.madeAnyRow || !searchOwnsMessage) ui.setMessage(std::nullopt, 0);
    ui.setHubItems(made.rows);
    if (!_isWaitingForPin) {
        if (_initialDiscoveryTimer && _initialDiscoveryTimer->isValid()) _initialDiscoveryTimer->cancel();
        ui.setHeaderTitle("");
    }
    if (!made.madeAnyRow && !searchOwnsMessage) {
        if (!_isWaitingForPin) ui.setMessage(text(_deps, "MAINMENU_DISCOVERY_NOROOMS"), 0);
        if (!refresh) {
            ui.refreshMenus();
            return;
        }
    }
    if (refresh) refreshMenus();
}

void Application::noHubsFound()
{
    tlog("[Application noHubsFound]");
    dispatch::mainQueue().async([this] {
        if (!_deps.ui) return;
        _deps.ui->setHubItems({});
        if (!isAddressFilter(_deps.ui->hubFilter())) _deps.ui->setMessage(text(_deps, "MAINMENU_DISCOVERY_NOROOMS"), 0);
        _deps.ui->refreshMenus();
    });
}

// ---- Rendering ----------------------------------------------------------------------------------

MenuSnapshot Application::menuSnapshot() const
{
    MenuSnapshot s;
    const Roles r = roles();
    s.clientRole = r.client;
    s.transition = r.transition;
    s.presenterRole = r.presenter;
    s.multicamRole = r.multicam;
    s.flags = hubFlags();
    DiscoveredHubPtr hub = this->hub();
    s.room = hub ? hub->room().value_or("") : std::string();
    s.code = _code;
    s.isWaitingForPin = _isWaitingForPin;
    s.ownSessionId = ownSessionId();
    s.screenOutState = streamState(VideoSubsystemScreenOut);
    s.screenOutTransition = streamTransition(VideoSubsystemScreenOut);
    s.cameraOutState = streamState(VideoSubsystemCameraOut);
    s.warning = isWarningActive();
    s.pluginsAreInstalled = _deps.pluginsAreInstalled && _deps.pluginsAreInstalled() != 0;
    s.isMulticamAvailable = isMulticamAvailable();
    if (_deps.ui) {
        s.presenterWindowOpen = _deps.ui->windowExists(UiWindow::Presenter);
        s.multicamWindowExists = _deps.ui->windowExists(UiWindow::Multicam);
        s.undockedMulticamWindowExists = _deps.ui->windowExists(UiWindow::UndockedMulticam);
        s.wirelessCameraPreviewVisible = _deps.ui->isWindowVisible(UiWindow::WirelessCamera);
    }
    s.highlightToolbar = settings()->SETTING_highlightToolbar;
    return s;
}

void Application::updateAppStatus()
{
    tlog("[Application updateAppStatus]");
    // Asked for from any thread, applied on the main queue while the application lives.
    dispatch::mainQueue().async([this, handOver = _engineHandOver] {
        if (!handOver->alive()) return;
        if (!_deps.ui) return;
        const MenuSnapshot snapshot = menuSnapshot();
        if (snapshot.warning) tlog("[Application updateAppStatus] Warning icon is active");
        _deps.ui->applyMenuState(renderMenuState(snapshot, _deps.localizedString));
        if (snapshot.clientRole == 0) updateHubs(false);
        else _deps.ui->setHubItems({});
        dispatch::mainQueue().async([this, handOver] {
            if (!handOver->alive()) return;
            if (_deps.ui) _deps.ui->refreshMenus();
        });
    });
}

bool Application::areMulticamControlsVisible() const
{
    MenuSnapshot s;
    s.multicamRole = roles().multicam;
    s.flags.FLAG_maxMulticamStreams = hubFlags().FLAG_maxMulticamStreams;
    if (_deps.ui) {
        s.multicamWindowExists = _deps.ui->windowExists(UiWindow::Multicam);
        s.undockedMulticamWindowExists = _deps.ui->windowExists(UiWindow::UndockedMulticam);
    }
    return tessura::areMulticamControlsVisible(s);
}

void Application::updateMainMenuProperties()
{
    if (!_deps.ui) return;
    std::shared_ptr<const AppSettings> s = settings();
    // Kept above other windows when asked, and always when it does not close on its own.
    _deps.ui->setMainPopoverOnTop(s->SETTING_keepToolbarOnTop || !s->SETTING_closeMenuOnClick);
}

// ---- Status item and header ---------------------------------------------------------------------

void Application::statusItemAction()
{
    dispatch::assertMainThread("Application statusItemAction:");
    if (!_deps.ui) return;
    if (_deps.ui->isMainPopoverShown()) {
        tlog("[Application statusItemAction] The menu is shown: closed");
        _deps.ui->closeMainPopover();
        return;
    }
    // The click that took the focus from the open popover closed it: it does not reopen it.
    const double sinceClose = std::chrono::duration<double>(std::chrono::steady_clock::now() - _mainMenuResignCloseTime).count();
    if (_mainMenuResignCloseTime != std::chrono::steady_clock::time_point{} && sinceClose <= timeouts().submenuReopenGuard) {
        tlog("[Application statusItemAction] Not reopened: the menu closed on losing the focus %.0f ms ago", sinceClose * 1000);
        return;
    }
    std::shared_ptr<const AppSettings> s = settings();
    const bool highlight = s->SETTING_highlightToolbar && roles().presenter == 1;
    _deps.ui->showMainPopover(highlight, s->SETTING_keepToolbarOnTop || !s->SETTING_closeMenuOnClick);
    updateMainMenuProperties();
}

void Application::headerAction(const json& argument)
{
    if (!argument.is_object() || !argument.contains("action") || !argument["action"].is_string()) return;
    const std::string action = argument["action"].get<std::string>();
    if (action == "search") {
        updateAppStatus();
    } else if (action == "dots") {
        dispatch::mainQueue().async([this] { openSubmenu(); });
    } else if (action == "close") {
        if (_deps.ui) _deps.ui->closeMainPopover();
    }
}

void Application::openSubmenu()
{
    if (!_deps.ui) return;
    // The click on the dots that took the focus from the open submenu closed it: it does not open
    // it again at once.
    const double sinceResign = std::chrono::duration<double>(std::chrono::steady_clock::now() - _submenuResignTime).count();
    // A submenu that never showed (its popover closed before it could) never got nor lost the
    // focus, which keeps this flag: it must not hold the dots off for good.
    if (_submenuIsOpened && !_deps.ui->isWindowVisible(UiWindow::Submenu)) _submenuIsOpened = false;
    if (_submenuIsOpened || sinceResign <= timeouts().submenuReopenGuard) {
        tlog("[Application openSubmenu] Closed a moment ago, not reopened");
        return;
    }
    _submenuIsOpened = true;
    _deps.ui->activateApplication();
    _deps.ui->showSubmenu(/*refresh=*/true);
}

void Application::closeMainMenuAndSubmenu()
{
    if (!_deps.ui) return;
    _deps.ui->closeSubmenu();
    _deps.ui->closeMainPopover();
}

// ---- Submenu rows and banners -------------------------------------------------------------------

void Application::wirelessCameraMenuItemAction()
{
    closeMainMenuAndSubmenu();
    undockedWirelessCameraPreview();
}

void Application::multicamLayoutMenuItemAction()
{
    closeMainMenuAndSubmenu();
    multicamPreview();
}

void Application::settingsMenuItemAction(int tab)
{
    if (!_deps.ui) return;
    // With close-menu-on-click the popovers close as they lose the focus to the settings window.
    if (!settings()->SETTING_closeMenuOnClick) closeMainMenuAndSubmenu();
    if (_deps.ui->windowExists(UiWindow::Settings)) return;
    writeSettingsHandOver();
    _deps.ui->openSettingsWindow(tab);
    _deps.ui->activateApplication();
}

void Application::updateAppAction()
{
    settingsMenuItemAction(1);
}

void Application::updateDriverAction()
{
    settingsMenuItemAction(4);
}

void Application::disconnectMenuItemAction()
{
    closeMainMenuAndSubmenu();
    leaveSession({});
}

void Application::quitMenuItemAction(std::function<void()> terminate)
{
    tlog("[Application quitMenuItemAction:]");
    closeMainMenuAndSubmenu();
    // A leave already under way is waited for, not repeated.
    leaveSession([terminate = std::move(terminate)] {
        dispatch::mainQueue().async([terminate] {
            if (terminate) terminate();
        });
    });
}

void Application::connectPresenterAction(const MenuItemPropertyPtr& row)
{
    if (_deps.ui) _deps.ui->closePresenterChooser();
    if (!row || !row->userDefined_1.is_string()) return;
    startScreenInWithService("SCREENIN", _deps.ui ? _deps.ui->presenterContentView() : 0,
                             row->userDefined_1.get<std::string>());
}

}  // namespace tessura
