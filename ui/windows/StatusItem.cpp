#include "ui/windows/StatusItem.h"

#include "ui/style/Appearance.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

namespace tessura::ui {

StatusItem::StatusItem(Backing backing, QObject* parent) : QObject(parent)
{
    const bool tray = backing == Backing::Tray ||
                      (backing == Backing::Automatic && QSystemTrayIcon::isSystemTrayAvailable());
    if (tray) makeTray();
}

StatusItem::~StatusItem() = default;

void StatusItem::makeTray()
{
    _tray = std::make_unique<QSystemTrayIcon>();
    // A left click is the item's click; trays that offer only a context request (right click)
    // still open the popover, as the client has no other menu to show there.
    connect(_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) performClick();
    });
}

void StatusItem::setImage(const QString& imageName)
{
    // The session state is rendered at every change of it, mostly to the same picture; a tray
    // handed an icon sends it to the desktop's status area again each time.
    if (imageName == _imageName && !_icon.isNull()) return;
    _imageName = imageName;
    _icon = ui::image(imageName);
    if (!_tray) return;
    _tray->setIcon(_icon);
    // The tray shows the item from its first icon on.
    if (!_tray->isVisible()) _tray->show();
}

void StatusItem::setToolTip(const QString& toolTip)
{
    if (toolTip == _toolTip) return;
    _toolTip = toolTip;
    if (_tray) _tray->setToolTip(toolTip);
}

void StatusItem::performClick()
{
    if (!_enabled) return;
    _lastClick = QCursor::pos();
    _hasLastClick = true;
    if (_action) {
        auto action = _action;
        action();
    }
}

QRect StatusItem::buttonFrame() const
{
    if (_tray) {
        const QRect geometry = _tray->geometry();
        if (geometry.isValid() && !geometry.isEmpty()) return geometry;
    }
    if (_hasLastClick) return QRect(_lastClick, QSize(1, 1));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        return QRect(QPoint(available.x() + available.width() - 1, available.y()), QSize(1, 1));
    }
    return QRect(0, 0, 1, 1);
}

}  // namespace tessura::ui
