/*
 * Builds and runs the client's Qt interface: the status item, the menu popovers, the dialogs, and
 * the presenter, video and settings windows. State comes in from the application through
 * applyMenuState and the setters, and refreshMenus brings the stored menu state to the popovers;
 * clicks and window events go out through the handlers that initMenu stores. Popovers and windows
 * are made when first needed and found again by their UiWindow value. Window events pass through
 * report, which holds back a lost focus so that it reaches the application next to the focus
 * gained.
 */
#include "app/DesktopUi.h"

#include "core/WindowGeometry.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/resources/Resources.h"
#include "ui/license/LicenseViewController.h"
#include "ui/menus/HeaderMenuItemViewController.h"
#include "ui/menus/HubDiscovery.h"
#include "ui/menus/MainMenuController.h"
#include "ui/menus/SubmenuControllers.h"
#include "ui/settings/SettingsViewController.h"
#include "ui/style/Appearance.h"
#include "ui/windows/MulticamViewController.h"
#include "ui/windows/Popover.h"
#include "ui/windows/PresenterViewController.h"
#include "ui/windows/UndockedMulticamViewController.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowStyle.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QToolButton>

namespace tessura {

namespace {

// The popover's red border while presenting.
// How long a lost focus waits for another of the client's windows to report the focus it got.
constexpr int kFocusSettleMs = 100;

const QColor kPresentingBorder = QColor::fromRgbF(216.0 / 255.0, 97.0 / 255.0, 86.0 / 255.0, 1.0);

// The area popovers may cover, without the desktop's panels and docks. With no primary screen,
// 1280 x 800 at the origin stands in, so the placement code still has a rectangle to work with.
QRect availableScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

UiRect toUiRect(const QRect& r)
{
    return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A popover as the client's menus use it: no animation, no arrow, fixed in place.
void configureMenuPopover(ui::Popover& popover, bool closesOnFocusLoss)
{
    popover.setBorderWidth(0.0);
    popover.setAnimates(false);
    popover.setMovable(false);
    popover.setDistance(0.0);
    popover.setViewMargin(0.0);
    popover.setCornerRadius(0.0);
    popover.setDrawsArrow(true);
    popover.setArrowHeight(0.0);
    popover.setClosesWhenApplicationBecomesInactive(closesOnFocusLoss);
    popover.setClosesWhenResignsKey(closesOnFocusLoss);
}

}  // namespace

// Builds the menu, video and settings controllers up front, since rows, statuses and picture sizes
// may be given to them before a window shows them. The presenter controller is the exception:
// openPresenterWindow makes a new one for each window.
DesktopUi::DesktopUi(ui::StatusItem::Backing backing)
    : _statusItem(backing),
      _mainMenuController(std::make_unique<ui::MainMenuController>()),
      _mainSubmenuController(std::make_unique<ui::MainSubmenuController>()),
      _sharingMenuController(std::make_unique<ui::SharingMenuController>()),
      _multicamViewController(std::make_unique<ui::MulticamViewController>()),
      _undockedMulticamViewController(std::make_unique<ui::UndockedMulticamViewController>()),
      _settingsViewController(std::make_unique<ui::SettingsViewController>())
{
    _statusItem.setAction([this] { statusItemClicked(); });
    _pendingResignTimer.setSingleShot(true);
    _pendingResignTimer.setInterval(kFocusSettleMs);
    // The timer is a member, and Qt drops the connection with it, so the callback cannot outlive
    // the object it captures.
    QObject::connect(&_pendingResignTimer, &QTimer::timeout, [this] { flushPendingResign(); });
}

DesktopUi::~DesktopUi()
{
    // Windows go before the controllers whose views they show.
    _settingsWindow.reset();
    _presenterWindow.reset();
    _multicamWindow.reset();
    _undockedMulticamPreviewWindow.reset();
    _undockedWirelessCameraPreviewWindow.reset();
    _sharingMenuPopover.reset();
    _mainSubmenuPopover.reset();
    _mainMenuPopover.reset();
}

void DesktopUi::setHubDiscovery(std::shared_ptr<ui::HubDiscovery> discovery)
{
    _mainMenuController->getHeaderViewController()->setDiscoveryService(std::move(discovery));
}

bool DesktopUi::runLicenseAgreement()
{
    ui::LicenseViewController license;
    return license.runModal() == 1;
}

// ---- Menus ---------------------------------------------------------------------------------

void DesktopUi::initMenu(AppUiHandlers handlers, const MenuRows& presenterRow, const MenuRows& submenuRows,
                         const MenuRows& sidebarRows)
{
    // Hands out the menu rows and stores the handlers that later callbacks go through. The lambdas
    // below look into _handlers when they run, not when they are set, so an unset handler is met
    // at the time of the click and passed over.
    _settingsViewController->setMenuItems(sidebarRows);
    _handlers = std::move(handlers);
    // The controller owns its presenter row; it takes the fields the application gave it.
    if (auto it = presenterRow.find(0); it != presenterRow.end() && it->second) {
        *_mainMenuController->menuItems().at(0) = *it->second;
    }
    _mainMenuController->setUpdateHubs([this] {
        if (_handlers.updateHubs) _handlers.updateHubs();
    });
    _mainMenuController->setUpdateAppAction([this] {
        if (_handlers.updateAppAction) _handlers.updateAppAction();
    });
    _mainMenuController->setUpdateDriverAction([this] {
        if (_handlers.updateDriverAction) _handlers.updateDriverAction();
    });
    _mainMenuController->getHeaderViewController()->setAction([this](const nlohmann::json& info) {
        if (_handlers.headerAction) _handlers.headerAction(info);
    });
    _mainSubmenuController->setMenuItems(submenuRows);
    _multicamViewController->setHubCall(
        [this](const std::string& procedure, const nlohmann::json& args, ui::MulticamViewController::HubCallCompletion done) {
            // Without a handler the caller still gets its completion, as a failure with an empty
            // array, instead of waiting for an answer that would not come. With one, the
            // completion becomes the handler's to call.
            if (!_handlers.hubCall) {
                if (done) done(false, nlohmann::json::array());
                return;
            }
            _handlers.hubCall(procedure, args, std::move(done));
        });
}

// Writes a whole menu state into the status item, the header and the rows. The row fields and the
// border flag are only stored here; refreshMenus must follow for the popovers to show them.
void DesktopUi::applyMenuState(const MenuState& state)
{
    setStatusItem(state.statusItem);

    ui::HeaderMenuItemViewController* header = _mainMenuController->getHeaderViewController();
    // A state without a title passes on the code alone, so that an absent title is not turned into
    // an empty one.
    if (state.header.title) header->setTitleAndCode(qs(*state.header.title), state.header.code);
    else header->setCode(state.header.code);
    header->setSearchFieldHidden(state.header.searchFieldHidden);
    header->setSearchIconHidden(state.header.searchIconHidden);
    header->setCancelIconHidden(state.header.cancelIconHidden);
    header->setCloseIconHidden(state.header.closeIconHidden);

    MenuItemProperty& row = *_mainMenuController->menuItems().at(0);
    const PresenterRowState& p = state.presenterRow;
    row.hidden = p.hidden;
    row.enabled = p.enabled;
    row.userDefined_1 = p.playStatus;
    row.userDefined_2 = p.openPresentationHidden;
    row.userDefined_3 = p.addRemoveMyCameraStatus;
    row.userDefined_4 = p.setMeAsSpeakerHidden;
    row.userDefined_5 = p.lockStatus;
    row.userDefined_6 = p.addPresentationHidden;
    row.multipresentation = p.multipresentation;

    const MenuRows& submenu = _mainSubmenuController->menuItems();
    // The position in the state is the row's key: entry 2 goes to the row stored under 2. Entries
    // that have no row are skipped, not added.
    for (int i = 0; i < static_cast<int>(state.submenu.size()); ++i) {
        auto it = submenu.find(i);
        if (it == submenu.end() || !it->second) continue;
        it->second->hidden = state.submenu[i].hidden;
        it->second->enabled = state.submenu[i].enabled;
    }
    _highlightBorder = state.highlightBorder;
}

void DesktopUi::refreshMenus()
{
    // The main popover: its content decides its height, its top edge stays put.
    _mainMenuController->refresh();
    if (_mainMenuPopover) {
        _mainMenuPopover->setBorderColor(kPresentingBorder);
        _mainMenuPopover->setBorderWidth(_highlightBorder ? 2.0 : 0.0);
        // Only a popover on screen is fitted here; showMainPopover calls this before showing and
        // therefore does its own fitting.
        if (_mainMenuPopover->isShown()) _mainMenuPopover->fitToContent();
        _mainMenuPopover->update();
    }
    _mainSubmenuController->refresh();
    if (_mainSubmenuPopover && _mainSubmenuPopover->isShown()) placeSubmenu();
}

void DesktopUi::setStatusItemEnabled(bool enabled)
{
    _statusItem.setEnabled(enabled);
}

void DesktopUi::setStatusItem(const StatusItemState& state)
{
    _statusItem.setImage(qs(state.image));
    _statusItem.setToolTip(qs(state.tooltip));
}

void DesktopUi::setHeaderTitle(const std::string& title)
{
    _mainMenuController->getHeaderViewController()->setTitle(qs(title));
}

void DesktopUi::setHeaderSearchFieldHidden(bool hidden)
{
    _mainMenuController->getHeaderViewController()->setSearchFieldHidden(hidden);
}

void DesktopUi::setHeaderSearchIconHidden(bool hidden)
{
    _mainMenuController->getHeaderViewController()->setSearchIconHidden(hidden);
}

void DesktopUi::setHeaderCancelIconHidden(bool hidden)
{
    _mainMenuController->getHeaderViewController()->setCancelIconHidden(hidden);
}

bool DesktopUi::isHeaderSearchFieldHidden() const
{
    return _mainMenuController->getHeaderViewController()->isSearchFieldHidden();
}

std::string DesktopUi::hubFilter() const
{
    return _mainMenuController->getHeaderViewController()->getHubFilter().toStdString();
}

void DesktopUi::setHubItems(const MenuRows& rows)
{
    _mainMenuController->setHubItems(rows);
}

void DesktopUi::setMessage(const std::optional<std::string>& text, double interval)
{
    // An absent text stays absent instead of becoming an empty string, so the controller can tell
    // the two apart.
    _mainMenuController->setMessage(text ? std::optional<QString>(qs(*text)) : std::nullopt, interval);
}

void DesktopUi::setUpdateAppNotificationHidden(bool hidden)
{
    _mainMenuController->setUpdateAppNotificationHidden(hidden);
}

void DesktopUi::setUpdateDriverNotificationHidden(bool hidden)
{
    _mainMenuController->setUpdateDriverNotificationHidden(hidden);
}

void DesktopUi::forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                                  std::function<void(std::int32_t)> done)
{
    _mainMenuController->setHubKey(qs(hubKey));
    _mainMenuController->forRoomNameAskPin(qs(room), qs(hubKey), std::move(checkCode), std::move(done));
}

void DesktopUi::cancelCodeEntry()
{
    // "0000" is the popover's own cancel.
    _mainMenuController->pinAction(0);
}

// ---- Popovers ------------------------------------------------------------------------------

void DesktopUi::statusItemClicked()
{
    // Nothing is opened or closed here: what a click means is left to the handler.
    if (_handlers.statusItemAction) _handlers.statusItemAction();
}

bool DesktopUi::isMainPopoverShown() const
{
    return _mainMenuPopover && _mainMenuPopover->isShown();
}

// Opens the main menu by the status item. The popover is made on the first call and kept for later
// ones. The steps build on each other: the rows are refreshed, the size is fitted to them, and
// only then is the place computed, as it depends on that size.
void DesktopUi::showMainPopover(bool highlightBorder, bool onTop)
{
    if (!_mainMenuPopover) {
        _mainMenuPopover = std::make_unique<ui::Popover>(_mainMenuController.get());
        configureMenuPopover(*_mainMenuPopover, /*closesOnFocusLoss=*/false);
        _mainMenuPopover->setTitle(qs(resources::bundleDisplayName()));
        _mainMenuPopover->setDelegate(this);
    }
    _highlightBorder = highlightBorder;
    _mainMenuPopover->setPlacement(ui::PopoverPlacement::BelowLeft);
    refreshMenus();
    _mainMenuPopover->fitToContent();
    // Its top-left corner on the status item's bottom-left corner (above the item when the item
    // sits at the bottom of the screen).
    const ui::StatusPopoverPlacement place =
        ui::statusPopoverPlacement(_statusItem.buttonFrame(), _mainMenuPopover->size(), availableScreen());
    // When the menu opens upward its bottom edge is the one held, so that a later change of height
    // in refreshMenus moves the top edge and leaves the menu attached to the status item.
    _mainMenuPopover->setAnchoredEdge(place.opensUpward ? Qt::BottomEdge : Qt::TopEdge);
    _mainMenuPopover->setCollectionBehavior(1);
    setMainPopoverOnTop(onTop);
    // Over a full-screen window of ours, the menu hangs from it: fluxbox keeps a full-screen
    // window above every other of its layer and gives no other the focus from it, but its own
    // transients (the menu opened under it, unseen, from the shortcut).
    _mainMenuPopover->hangFrom(fullScreenWindow());
    _mainMenuPopover->setFrameOrigin(place.origin);
    _mainMenuPopover->makeKeyAndOrderFront();
    _mainMenuPopover->setFrameOrigin(place.origin);
    _mainMenuController->makeFirstResponder();
}

// Remembers the choice even when there is no popover yet. showMainPopover calls this before
// showing, and showSubmenu copies the resulting level to the submenu.
void DesktopUi::setMainPopoverOnTop(bool onTop)
{
    _onTop = onTop;
    if (_mainMenuPopover) _mainMenuPopover->setLevel(onTop ? ui::WindowLevel::MainMenu : ui::WindowLevel::Normal);
}

void DesktopUi::closeMainPopover()
{
    if (_mainMenuPopover && _mainMenuPopover->isShown()) _mainMenuPopover->closeWindow();
}

// Opens the submenu beside the main popover. If that one is not shown, this stops halfway: the
// submenu is made, styled and, if asked, refreshed, but not shown, as it has nothing to stand
// beside.
void DesktopUi::showSubmenu(bool refresh)
{
    if (!_mainSubmenuPopover) {
        _mainSubmenuPopover = std::make_unique<ui::Popover>(_mainSubmenuController.get());
        _mainSubmenuPopover->setTitle(qs(resources::bundleDisplayName()));
    }
    // Has to come before the border is set: it puts the border width back to 0, so in the other
    // order the submenu would lose its border.
    configureMenuPopover(*_mainSubmenuPopover, /*closesOnFocusLoss=*/true);
    _mainSubmenuPopover->setBorderColor(ui::colors::submenuBorder());
    _mainSubmenuPopover->setBorderWidth(ui::kSubmenuBorderWidth);
    _mainSubmenuPopover->setDelegate(this);
    if (refresh) _mainSubmenuController->refresh();
    if (!_mainMenuPopover || !_mainMenuPopover->isShown()) return;
    _mainSubmenuPopover->fitToContent();
    const ui::SubmenuPlacement choice =
        ui::chooseSubmenuPlacement(_mainMenuPopover->frame(), _mainSubmenuPopover->size(), availableScreen());
    // Kept for placeSubmenu, which leaves the submenu on the side chosen now when its content
    // changes, instead of choosing again and making it jump.
    _submenuPlacement = choice.placement;
    // Placed by its outer frame, as placeSubmenu places it again later: its border lies inside
    // that frame and moves nothing (a popover would count it in from the anchor).
    const QPoint origin = ui::submenuOrigin(choice.placement, _mainMenuPopover->frame(), _mainSubmenuPopover->size());
    _mainSubmenuPopover->setPlacement(ui::PopoverPlacement::Other);
    _mainSubmenuPopover->setLevel(_mainMenuPopover->level());
    // showInWindow gets a point relative to the main popover, while origin is on the screen: an
    // origin of (500, 300) with the popover's top left at (200, 250) gives (300, 50).
    _mainSubmenuPopover->showInWindow(_mainMenuPopover.get(), origin - _mainMenuPopover->geometry().topLeft());
}

void DesktopUi::placeSubmenu()
{
    if (!_mainMenuPopover || !_mainSubmenuPopover) return;
    _mainSubmenuPopover->fitToContent();
    _mainSubmenuPopover->setFrameOrigin(
        ui::submenuOrigin(_submenuPlacement, _mainMenuPopover->frame(), _mainSubmenuPopover->size()));
    _mainSubmenuPopover->update();
}

void DesktopUi::closeSubmenu()
{
    if (_mainSubmenuPopover && _mainSubmenuPopover->isShown()) _mainSubmenuPopover->closeWindow();
}

// Opens the chooser at the mouse pointer, over the presenter window. Without that window there is
// nothing to hang it from, and the rows are not stored either.
void DesktopUi::showPresenterChooser(const MenuRows& rows)
{
    if (!_presenterWindow) return;
    _sharingMenuController->setMenuItems(rows);
    if (!_sharingMenuPopover) {
        _sharingMenuPopover = std::make_unique<ui::Popover>(_sharingMenuController.get());
        _sharingMenuPopover->setTitle(qs(resources::bundleDisplayName()));
    }
    configureMenuPopover(*_sharingMenuPopover, /*closesOnFocusLoss=*/true);
    _sharingMenuPopover->setDrawsArrow(false);
    _sharingMenuPopover->setPlacement(ui::PopoverPlacement::RightHanging);
    _sharingMenuPopover->setDelegate(this);
    closePresenterChooser();
    _sharingMenuController->refresh();
    // The pointer's screen position is made relative to the window: (900, 500) over a window at
    // (700, 300) gives (200, 200).
    _sharingMenuPopover->showInWindow(_presenterWindow.get(), QCursor::pos() - _presenterWindow->frame().topLeft());
}

void DesktopUi::closePresenterChooser()
{
    if (_sharingMenuPopover && _sharingMenuPopover->isShown()) _sharingMenuPopover->closeWindow();
}

// ---- Dialogs -------------------------------------------------------------------------------

void DesktopUi::showDialog(const std::string& message, const std::string& caption, const std::string& firstButton,
                           const std::string& secondButton, bool modal, std::function<void(int)> complete)
{
    ui::DialogRequest request;
    request.messageText = qs(message);
    // Empty texts are left out, so that the request keeps its own defaults for them.
    if (!caption.empty()) request.captionText = qs(caption);
    if (!firstButton.empty()) request.firstButtonText = qs(firstButton);
    if (!secondButton.empty()) request.secondButtonText = qs(secondButton);
    request.modal = modal;
    // The application counts the buttons from 1: true becomes 1 and false becomes 2. The lambda
    // owns the callback, as the answer may come after showDialog has returned.
    request.complete = [complete = std::move(complete)](bool first) {
        if (complete) complete(first ? 1 : 2);
    };
    _dialogs.show(std::move(request));
}

void DesktopUi::endModalSession()
{
    _dialogs.endModalSession();
}

// ---- Windows -------------------------------------------------------------------------------

ui::Window* DesktopUi::window(UiWindow which) const
{
    // Ties each UiWindow to its object; null means that the window is not made yet or already
    // released. A new value needs an entry here and in the list in which, or report drops the
    // events of its window.
    switch (which) {
    case UiWindow::MainPopover: return _mainMenuPopover.get();
    case UiWindow::Submenu: return _mainSubmenuPopover.get();
    case UiWindow::PresenterChooser: return _sharingMenuPopover.get();
    case UiWindow::Presenter: return _presenterWindow.get();
    case UiWindow::Multicam: return _multicamWindow.get();
    case UiWindow::UndockedMulticam: return _undockedMulticamPreviewWindow.get();
    case UiWindow::WirelessCamera: return _undockedWirelessCameraPreviewWindow.get();
    case UiWindow::Settings: return _settingsWindow.get();
    case UiWindow::Dialog: return _dialogs.currentWindow();
    }
    return nullptr;
}

// Gives the owning pointer itself, so that the caller can release it. Any value but the three
// video windows ends up at the presenter's pointer, so call it only with the four values that
// orderOutAndForget lists.
std::unique_ptr<ui::Window>& DesktopUi::slot(UiWindow which)
{
    switch (which) {
    case UiWindow::Multicam: return _multicamWindow;
    case UiWindow::UndockedMulticam: return _undockedMulticamPreviewWindow;
    case UiWindow::WirelessCamera: return _undockedWirelessCameraPreviewWindow;
    default: return _presenterWindow;
    }
}

std::optional<UiWindow> DesktopUi::which(const ui::Window* w) const
{
    // A null window is turned away first: it would otherwise equal the first window that is not
    // made yet and be taken for that one.
    if (!w) return std::nullopt;
    for (UiWindow candidate : {UiWindow::MainPopover, UiWindow::Submenu, UiWindow::PresenterChooser, UiWindow::Presenter,
                               UiWindow::Multicam, UiWindow::UndockedMulticam, UiWindow::WirelessCamera,
                               UiWindow::Settings, UiWindow::Dialog})
        if (window(candidate) == w) return candidate;
    return std::nullopt;
}

// Asks the presenter first, then the two undocked previews, and takes the first that is both
// visible and full screen. A hidden window does not count, even if it still calls itself full
// screen.
ui::Window* DesktopUi::fullScreenWindow() const
{
    for (UiWindow which : {UiWindow::Presenter, UiWindow::UndockedMulticam, UiWindow::WirelessCamera})
        if (ui::Window* w = window(which); w && w->isVisible() && w->isFullScreen()) return w;
    return nullptr;
}

bool DesktopUi::windowExists(UiWindow which) const
{
    return window(which) != nullptr;
}

bool DesktopUi::isWindowVisible(UiWindow which) const
{
    const ui::Window* w = window(which);
    return w && w->isVisible();
}

bool DesktopUi::isFullScreen(UiWindow which) const
{
    const ui::Window* w = window(which);
    return w && w->isFullScreen();
}

void DesktopUi::toggleFullScreen(UiWindow which)
{
    if (ui::Window* w = window(which)) w->toggleFullScreen();
}

UiRect DesktopUi::windowFrame(UiWindow which) const
{
    const ui::Window* w = window(which);
    return w ? toUiRect(w->frame()) : UiRect{};
}

UiRect DesktopUi::contentRect(UiWindow which) const
{
    const ui::Window* w = window(which);
    return w ? toUiRect(w->geometry()) : UiRect{};
}

void DesktopUi::performClose(UiWindow which)
{
    ui::Window* w = window(which);
    if (!w) return;
    // Asked from inside a window event, the close waits for the event to finish.
    QPointer<ui::Window> target(w);
    // The window may be deleted before the queued block runs; the QPointer is then null and the
    // close is dropped. Callers must expect the window to be still open when this returns.
    dispatch::mainQueue().async([target] {
        if (target) target->performClose();
    });
}

// Takes a window off the screen. A video or presenter window is also given up: its slot is empty
// on return, so a new one can be opened at once. Other windows are only hidden and keep their
// owner.
void DesktopUi::orderOutAndForget(UiWindow which)
{
    switch (which) {
    case UiWindow::Multicam:
    case UiWindow::UndockedMulticam:
    case UiWindow::WirelessCamera:
    case UiWindow::Presenter: {
        std::unique_ptr<ui::Window>& w = slot(which);
        if (!w) return;
        w->orderOut();
        // Deleted once the event that led here is over.
        w.release()->deleteLater();
        return;
    }
    default:
        if (ui::Window* w = window(which)) w->orderOut();
    }
}

void DesktopUi::makeKeyAndOrderFront(UiWindow which)
{
    if (ui::Window* w = window(which)) w->makeKeyAndOrderFront();
}

void DesktopUi::fillMainScreenAndToggleFullScreen(UiWindow which)
{
    ui::Window* w = window(which);
    if (!w) return;
    // Uses the screen's whole geometry, panels included, unlike availableScreen. Without a primary
    // screen the size is left alone and only the full screen step runs.
    if (QScreen* screen = QGuiApplication::primaryScreen()) w->fillScreen(screen->geometry());
    // A window the desktop left out of full screen while it counts itself in it is full screen
    // once it covers the screen; toggling it again would take it out.
    if (!w->isFullScreen()) w->toggleFullScreen();
}

// Makes the presenter window with a new controller; a window already there is left as it is,
// whatever the arguments. The controller must come before the window, which is built around it,
// and before setPresenterCaption, which does nothing without one.
void DesktopUi::openPresenterWindow(const std::string& caption, bool pausedTextShown, bool fullScreen)
{
    if (_presenterWindow) return;
    _presenterController = std::make_unique<ui::PresenterViewController>();
    _presenterWindow = std::make_unique<ui::Window>(_presenterController.get());
    ui::Window& w = *_presenterWindow;
    w.setCollectionBehavior(128);
    w.setStyleMask(ui::kResizableClientStyleMask);
    w.setDelegate(this);
    w.setStandardButtonHidden(ui::WindowButton::Miniaturize, true);
    w.setBackgroundColor(Qt::black);
    // The content is a 640 x 360 picture under the title bar: with a bar 30 high it is 640 x 390,
    // and that whole size, bar included, sets the ratio.
    const int t = static_cast<int>(std::lround(_presenterController->titleBarHeight()));
    const QSize size(640, t + 360);
    w.setContentMinSize(size);
    w.setContentAspectRatio(size);
    w.setContentSize(size);
    _presenterController->makeFirstResponder();
    setPresenterCaption(caption, pausedTextShown);
    if (fullScreen) {
        if (!w.isFullScreen()) w.toggleFullScreen();
    } else {
        w.center();
        w.makeKeyAndOrderFront();
    }
}

void DesktopUi::setPresenterCaption(const std::string& caption, bool pausedTextShown)
{
    if (!_presenterController) return;
    _presenterController->setCaption(qs(caption));
    _presenterController->contentTextField()->setText(qs(resources::localizedString("PRESENTERWINDOW_PRESENTATIONPAUSED")));
    _presenterController->contentTextField()->setVisible(pausedTextShown);
    // The desktop's window list shows the caption.
    if (_presenterWindow) _presenterWindow->setTitle(qs(caption));
}

std::uint64_t DesktopUi::presenterContentView() const
{
    // Both are asked for: after orderOutAndForget the controller can remain without its window,
    // and its view must not be handed out then. 0 means no view.
    return _presenterController && _presenterWindow ? _presenterController->contentViewHandle() : 0;
}

double DesktopUi::presenterTitleBarHeight() const
{
    // Without a presenter the preview controller's constant stands in, so a height can be had
    // before the window opens.
    return _presenterController ? _presenterController->titleBarHeight() : ui::MulticamPreviewController::kTitleBarHeight;
}

void DesktopUi::setPresenterTitleBarHidden(bool hidden)
{
    if (_presenterController) _presenterController->hideTitleBar(hidden);
}

void DesktopUi::setPresenterPictureSize(double width, double height)
{
    if (_presenterController) _presenterController->setWidth(width, height);
}

void DesktopUi::setPresenterContentSize(double width, double height, bool keepAspectRatio, bool center)
{
    if (!_presenterWindow || width <= 0 || height <= 0) return;
    ui::Window& w = *_presenterWindow;
    const QSize size(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
    // The smallest window keeps the picture's orientation: Qt's minimum binds sizes set here too.
    const int t = static_cast<int>(std::lround(presenterTitleBarHeight()));
    // The orientation is judged on the picture alone, without the title bar. With a bar 30 high,
    // 400 x 730 compares 400 with 700 and is portrait, so the minimum is 360 x 670. A square
    // picture counts as portrait too. std::min keeps the minimum within the size asked for: 300 x
    // 630 becomes its own minimum.
    const bool landscape = width > height - t;
    const QSize minimum = landscape ? QSize(std::min(640, size.width()), std::min(t + 360, size.height()))
                                    : QSize(std::min(360, size.width()), std::min(t + 640, size.height()));
    // A new minimum larger than the window would first grow it to a size of neither shape, which
    // the picture's size would then be fitted to: the window takes its new size under the smaller
    // of the two minimums, then the new one, which that size meets.
    w.setContentMinSize(minimum.boundedTo(w.minimumSize()));
    // Without keepAspectRatio the ratio set earlier stays in force; it is not cleared.
    if (keepAspectRatio) w.setContentAspectRatio(size);
    w.setContentSize(size);
    w.setContentMinSize(minimum);
    if (center) w.center();
}

void DesktopUi::setPresenterContentHidden(bool hidden)
{
    if (_presenterController) _presenterController->setContentHidden(hidden);
}

void DesktopUi::setPresenterWaitingIndicator(bool running)
{
    if (!_presenterController) return;
    if (running) _presenterController->startWaitingIndicator();
    else _presenterController->stopWaitingIndicator();
}

bool DesktopUi::isPresenterContent(const void* object) const
{
    // Without the null test a null object would match a presenter that does not exist. The pointer
    // is only compared, not followed.
    return object && object == _presenterController.get();
}

// Common setup of the panel and the two undocked previews. The caller's controller stays owned by
// this object, so the next window can be built around the same one.
std::unique_ptr<ui::Window> DesktopUi::makeVideoWindow(ui::ViewController* content, bool resizable)
{
    auto w = std::make_unique<ui::Window>(content);
    w->setDelegate(this);
    ui::setWindowStyle(*w);
    w->setTitle(qs(resources::localizedString("MULTICAMLAYOUT_TITLE")));
    if (resizable) {
        w->setStyleMask(ui::kResizableClientStyleMask);
        w->setStandardButtonHidden(ui::WindowButton::Zoom, false);
    }
    w->setLevel(ui::WindowLevel::ModalPanel);
    return w;
}

void DesktopUi::presentVideoWindow(ui::Window& w, ui::ViewController* content,
                                   const std::optional<std::array<double, 2>>& origin)
{
    // Fractions are cut off, not rounded: 100.9 becomes 100.
    if (origin) w.setFrameOrigin(QPoint(static_cast<int>((*origin)[0]), static_cast<int>((*origin)[1])));
    else w.center();
    w.makeKeyAndOrderFront();
    content->makeFirstResponder();
}

// Does nothing while the slot is filled, and closing the window does not empty it: windowWillClose
// leaves the video windows alone. orderOutAndForget has to run before the panel can be opened
// again.
void DesktopUi::openMulticamWindow(const std::optional<std::array<double, 2>>& origin)
{
    if (_multicamWindow) return;
    _multicamWindow = makeVideoWindow(_multicamViewController.get(), /*resizable=*/false);
    _multicamWindow->setCollectionBehavior(1);
    presentVideoWindow(*_multicamWindow, _multicamViewController.get(), origin);
}

void DesktopUi::openUndockedMulticamPreview(const std::optional<std::array<double, 2>>& origin)
{
    // Both undocked previews are built around the one undocked controller, whose view cannot be in
    // two windows at a time, so either window keeps the other from opening.
    if (_undockedMulticamPreviewWindow || _undockedWirelessCameraPreviewWindow) return;
    _undockedMulticamViewController->multicamUndockButton()->setVisible(true);
    _undockedMulticamPreviewWindow = makeVideoWindow(_undockedMulticamViewController.get(), /*resizable=*/true);
    _undockedMulticamPreviewWindow->setContentMinSize(QSize(320, 180));
    _undockedMulticamPreviewWindow->setContentAspectRatio(QSize(320, 180));
    _undockedMulticamPreviewWindow->setCollectionBehavior(129);
    presentVideoWindow(*_undockedMulticamPreviewWindow, _undockedMulticamViewController.get(), origin);
}

void DesktopUi::openWirelessCameraPreview()
{
    if (_undockedWirelessCameraPreviewWindow || _undockedMulticamPreviewWindow) return;
    // The controller is shared, so its undock button keeps the state of the last use; each of the
    // two open methods sets it anew.
    _undockedMulticamViewController->multicamUndockButton()->setVisible(false);
    _undockedWirelessCameraPreviewWindow = makeVideoWindow(_undockedMulticamViewController.get(), /*resizable=*/true);
    ui::Window& w = *_undockedWirelessCameraPreviewWindow;
    w.setContentMinSize(QSize(640, 360));
    w.setContentAspectRatio(QSize(640, 360));
    w.setContentSize(QSize(640, 360));
    w.setCollectionBehavior(129);
    presentVideoWindow(w, _undockedMulticamViewController.get(), std::nullopt);
}

std::array<double, 2> DesktopUi::multicamPreviewPoint() const
{
    const QPoint point = _multicamViewController->getPreviewPoint();
    return {double(point.x()), double(point.y())};
}

double DesktopUi::multicamPanelHeight() const
{
    if (_multicamWindow) return _multicamWindow->frame().height();
    // The panel's window opens at its content's preferred size, under a title bar.
    QWidget* content = _multicamViewController->view();
    // The layout of a panel that was not shown yet may be out of date; activating it makes
    // sizeHint count the present content.
    if (QLayout* layout = content->layout()) layout->activate();
    return content->sizeHint().height() + kTitleBarHeight;
}

std::uint64_t DesktopUi::multicamPreviewView(UiWindow which) const
{
    switch (which) {
    // The panel's preview lives as long as the program: the room video plays into it (and on to the
    // desktop camera) whether the panel is shown or not, and shows at once when it opens.
    case UiWindow::Multicam: return _multicamViewController->getPreviewView();
    case UiWindow::UndockedMulticam:
        // The undocked previews share one view, so it is handed out only under the name of the
        // window that exists; the other name gives 0.
        return _undockedMulticamPreviewWindow ? _undockedMulticamViewController->getPreviewView() : 0;
    case UiWindow::WirelessCamera:
        return _undockedWirelessCameraPreviewWindow ? _undockedMulticamViewController->getPreviewView() : 0;
    default: return 0;
    }
}

// Both controllers get the size whether or not a window shows them, so one opened later already
// has it.
void DesktopUi::setMulticamPictureSize(int width, int height)
{
    _undockedMulticamViewController->setWidth(width, height);
    _multicamViewController->setWidth(width, height);
}

void DesktopUi::setMulticamStatus(const nlohmann::json& status)
{
    _multicamViewController->updateControls(status);
}

// With the window already open nothing happens, and the tab asked for is ignored. A negative tab
// leaves the choice to the controller.
void DesktopUi::openSettingsWindow(int tab)
{
    if (_settingsWindow) return;
    // A fresh window around the one controller: its view appears (the preferences are loaded)
    // as the window is shown, and disappears (they are stored) as the window closes.
    _settingsWindow = std::make_unique<ui::Window>(_settingsViewController.get());
    ui::Window& w = *_settingsWindow;
    ui::setWindowStyle(w);
    // The desktop's window list names it.
    w.setTitle(qs(resources::localizedString("SETTINGS_TITLE")));
    w.setDelegate(this);
    w.setCollectionBehavior(1);
    w.setLevel(ui::WindowLevel::ModalPanel);
    w.center();
    w.makeKeyAndOrderFront();
    _settingsViewController->makeFirstResponder();
    w.center();
    if (tab >= 0) _settingsViewController->showTab(tab);
}

void DesktopUi::closeVideoWindows()
{
    for (UiWindow w : {UiWindow::Multicam, UiWindow::UndockedMulticam, UiWindow::WirelessCamera}) performClose(w);
}

// The dialog is asked to close within this call, while the video and settings windows are closed
// from the main queue later on.
void DesktopUi::closeSessionWindows()
{
    closeVideoWindows();
    if (ui::Window* dialog = _dialogs.currentWindow()) dialog->performClose();
    performClose(UiWindow::Settings);
}

void DesktopUi::orderOutVideoWindows()
{
    // Hides the windows at once and leaves them in their slots, so they still exist and
    // makeKeyAndOrderFront can bring them back.
    for (UiWindow which : {UiWindow::Multicam, UiWindow::UndockedMulticam, UiWindow::WirelessCamera})
        if (ui::Window* w = window(which)) w->orderOut();
}

void DesktopUi::activateApplication()
{
    // activeWindow is null while another program has the focus, and then nothing is raised.
    if (QWidget* active = QApplication::activeWindow()) active->raise();
}

// ---- Window events -------------------------------------------------------------------------

void DesktopUi::report(ui::Window* w, WindowEvent event)
{
    // A window released from its slot and waiting for deletion is no longer known here, so its
    // last events do not reach the application.
    const std::optional<UiWindow> known = which(w);
    if (!known) return;
    // The desktop tells a window that it lost the focus and the next one that it got it in two
    // separate events, with the event loop turning in between; the application expects both at
    // once, so that a close scheduled for a lost focus is called off when the focus went to one
    // of its own popovers. A lost focus therefore waits a moment for its counterpart.
    if (event == WindowEvent::DidResignKey) {
        // There is room for one lost focus, so an older one is sent before it would be
        // overwritten.
        flushPendingResign();
        _pendingResign = *known;
        _pendingResignTimer.start();
        return;
    }
    // A gained focus sends the held loss first: the application hears that A lost it, then that B
    // has it, without waiting for the timer. Other events do not flush, so a resize can arrive
    // ahead of a held loss.
    if (event == WindowEvent::DidBecomeKey) flushPendingResign();
    if (_handlers.windowEvent) _handlers.windowEvent(*known, event);
}

void DesktopUi::flushPendingResign()
{
    _pendingResignTimer.stop();
    if (!_pendingResign) return;
    const UiWindow resigned = *_pendingResign;
    // Cleared before the handler is called: the handler may change windows and so lead back here,
    // which would otherwise send the same loss twice.
    _pendingResign.reset();
    if (!_handlers.windowEvent) return;
    _handlers.windowEvent(resigned, WindowEvent::DidResignKey);
    // The window that has the focus now may have said so before the other one let it go: it
    // says so again, right after.
    const std::optional<UiWindow> active = which(qobject_cast<ui::Window*>(QApplication::activeWindow()));
    // When report called this for a gained focus, it sends its own DidBecomeKey next, so the
    // application can hear of one gain twice and must bear the repeat. If the focus left the
    // client, active is empty and the loss stands alone.
    if (active && *active != resigned) _handlers.windowEvent(*active, WindowEvent::DidBecomeKey);
}

// The handler is told but has no say: the close goes on in any case.
bool DesktopUi::windowShouldClose(ui::Window* w)
{
    const std::optional<UiWindow> known = which(w);
    if (known && _handlers.windowShouldClose) _handlers.windowShouldClose(*known);
    return true;
}

// Empties the slot of a window made for one showing, so windowExists is false from here on. The
// deletion is put off because the closing window is still in use while it reports this. Video
// windows stay in their slots.
void DesktopUi::windowWillClose(ui::Window* w)
{
    // The settings window is made for one showing; its controller stays for the next.
    if (w && w == _settingsWindow.get()) {
        _settingsWindow.release()->deleteLater();
        return;
    }
    // The presenter window is made for one showing: its controller goes with it.
    if (w && w == _presenterWindow.get()) {
        // The window is queued for deletion ahead of its controller, the same order the destructor
        // keeps between windows and the controllers they show.
        _presenterWindow.release()->deleteLater();
        if (_presenterController) _presenterController.release()->deleteLater();
    }
}

// These callbacks all go through report, which works out the window's UiWindow value; of them,
// DidResignKey alone is delayed. The popovers have this delegate too, so their focus changes take
// the same path.
void DesktopUi::windowDidBecomeKey(ui::Window* w) { report(w, WindowEvent::DidBecomeKey); }
void DesktopUi::windowDidResignKey(ui::Window* w) { report(w, WindowEvent::DidResignKey); }
void DesktopUi::windowDidResize(ui::Window* w) { report(w, WindowEvent::DidResize); }
void DesktopUi::windowWillStartLiveResize(ui::Window* w) { report(w, WindowEvent::WillStartLiveResize); }
void DesktopUi::windowDidEndLiveResize(ui::Window* w) { report(w, WindowEvent::DidEndLiveResize); }
void DesktopUi::windowWillEnterFullScreen(ui::Window* w) { report(w, WindowEvent::WillEnterFullScreen); }
void DesktopUi::windowDidEnterFullScreen(ui::Window* w) { report(w, WindowEvent::DidEnterFullScreen); }
void DesktopUi::windowWillExitFullScreen(ui::Window* w) { report(w, WindowEvent::WillExitFullScreen); }
void DesktopUi::windowDidExitFullScreen(ui::Window* w) { report(w, WindowEvent::DidExitFullScreen); }
void DesktopUi::windowDidFailToEnterFullScreen(ui::Window* w) { report(w, WindowEvent::DidFailToEnterFullScreen); }

}  // namespace tessura
