#pragma once
// The content of the main popover of the status item. From the top: the header (26), the code
// entry (76 while a code is asked), the message line (30 while it shows a text), the application-
// or driver-update banner (30, at most one, the application banner first, and only while hubs are
// listed), the presenter row (its record's height unless hidden) and the hub list (30 a hub, at
// most 8 rows, a vertical scroller past that). Everything is 207 wide. refresh() lays the parts
// out, sizes the view and, while the popover shows, its window.
//
// Row actions: a click on an enabled hub row performs its action with {"key": the hub key}; a
// presenter-row button performs the presenter row's action with the button's {"action", "view",
// "sender"} (when that row is enabled). Actions go through the target, which by default simply
// performs them.
//
// The code entry: forRoomNameAskPin shows it and takes over the hub list. Each typed code goes to
// checkCode, one check at a time; the four fields are read-only while it runs. A refused code
// (an answer below 1) clears the fields and asks again; an accepted one ends the entry and goes to
// done. A cancel (the header's cancel icon or the code "0000") ends the entry at once with
// done(0); an answer to a check that was under way then is dropped, so done is called exactly once
// per entry.
//
// Observes "PREFERRED_CLICKED_EVENT" (a hub row's star: the room's preferred mark toggles at once,
// the hub is not chosen) and "SET_MESSAGE_EVENT" (setMessage with its "message" and "interval").
//
// Main thread only; calls made from another thread are moved to the main queue, and so are the
// code-check answers.

#include "common/MenuItemProperty.h"
#include "ui/base/ViewController.h"

#include "platform/notify/NotificationCenter.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace tessura::dispatch {
class Timer;
}

namespace tessura::ui {

class CustomView;
class HeaderMenuItemViewController;
class HubMenuItemViewItem;
class InsertPinMenuItemViewController;
class PresenterMenuItemViewItem;
class RowListView;

class MainMenuController : public ViewController {
    Q_OBJECT
public:
    using Target = std::function<void(const MenuAction& action, const MenuActionArgument& argument)>;
    using CodeCheck = std::function<void(std::int32_t code, std::function<void(std::int32_t accepted)> callback)>;
    using CodeDone = std::function<void(std::int32_t code)>;

    static constexpr double kMenuWidth = 207.0;
    static constexpr int kMaxHubs = 8;
    static constexpr double kHeaderHeight = 26.0;
    static constexpr double kPinHeight = 76.0;
    static constexpr double kMessageHeight = 30.0;
    static constexpr double kBannerHeight = 30.0;
    static constexpr double kHubRowHeight = 30.0;
    static constexpr double kPresenterRowHeight = 45.0;

    explicit MainMenuController(QObject* parent = nullptr);
    ~MainMenuController() override;

    // {0: the presenter row}, made here and never replaced.
    const MenuRows& menuItems() const { return _menuItems; }
    void setTarget(Target target) { _target = std::move(target); }
    // What refreshes the hub list (the application's updateHubs); also installs the header's
    // filter callback, which shows "MAINMENU_DISCOVERY_NOHUBS" (address search) or
    // "MAINMENU_DISCOVERY_NOROOMS" (name filter) after 3 seconds and calls it.
    void setUpdateHubs(std::function<void()> updateHubs);

    // Banners: what a click on each does, and whether it shows.
    void setUpdateAppAction(std::function<void()> action) { _appUpdateAction = std::move(action); }
    void setUpdateDriverAction(std::function<void()> action) { _driverUpdateAction = std::move(action); }
    void setUpdateAppNotificationHidden(bool hidden);
    void setUpdateDriverNotificationHidden(bool hidden);
    bool isUpdateAppNotificationHidden() const { return _appUpdateViewHidden; }
    bool isUpdateDriverNotificationHidden() const { return _driverUpdateViewHidden; }

    // Lays out and sizes; returns the content height.
    double refresh();

    // New hub rows, keyed 0 .. n-1 (ignored while a code is asked).
    void setHubItems(const MenuRows& rows);
    const MenuRows& hubItems() const { return _hubItems; }

    HeaderMenuItemViewController* getHeaderViewController() const { return _headerMenuItemViewController; }
    InsertPinMenuItemViewController* getInsertPinViewController() const { return _insertPinMenuItemViewController; }

    // A text shows after interval seconds (then updateHubs runs) or at once for 0; nothing clears
    // the line (and runs updateHubs when the interval is above 0). Either cancels a pending text.
    void setMessage(const std::optional<QString>& text, double interval);
    QString messageText() const;

    void setHubKey(const QString& hubKey) { _hubKey = hubKey; }
    QString hubKey() const { return _hubKey; }
    void forRoomNameAskPin(const QString& room, const QString& hubKey, CodeCheck checkCode, CodeDone done);
    bool isAskingPin() const { return _isAskingPin; }
    bool isCheckingCode() const { return _checkInFlight; }
    // A code typed in the code entry; 0 cancels.
    void pinAction(int code);

    // A presenter-row button.
    void presenterMenuItemViewItemAction(const nlohmann::json& info);

    // The preferred-room set (the application's PreferredRoomsHelper unless replaced).
    void setPreferredRooms(std::function<bool(const std::string&)> isPreferred,
                           std::function<void(const std::string&, bool)> setRoom);

    // Parts, for the application's layout code, tests and pictures.
    RowListView* hubList() const { return _hubsCollectionView; }
    HubMenuItemViewItem* hubItemAt(int index) const;
    PresenterMenuItemViewItem* presenterItem() const { return _presenterItem; }
    double pinViewHeight() const { return _pinViewHeight; }
    double messageViewHeight() const { return _messageViewHeight; }
    double appUpdateViewHeight() const;
    double driverUpdateViewHeight() const;
    double hubListHeight() const;
    CustomView* appUpdateView() const { return _appUpdateView; }
    CustomView* driverUpdateView() const { return _driverUpdateView; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadHubList();
    void configureHubItem(HubMenuItemViewItem& item, int index);
    void configurePresenterItem();
    void chooseHub(int index);
    void perform(const MenuAction& action, const MenuActionArgument& argument);
    void preferredIconClicked(const Notification& note);
    void setMessageEventObserver(const Notification& note);
    void cancelCodeEntry();
    void codeCheckAnswered(std::uint64_t generation, std::int32_t accepted);
    void restoreHeaderAfterCodeEntry();
    void applyBannerRule();
    void applyHeights(double appBanner, double driverBanner, bool showPresenterRow, double presenterHeight);
    // Runs block now on the main thread, else queues it there (dropped if this controller went).
    void onMain(std::function<void()> block);

    MenuRows _menuItems;
    MenuRows _tmpHubItems;
    MenuRows _hubItems;
    HeaderMenuItemViewController* _headerMenuItemViewController = nullptr;
    InsertPinMenuItemViewController* _insertPinMenuItemViewController = nullptr;
    Target _target;
    std::function<void()> _updateHubs;

    QString _hubKey;
    CodeCheck _checkCode;
    CodeDone _pinCallback;
    bool _isAskingPin = false;
    bool _checkInFlight = false;
    std::uint64_t _pinGeneration = 0;

    std::shared_ptr<dispatch::Timer> _messageTimer;
    QString _messageText;
    double _messageViewHeight = 0.0;
    double _pinViewHeight = 0.0;
    bool _appUpdateViewHidden = true;
    bool _driverUpdateViewHidden = true;
    std::function<void()> _appUpdateAction;
    std::function<void()> _driverUpdateAction;

    std::function<bool(const std::string&)> _isPreferred;
    std::function<void(const std::string&, bool)> _setRoomPreferred;

    QWidget* _headerView = nullptr;
    QWidget* _pinView = nullptr;
    CustomView* _messageView = nullptr;
    QLabel* _messageLabel = nullptr;
    CustomView* _appUpdateView = nullptr;
    QLabel* _appUpdateTitle = nullptr;
    CustomView* _driverUpdateView = nullptr;
    QLabel* _driverUpdateTitle = nullptr;
    PresenterMenuItemViewItem* _presenterItem = nullptr;
    RowListView* _hubsCollectionView = nullptr;

    ObserverHandle _preferredObserver;
    ObserverHandle _messageObserver;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace tessura::ui
