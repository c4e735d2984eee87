#pragma once
// The client's status item: its icon and tooltip tell the session state, and a click on it
// opens or closes the main popover.
//
// On a desktop with a system tray it is a tray icon. Without one (a desktop without a status
// notifier host, a bare X server) it is a small frameless window that stays on top at the right
// edge of the primary screen's work area, below the title bars of maximised windows so that it
// covers none of their buttons; the user can drag it elsewhere, and a click on it is the item's
// click.
// A state-only item (tests) shows nothing and keeps its state all the same.
//
// Main thread only.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace tessura::ui {

class StatusItem : public QObject {
    Q_OBJECT
public:
    enum class Backing {
        Automatic,  // a tray icon when the desktop has a tray, else the status window
        Tray,       // a tray icon in any case
        Window,     // the status window in any case
        StateOnly,  // nothing on the screen
    };

    explicit StatusItem(Backing backing = Backing::Automatic, QObject* parent = nullptr);
    ~StatusItem() override;

    // The icon by image name ("StatusIconNeutral", ...).
    void setImage(const QString& imageName);
    QString imageName() const { return _imageName; }
    QIcon icon() const { return _icon; }

    void setToolTip(const QString& toolTip);
    QString toolTip() const { return _toolTip; }

    // A disabled item ignores clicks.
    void setEnabled(bool enabled) { _enabled = enabled; }
    bool isEnabled() const { return _enabled; }

    // What a click does (the application's statusItemAction:).
    void setAction(std::function<void()> action) { _action = std::move(action); }
    // A click, from the tray or from a caller standing in for one.
    void performClick();

    // The item's frame on the screen, to hang the popover under. Where the desktop does not tell
    // it: a small rect at the pointer of the last click, else the top-right corner of the
    // primary screen, where status areas usually are.
    QRect buttonFrame() const;

    bool hasTrayIcon() const { return _tray != nullptr; }
    QSystemTrayIcon* trayIcon() const { return _tray.get(); }
    // The status window of a desktop without a tray (null with a tray or state-only).
    QWidget* statusWindow() const { return _window.get(); }

private:
    void makeTray();
    void makeWindow();
    std::unique_ptr<QSystemTrayIcon> _tray;
    std::unique_ptr<QWidget> _window;
    QString _imageName;
    QIcon _icon;
    QString _toolTip;
    bool _enabled = true;
    std::function<void()> _action;
    QPoint _lastClick;
    bool _hasLastClick = false;
};

}  // namespace tessura::ui
