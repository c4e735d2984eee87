#pragma once
// The top row of the main popover. In a session it shows the room title and, when the room has
// one, its code ("Room 0042"); otherwise a search field that filters the hub list by room name or,
// for a valid IPv4 address confirmed with Return, switches discovery to probing that address. Its
// icons open the three-dots submenu, close the popover and cancel a code entry. Dragging the
// header moves the popover window.
//
// Discovery is steered off the main thread: a start waits for the running discovery pass, which
// takes seconds, so stops and starts run in order on the header's own serial queue and the filter
// callback follows on the main queue once they are done. The popover stays responsive meanwhile.
//
// Icon actions go to the action as {"action": "dots" | "search" | "close", "view": the icon's
// name, "sender": the same name, "frame": [x, y, width, height] of the icon on the screen}.
//
// Main thread only (the discovery calls excepted, as said).

#include "ui/base/ViewController.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace tessura::dispatch {
class Queue;
}

namespace tessura::ui {

class CustomImageView;
class HubDiscovery;
class NoFocusSearchField;

class HeaderMenuItemViewController : public ViewController {
    Q_OBJECT
public:
    using Action = std::function<void(const nlohmann::json& info)>;
    using FilterCallback = std::function<void(bool isAddressSearch)>;
    using CancelCallback = std::function<void()>;

    static constexpr int kDiscoveryPort = 6000;
    static constexpr int kHeight = 26;

    explicit HeaderMenuItemViewController(QObject* parent = nullptr);
    ~HeaderMenuItemViewController() override;

    // The label shows the title followed by a blank and the code ("%04d") when the code is not 0.
    // Either setter renders the label again; nothing as a title keeps the title shown.
    void setTitle(const std::optional<QString>& title);
    void setCode(int code);
    void setTitleAndCode(const QString& title, int code);
    QString labelText() const;
    int code() const { return _code; }

    // Hiding the field clears its text first.
    void setSearchFieldHidden(bool hidden);
    bool isSearchFieldHidden() const;
    // The search icon never shows once the header is loaded, whatever the argument.
    void setSearchIconHidden(bool hidden);
    void setCancelIconHidden(bool hidden);
    bool isCancelIconHidden() const;
    void setCloseIconHidden(bool hidden);
    bool isCloseIconHidden() const;

    void setAction(Action action) { _action = std::move(action); }
    void setDiscoveryService(std::shared_ptr<HubDiscovery> discovery) { _discoveryService = std::move(discovery); }
    void setFilterCallback(FilterCallback callback) { _filterCallback = std::move(callback); }
    void setCancelCallback(CancelCallback callback) { _cancelCallback = std::move(callback); }
    bool hasCancelCallback() const { return static_cast<bool>(_cancelCallback); }

    // "*" for a valid IPv4 address, "#" for other text with a dot, else the text itself.
    QString getHubFilter() const;
    static QString hubFilterFor(const QString& text);
    static bool isValidIPv4Address(const QString& text);

    // The user's actions, as the controls trigger them.
    void dotsAction();
    void searchAction();
    void closeAction();
    void cancelAction();
    // Return in the search field (and each change of a text without a dot).
    void searchFieldAction();
    // The search text as the user typed it (the field's change handling runs).
    void typeSearchText(const QString& text);

    // Discovery steps queued or running off the main thread.
    int pendingDiscoverySteps() const { return _pendingDiscoverySteps.load(); }

    NoFocusSearchField* searchField() const { return _searchField; }
    CustomImageView* dotsImageView() const { return _dotsImageView; }
    CustomImageView* closeImageView() const { return _closeImageView; }
    CustomImageView* cancelImageView() const { return _cancelImageView; }
    bool isFocusTimerActive() const { return _searchFieldTimer.isActive(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void controlTextDidChange(const QString& text);
    void sendAction(const char* name, CustomImageView* sender);
    void renderLabel();
    // Runs step on the discovery queue; then, unless the header is gone, done on the main queue.
    void steerDiscovery(std::function<bool(HubDiscovery*)> step, std::function<void()> done);
    void callFilter(bool isAddressSearch);

    QLabel* _labelTextField = nullptr;
    NoFocusSearchField* _searchField = nullptr;
    CustomImageView* _searchImageView = nullptr;
    CustomImageView* _dotsImageView = nullptr;
    CustomImageView* _closeImageView = nullptr;
    CustomImageView* _cancelImageView = nullptr;

    std::optional<QString> _title;
    int _code = 0;
    QString _lastText;
    Action _action;
    std::shared_ptr<HubDiscovery> _discoveryService;
    FilterCallback _filterCallback;
    CancelCallback _cancelCallback;
    QTimer _searchFieldTimer;
    QPoint _startOrigin;
    QPoint _startPoint;
    bool _dragging = false;

    std::shared_ptr<dispatch::Queue> _discoveryQueue;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    std::atomic<int> _pendingDiscoverySteps{0};
};

}  // namespace tessura::ui
