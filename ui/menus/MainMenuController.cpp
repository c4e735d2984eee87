/*
 * Runs the main popover: header, code entry, message line, update banners, presenter row and hub
 * list in one column. Most changes only store state or fill widgets; refresh turns the stored
 * heights and flags into the size of the popover, so a new height shows after the next refresh.
 * Setters that use onMain can be called from other threads, and blocks that run later hold a weak
 * _alive token, so they do nothing once the controller is gone. A code entry takes over the
 * popover until it is accepted or cancelled, and _pinGeneration tells its answers from those for
 * earlier entries.
 */
#include "ui/menus/MainMenuController.h"

#include "common/Keys.h"
#include "discovery/PreferredRoomsHelper.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "ui/controls/TextFields.h"
#include "ui/menus/HeaderMenuItemViewController.h"
#include "ui/menus/HubMenuItemViewItem.h"
#include "ui/menus/InsertPinMenuItemViewController.h"
#include "ui/menus/PresenterMenuItemViewItem.h"
#include "ui/menus/RowListView.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/windows/Popover.h"

#include <QHBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

namespace tessura::ui {

namespace {

// Reads a JSON slot as a number without throwing on another type: true gives 1, 2.7 is cut to 2,
// and text, null or an object gives 0.
long long slotInteger(const nlohmann::json& slot)
{
    if (slot.is_boolean()) return slot.get<bool>() ? 1 : 0;
    if (slot.is_number_integer()) return slot.get<long long>();
    if (slot.is_number()) return static_cast<long long>(slot.get<double>());
    return 0;
}

// Not the same as testing slotInteger against 0: the value 0.5 is true here but becomes 0 there.
// Text gives false, even "true".
bool slotBool(const nlohmann::json& slot)
{
    if (slot.is_boolean()) return slot.get<bool>();
    if (slot.is_number()) return slot.get<double>() != 0.0;
    return false;
}

// Makes a key that can be compared: text comes without quotes, null becomes empty, and other types
// use their JSON form, so the number 42 gives "42". dump alone would put quotes around text and
// turn null into "null".
std::string slotText(const nlohmann::json& slot)
{
    if (slot.is_string()) return slot.get<std::string>();
    if (slot.is_null()) return std::string();
    return slot.dump();
}

// Rounds to the nearest pixel instead of cutting: 47.6 gives 48.
int px(double points) { return static_cast<int>(std::lround(points)); }

QLabel* makeLineLabel(QWidget* parent, bool underlined)
{
    auto* label = underlined ? new PointerTextField(parent) : new QLabel(parent);
    QFont f = font("Roboto-Light");
    f.setUnderline(underlined);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setWordWrap(false);
    // The ignored width keeps a long text from asking for more room than the popover's fixed
    // width.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

}  // namespace

MainMenuController::MainMenuController(QObject* parent) : ViewController(parent)
{
    // Row 0 is the presenter row. It must exist before view() below, because viewDidLoad runs
    // refresh, which reads it with at(0), and at throws on a missing key. The two child
    // controllers must exist by then too, since loadView takes their views.
    _menuItems = {{0, std::make_shared<MenuItemProperty>()}};
    _headerMenuItemViewController = new HeaderMenuItemViewController(this);
    _insertPinMenuItemViewController = new InsertPinMenuItemViewController(this);
    _insertPinMenuItemViewController->setAction([this](int code) { pinAction(code); });
    // These two are defaults, which setPreferredRooms can replace.
    _isPreferred = [](const std::string& key) { return PreferredRoomsHelper::isPreferred(key); };
    _setRoomPreferred = [](const std::string& key, bool preferred) { PreferredRoomsHelper::setRoom(key, preferred); };

    std::weak_ptr<int> alive = _alive;
    _preferredObserver = ObserverHandle(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(notes::PreferredClickedEvent, nullptr,
                                                        [this, alive](const Notification& note) {
                                                            // The handler works on widgets directly, so a post
                                                            // from another thread is dropped, not queued.
                                                            if (!dispatch::isMainThread()) return;
                                                            if (!alive.expired()) preferredIconClicked(note);
                                                        }));
    // The whole popover exists from the start: the application configures it before it shows.
    view();
}

MainMenuController::~MainMenuController()
{
    // Queued blocks find _alive expired and stop by themselves; a waiting message timer is
    // cancelled outright.
    if (_messageTimer) _messageTimer->cancel();
}

void MainMenuController::onMain(std::function<void()> block)
{
    // On the main thread the block has run when onMain returns. From another thread it is queued,
    // and the caller goes on before the change is made. The token is tested when the block runs,
    // because the controller may be destroyed in between.
    if (dispatch::isMainThread()) {
        block();
        return;
    }
    std::weak_ptr<int> alive = _alive;
    dispatch::mainQueue().async([alive, block = std::move(block)] {
        if (!alive.expired()) block();
    });
}

QWidget* MainMenuController::loadView()
{
    auto* root = new CustomView();
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _headerView = _headerMenuItemViewController->view();
    _pinView = _insertPinMenuItemViewController->view();

    _messageView = new CustomView(root);
    auto* messageLayout = new QHBoxLayout(_messageView);
    messageLayout->setContentsMargins(6, 0, 6, 0);
    _messageLabel = makeLineLabel(_messageView, false);
    messageLayout->addWidget(_messageLabel);

    // Builds one banner: the view is returned and its title label comes back through the
    // reference, as later code needs both.
    const auto banner = [root](QLabel*& title) {
        auto* view = new CustomView(root);
        auto* bannerLayout = new QHBoxLayout(view);
        bannerLayout->setContentsMargins(6, 0, 6, 0);
        title = makeLineLabel(view, true);
        bannerLayout->addWidget(title);
        return view;
    };
    _appUpdateView = banner(_appUpdateTitle);
    _driverUpdateView = banner(_driverUpdateTitle);

    _presenterItem = new PresenterMenuItemViewItem(this);
    _hubsCollectionView = new RowListView(root);

    // The order of adding is the order on screen from top to bottom. The stretch at the end takes
    // spare height, so the parts stay together at the top.
    layout->addWidget(_headerView);
    layout->addWidget(_pinView);
    layout->addWidget(_messageView);
    layout->addWidget(_appUpdateView);
    layout->addWidget(_driverUpdateView);
    layout->addWidget(_presenterItem->view());
    layout->addWidget(_hubsCollectionView);
    layout->addStretch(1);
    return root;
}

void MainMenuController::viewDidLoad()
{
    const int width = px(kMenuWidth);
    _headerView->setFixedSize(width, px(kHeaderHeight));
    // All parts in this list start hidden with height 0; refresh opens those that are needed.
    for (QWidget* part : {_pinView, static_cast<QWidget*>(_messageView), static_cast<QWidget*>(_appUpdateView),
                          static_cast<QWidget*>(_driverUpdateView), _presenterItem->view()}) {
        part->setFixedSize(width, 0);
        part->hide();
    }
    for (auto* part : {qobject_cast<CustomView*>(_headerView), qobject_cast<CustomView*>(_pinView), _messageView}) {
        // The header and code entry views are held as plain widgets, so the cast can give null;
        // such a view keeps its own colours.
        if (!part) continue;
        part->clear();
        part->setBackgroundColor(colors::white());
        part->setHighlightColor(colors::white());
    }
    for (CustomView* bannerView : {_appUpdateView, _driverUpdateView}) {
        bannerView->setBackgroundColor(colors::hoverGrey());
        bannerView->setHighlightColor(colors::hoverGrey());
    }
    // A banner is one line: a text longer than the popover is wide ends in an ellipsis.
    for (auto [title, key] : {std::pair{_appUpdateTitle, "MAINMENU_UPDATEAPP"}, std::pair{_driverUpdateTitle, "MAINMENU_UPDATEDRIVERS"}}) {
        const QString text = localized(key);
        title->setToolTip(text);
        // The 12 is the left and right margin of 6 that loadView gives the banner, so the two must
        // change together. The tooltip keeps the full text.
        title->setText(QFontMetrics(title->font()).elidedText(text, Qt::ElideRight, width - 12));
    }
    _appUpdateTitle->installEventFilter(this);
    _driverUpdateTitle->installEventFilter(this);

    _hubsCollectionView->setRowWidth(width);
    _hubsCollectionView->setMaxVisibleRows(kMaxHubs);
    _hubsCollectionView->setItemFactory([](QObject* owner) { return new HubMenuItemViewItem(owner); });
    _hubsCollectionView->setRowHeight([](int) { return kHubRowHeight; });
    _hubsCollectionView->setConfigure([this](CollectionViewItem& item, int index) {
        // The cast holds because the factory above creates only HubMenuItemViewItem rows.
        configureHubItem(static_cast<HubMenuItemViewItem&>(item), index);
    });
    _hubsCollectionView->setChooseHandler([this](int index, CollectionViewItem&) { chooseHub(index); });
    _hubsCollectionView->reloadData(0);

    _presenterItem->setAction([this](const nlohmann::json& info) { presenterMenuItemViewItemAction(info); });

    refresh();
    std::weak_ptr<int> alive = _alive;
    _messageObserver = ObserverHandle(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(notes::SetMessageEvent, nullptr,
                                                        [this, alive](const Notification& note) {
                                                            // No thread test is needed here, unlike in the
                                                            // star's observer: setMessage moves itself to the
                                                            // main thread.
                                                            if (alive.expired()) return;
                                                            setMessageEventObserver(note);
                                                        }));
}

bool MainMenuController::eventFilter(QObject* watched, QEvent* event)
{
    // A banner acts when the left button is released. The action is copied first, so it may
    // replace the stored one while it runs. Press and release are both consumed, which keeps them
    // from the views under the title.
    if ((watched == _appUpdateTitle || watched == _driverUpdateTitle) && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            auto action = watched == _appUpdateTitle ? _appUpdateAction : _driverUpdateAction;
            if (action) action();
            return true;
        }
    }
    if ((watched == _appUpdateTitle || watched == _driverUpdateTitle) && event->type() == QEvent::MouseButtonPress)
        return true;
    return ViewController::eventFilter(watched, event);
}

void MainMenuController::setUpdateHubs(std::function<void()> updateHubs)
{
    _updateHubs = std::move(updateHubs);
    std::weak_ptr<int> alive = _alive;
    _headerMenuItemViewController->setFilterCallback([this, alive](bool isAddressSearch) {
        // Queuing lets the header finish its own call first. The hub update runs right away, but
        // the text waits 3 seconds and a newer setMessage cancels it, so repeated filter callbacks
        // restart the wait.
        dispatch::mainQueue().async([this, alive, isAddressSearch] {
            if (alive.expired()) return;
            setMessage(localized(isAddressSearch ? "MAINMENU_DISCOVERY_NOHUBS" : "MAINMENU_DISCOVERY_NOROOMS"), 3.0);
            if (_updateHubs) _updateHubs();
        });
    });
}

// Banners

void MainMenuController::applyBannerRule()
{
    // The application banner wins: the driver banner waits until the application is updated.
    if (!_appUpdateViewHidden && !_driverUpdateViewHidden) _driverUpdateViewHidden = true;
}

// Stores the flag only; the banner changes at the next refresh. When both banners are wanted,
// applyBannerRule overwrites the driver flag, so hiding the application banner later does not
// bring the driver banner back until setUpdateDriverNotificationHidden(false) is called again.
void MainMenuController::setUpdateAppNotificationHidden(bool hidden)
{
    onMain([this, hidden] {
        _appUpdateViewHidden = hidden;
        applyBannerRule();
    });
}

void MainMenuController::setUpdateDriverNotificationHidden(bool hidden)
{
    onMain([this, hidden] {
        _driverUpdateViewHidden = hidden;
        applyBannerRule();
    });
}

double MainMenuController::appUpdateViewHeight() const
{
    // Gives what the last refresh laid out, not what the flag asks for: a banner held back by a
    // code entry or an empty hub list counts as 0.
    return _appUpdateView->isHidden() ? 0.0 : _appUpdateView->height();
}

double MainMenuController::driverUpdateViewHeight() const
{
    return _driverUpdateView->isHidden() ? 0.0 : _driverUpdateView->height();
}

double MainMenuController::hubListHeight() const { return _hubsCollectionView->isHidden() ? 0.0 : _hubsCollectionView->height(); }

// Layout

double MainMenuController::refresh()
{
    dispatch::assertMainThread("MainMenuController::refresh");
    double appBanner = _appUpdateViewHidden ? 0.0 : kBannerHeight;
    double driverBanner = _driverUpdateViewHidden ? 0.0 : kBannerHeight;
    // Banners take no height during a code entry or without hubs. Only the local heights are
    // zeroed; the flags stay, so the banner returns once hubs are listed again.
    if (_isAskingPin || _hubItems.empty()) appBanner = driverBanner = 0.0;

    double height = _messageViewHeight + kHeaderHeight + _pinViewHeight + appBanner + driverBanner;
    // Height 0 also hides the part, which is what the height getters above test for.
    const auto setPart = [](QWidget* part, double h) {
        part->setFixedHeight(px(h));
        part->setVisible(h > 0.0);
    };
    setPart(_pinView, _pinViewHeight);
    setPart(_messageView, _messageViewHeight);
    setPart(_appUpdateView, appBanner);
    setPart(_driverUpdateView, driverBanner);

    if (_isAskingPin) {
        // The code entry stands alone under the header: no presenter row, no hubs.
        setPart(_presenterItem->view(), 0.0);
        setPart(_hubsCollectionView, 0.0);
    } else {
        // The presenter row is filled anew here, so changes made to row 0 become visible with a
        // refresh.
        configurePresenterItem();
        const MenuItemPropertyPtr& row = _menuItems.at(0);
        const double rowHeight = row->hidden ? 0.0 : row->height;
        setPart(_presenterItem->view(), rowHeight);
        height += rowHeight;
        // The height grows with the number of rows up to kMaxHubs, the same limit the list was
        // given in viewDidLoad.
        const int shown = std::min(_hubsCollectionView->numberOfItems(), kMaxHubs);
        const double listHeight = shown * kHubRowHeight;
        setPart(_hubsCollectionView, listHeight);
        height += listHeight;
    }

    QWidget* root = view();
    root->setFixedSize(px(kMenuWidth), px(height));
    QWidget* window = root->window();
    // Until the view is placed in a popover it is its own window, and there is nothing around it
    // to fit. A popover that is not visible is not resized here.
    if (window != root && window->isVisible()) {
        // The popover keeps its anchored edge: its top below a status item at the top of the
        // screen, its bottom above one at the bottom, so the code entry grows it away from the
        // item and never off the screen.
        if (auto* popover = qobject_cast<Popover*>(window)) popover->fitToContent();
        else window->adjustSize();
    }
    return height;
}

// Hub list

void MainMenuController::setHubItems(const MenuRows& rows)
{
    onMain([this, rows] {
        // Rows that arrive during a code entry are dropped, not kept, so they must be sent again
        // after it ends. The list's height follows only at the next refresh.
        if (_isAskingPin) return;
        _tmpHubItems = rows;
        reloadHubList();
    });
}

void MainMenuController::reloadHubList()
{
    // _hubItems is replaced first because the configure and choose handlers look rows up in it by
    // index. Its size becomes the row count, so the keys must run from 0 without gaps: with keys
    // 0, 1 and 3 the list has three rows, row 2 finds no entry and key 3 is not shown.
    _hubItems = _tmpHubItems;
    _hubsCollectionView->reloadData(static_cast<int>(_hubItems.size()));
}

HubMenuItemViewItem* MainMenuController::hubItemAt(int index) const
{
    return static_cast<HubMenuItemViewItem*>(_hubsCollectionView->itemAt(index));
}

void MainMenuController::configureHubItem(HubMenuItemViewItem& item, int index)
{
    auto it = _hubItems.find(index);
    if (it == _hubItems.end() || !it->second) return;
    const MenuItemProperty& row = *it->second;
    // customView loads the row, and the row's viewDidLoad clears its reserved and preferred flags,
    // so this call must come before setReserved and setPreferred.
    CustomView* rowView = item.customView();
    rowView->clear();
    rowView->setBackgroundColor(row.backgroundColor);
    rowView->setHighlightColor(row.highlightBackgroundColor);
    rowView->setEnabled(row.enabled);
    // In a hub row slot 1 is the room key, 2 the users, 3 the HDMI input and 4 the mode icon. The
    // presenter row uses the same slots for other values.
    item.setParticipants(slotBool(row.userDefined_2));
    item.setIcon(slotInteger(row.userDefined_4));
    item.setHdmi(slotBool(row.userDefined_3));
    item.setReserved(row.reserved);
    item.setPreferred(_isPreferred ? _isPreferred(slotText(row.userDefined_1)) : false);
    // The attributed title wins when both are set; with neither, the label keeps its text.
    if (row.attributedTitle) item.setAttributedTitle(row.attributedTitle);
    else item.setTitle(row.title);
}

void MainMenuController::chooseHub(int index)
{
    auto it = _hubItems.find(index);
    if (it == _hubItems.end() || !it->second) return;
    // A shared pointer of its own keeps the row alive if the action replaces the hub list while it
    // runs.
    MenuItemPropertyPtr row = it->second;
    if (!row->isActionable()) return;
    perform(row->action, MenuActionArgument{{{"key", row->userDefined_1}}, nullptr});
}

void MainMenuController::perform(const MenuAction& action, const MenuActionArgument& argument)
{
    if (!action) return;
    if (_target) {
        // With a target set, the action is handed to it instead of being called here. Both paths
        // call a copy, so the callee may replace the stored function during the call.
        auto target = _target;
        target(action, argument);
        return;
    }
    auto copy = action;
    copy(argument);
}

void MainMenuController::setPreferredRooms(std::function<bool(const std::string&)> isPreferred,
                                           std::function<void(const std::string&, bool)> setRoom)
{
    // Without isPreferred the rows are drawn as not preferred; if either function is empty, a
    // click on the star does nothing.
    _isPreferred = std::move(isPreferred);
    _setRoomPreferred = std::move(setRoom);
}

void MainMenuController::preferredIconClicked(const Notification& note)
{
    if (!note.userInfo.is_object() || !_isPreferred || !_setRoomPreferred) return;
    const auto number = [&](const char* key) {
        // A coordinate that is absent or not a number counts as 0.
        const auto it = note.userInfo.find(key);
        return it != note.userInfo.end() && it->is_number() ? static_cast<float>(it->get<double>()) : 0.0f;
    };
    const QPointF point(number("x"), number("y"));
    for (int i = 0; i < _hubsCollectionView->numberOfItems(); ++i) {
        HubMenuItemViewItem* item = hubItemAt(i);
        if (!item) continue;
        QWidget* rowView = item->view();
        if (!rowView->isVisible() && !rowView->isVisibleTo(view())) continue;
        // Mapping from the window into the row takes the list's scroll position into account. For
        // a row whose top left corner is at (0, 120) in the window, a click at (250, 130) becomes
        // (250, 10), which lies inside if the row is large enough.
        const QPointF local = rowView->mapFrom(rowView->window(), point);
        if (!QRectF(rowView->rect()).contains(local)) continue;
        auto it = _hubItems.find(i);
        if (it == _hubItems.end() || !it->second) return;
        // The key is copied out because the setter below may lead to new rows, and the iterator
        // would then point into a map that has been replaced.
        const std::string key = slotText(it->second->userDefined_1);
        _setRoomPreferred(key, !_isPreferred(key));
        // Toggling may have rebuilt the list in its new order: mark the row that shows the room now.
        for (const auto& [index, row] : _hubItems) {
            if (!row || slotText(row->userDefined_1) != key) continue;
            // The mark is read back from _isPreferred, so the star shows what was stored even if
            // the toggle had no effect.
            if (HubMenuItemViewItem* shown = hubItemAt(index)) shown->setPreferred(_isPreferred(key));
            break;
        }
        return;
    }
}

// Presenter row

void MainMenuController::configurePresenterItem()
{
    const MenuItemProperty& row = *_menuItems.at(0);
    CustomView* rowView = _presenterItem->customView();
    rowView->clear();
    // The presenter row does not change colour under the mouse.
    rowView->setBackgroundColor(row.backgroundColor);
    rowView->setHighlightColor(row.backgroundColor);
    _presenterItem->setMultipresentation(row.multipresentation);
    _presenterItem->setPlayStatus(slotInteger(row.userDefined_1));
    _presenterItem->setOpenPresentationHidden(slotBool(row.userDefined_2));
    _presenterItem->setAddRemoveMyCameraStatus(slotInteger(row.userDefined_3));
    _presenterItem->setSetMeAsSpeakerHidden(slotBool(row.userDefined_4));
    _presenterItem->setLockStatus(slotInteger(row.userDefined_5));
    _presenterItem->setAddPresentationHidden(slotBool(row.userDefined_6));
}

void MainMenuController::presenterMenuItemViewItemAction(const nlohmann::json& info)
{
    MenuItemPropertyPtr row = _menuItems.at(0);
    if (!row->isActionable()) return;
    // The item's info goes on unchanged, without the "key" entry that chooseHub builds for a hub.
    perform(row->action, MenuActionArgument{info, nullptr});
}

// Message line

void MainMenuController::setMessage(const std::optional<QString>& text, double interval)
{
    onMain([this, text, interval] {
        // A new call ends the one still waiting: a text set with interval 3.0 and followed by
        // another call one second later is never shown.
        if (_messageTimer) {
            _messageTimer->cancel();
            _messageTimer.reset();
        }
        if (text) {
            if (interval > 0.0) {
                std::weak_ptr<int> alive = _alive;
                const QString shown = *text;
                // Until the timer fires, the old text and height stay. It then stores the new ones
                // and runs _updateHubs.
                _messageTimer = dispatch::Timer::after(interval, [this, alive, shown] {
                    if (alive.expired()) return;
                    _messageText = shown;
                    _messageLabel->setText(shown);
                    _messageViewHeight = kMessageHeight;
                    if (_updateHubs) _updateHubs();
                });
                return;
            }
            _messageText = *text;
            _messageLabel->setText(*text);
            // Only the stored height changes here, so the line opens at the caller's next refresh.
            _messageViewHeight = kMessageHeight;
            return;
        }
        _messageText.clear();
        _messageLabel->setText(QString());
        _messageViewHeight = 0.0;
        // Without a text the interval is no delay: a value above 0 just asks for a hub update at
        // once.
        if (interval > 0.0 && _updateHubs) _updateHubs();
    });
}

QString MainMenuController::messageText() const { return _messageText; }

void MainMenuController::setMessageEventObserver(const Notification& note)
{
    // A note without a "message" string leaves the text unset, which clears the line. Without a
    // numeric "interval" it is 0, so a text is set at once.
    std::optional<QString> text;
    double interval = 0.0;
    if (note.userInfo.is_object()) {
        const auto message = note.userInfo.find("message");
        if (message != note.userInfo.end() && message->is_string())
            text = QString::fromStdString(message->get<std::string>());
        const auto seconds = note.userInfo.find("interval");
        if (seconds != note.userInfo.end() && seconds->is_number()) interval = seconds->get<double>();
    }
    setMessage(text, interval);
}

// Code entry

void MainMenuController::forRoomNameAskPin(const QString& room, const QString& hubKey, CodeCheck checkCode,
                                           CodeDone done)
{
    onMain([this, room, hubKey, checkCode = std::move(checkCode), done = std::move(done)]() mutable {
        if (_isAskingPin) tlog("[MainMenuController forRoomName:askPin:] A code entry replaces the one shown");
        // The new number makes answers still due for an earlier entry stale. That entry's done
        // callback is replaced below without being called.
        ++_pinGeneration;
        _checkInFlight = false;
        _hubKey = hubKey;
        _checkCode = std::move(checkCode);
        _pinCallback = std::move(done);
        // The hubs are emptied here and setHubItems ignores new rows while the code is asked for,
        // so the list stays empty until rows are sent after the entry has ended.
        _tmpHubItems.clear();
        reloadHubList();
        _pinViewHeight = kPinHeight;
        _insertPinMenuItemViewController->enableAndResetPin();
        HeaderMenuItemViewController* header = _headerMenuItemViewController;
        header->setTitle(room);
        std::weak_ptr<int> alive = _alive;
        header->setCancelCallback([this, alive] {
            if (!alive.expired()) cancelCodeEntry();
        });
        header->setSearchIconHidden(true);
        header->setCancelIconHidden(false);
        header->setSearchFieldHidden(true);
        _isAskingPin = true;
    });
}

void MainMenuController::pinAction(int code)
{
    onMain([this, code] {
        if (!_isAskingPin) return;
        if (code == 0) {
            // "0000" is the user's way to give up, like the header's cancel icon.
            cancelCodeEntry();
            return;
        }
        if (_checkInFlight) {
            // One check at a time; the entry is read-only meanwhile, so this is a stray code.
            tlog("[MainMenuController pinAction:] A code is already being checked");
            return;
        }
        if (!_checkCode) return;
        _checkInFlight = true;
        _insertPinMenuItemViewController->setChecking(true);
        // The answer carries the number of the entry it was asked for. If the code is sent under 7
        // and the user cancels, the number becomes 8 and the late answer no longer matches.
        const std::uint64_t generation = _pinGeneration;
        std::weak_ptr<int> alive = _alive;
        // Calls a copy, because an answer given inside the call can end the entry and clear
        // _checkCode while the function is still running.
        auto check = _checkCode;
        check(code, [this, alive, generation](std::int32_t accepted) {
            const auto answer = [this, alive, generation, accepted] {
                if (!alive.expired()) codeCheckAnswered(generation, accepted);
            };
            // The answer may come on another thread; codeCheckAnswered touches widgets, so it is
            // moved to the main queue.
            if (dispatch::isMainThread()) answer();
            else dispatch::mainQueue().async(answer);
        });
    });
}

void MainMenuController::codeCheckAnswered(std::uint64_t generation, std::int32_t accepted)
{
    if (generation != _pinGeneration || !_isAskingPin || !_checkInFlight) {
        // The entry was cancelled (or replaced) while the hub was checking: the user's cancel
        // stands, whatever the hub answers now.
        tlog("[MainMenuController pinAction:] A code answer after the code entry ended is dropped");
        return;
    }
    // Clearing this also makes a second answer to the same check stale, since the test above needs
    // a check in flight.
    _checkInFlight = false;
    // A refused code keeps the entry open: the number and callbacks stay, and the user types again
    // from the first field.
    if (accepted < 1) {
        _insertPinMenuItemViewController->enableAndResetPin();
        return;
    }
    _isAskingPin = false;
    // All state is cleared before done runs, because done may open a new entry that later cleanup
    // would destroy.
    ++_pinGeneration;
    _pinViewHeight = 0.0;
    _insertPinMenuItemViewController->setChecking(false);
    _headerMenuItemViewController->setCancelCallback(nullptr);
    CodeDone done = std::move(_pinCallback);
    // A moved-from std::function has no defined content, so it is set to null explicitly.
    _pinCallback = nullptr;
    _checkCode = nullptr;
    if (done) done(accepted);
}

void MainMenuController::cancelCodeEntry()
{
    // Both the header's cancel icon and the code 0 lead here. The test makes a second cancel do
    // nothing, so done is not called twice for one entry.
    if (!_isAskingPin) return;
    _isAskingPin = false;
    _checkInFlight = false;
    ++_pinGeneration;
    CodeDone done = std::move(_pinCallback);
    _pinCallback = nullptr;
    _checkCode = nullptr;
    restoreHeaderAfterCodeEntry();
    _pinViewHeight = 0.0;
    _insertPinMenuItemViewController->disable();
    // 0 tells the caller that the entry was cancelled; an accepted code reports 1 or more. As
    // there, the call comes last.
    if (done) done(0);
}

void MainMenuController::restoreHeaderAfterCodeEntry()
{
    // Used only after a cancel: it brings the search field back and leaves the room title as set.
    // After an accepted code just the cancel callback is removed.
    HeaderMenuItemViewController* header = _headerMenuItemViewController;
    header->setCancelIconHidden(true);
    header->setSearchIconHidden(true);
    header->setSearchFieldHidden(false);
    header->setCancelCallback(nullptr);
}

}  // namespace tessura::ui
