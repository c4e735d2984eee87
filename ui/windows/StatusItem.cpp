#include "ui/windows/StatusItem.h"

#include "ui/style/Appearance.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QWidget>

namespace tessura::ui {

namespace {

// The status window: the item's icon on a frameless square at the right edge of the primary
// screen's work area, above other windows and out of the task bar. It sits below the top of the
// work area, clear of the title bar where a maximised window has its close button, and the user
// can drag it elsewhere; a press released without a drag is the item's click.
class StatusWindow final : public QWidget {
public:
    static constexpr int kSide = 24;

    explicit StatusWindow(std::function<void()> clicked)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus),
          _clicked(std::move(clicked))
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("Tessura status"));
        setFixedSize(kSide, kSide);
        placeOnPrimaryScreen();
        if (QGuiApplication* app = qGuiApp)
            connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { placeOnPrimaryScreen(); });
    }

    void setIcon(const QIcon& icon)
    {
        _icon = icon;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(40, 40, 40));
        _icon.paint(&painter, rect().adjusted(3, 3, -3, -3));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) return;
        _pressed = true;
        _dragging = false;
        _pressPoint = event->globalPosition().toPoint();
        _pressOrigin = pos();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!_pressed || !(event->buttons() & Qt::LeftButton)) return;
        const QPoint moved = event->globalPosition().toPoint() - _pressPoint;
        if (!_dragging && moved.manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) return;
        _dragging = true;
        move(_pressOrigin + moved);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) return;
        const bool click = _pressed && !_dragging && rect().contains(event->position().toPoint());
        _pressed = _dragging = false;
        if (click && _clicked) _clicked();
    }

private:
    void placeOnPrimaryScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect available = screen->availableGeometry();
        move(available.x() + available.width() - kSide, available.y() + kTitleBarClearance);
    }

    // Below a maximised window's title bar (or header bar) and its window buttons.
    static constexpr int kTitleBarClearance = 48;

    std::function<void()> _clicked;
    QIcon _icon;
    bool _pressed = false;
    bool _dragging = false;
    QPoint _pressPoint;
    QPoint _pressOrigin;
};

}  // namespace

StatusItem::StatusItem(Backing backing, QObject* parent) : QObject(parent)
{
    const bool tray = backing == Backing::Tray ||
                      (backing == Backing::Automatic && QSystemTrayIcon::isSystemTrayAvailable());
    if (tray) makeTray();
    else if (backing != Backing::StateOnly) makeWindow();
}

StatusItem::~StatusItem() = default;

void StatusItem::makeWindow()
{
    _window = std::make_unique<StatusWindow>([this] { performClick(); });
}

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
    if (_window) {
        static_cast<StatusWindow*>(_window.get())->setIcon(_icon);
        if (!_window->isVisible()) _window->show();
    }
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
    if (_window) _window->setToolTip(toolTip);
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
    if (_window && _window->isVisible()) return _window->frameGeometry();
    if (_hasLastClick) return QRect(_lastClick, QSize(1, 1));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        return QRect(QPoint(available.x() + available.width() - 1, available.y()), QSize(1, 1));
    }
    return QRect(0, 0, 1, 1);
}

}  // namespace tessura::ui
