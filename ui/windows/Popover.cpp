#include "ui/windows/Popover.h"

#include "ui/base/ViewController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QWindow>

#include <cmath>

namespace tessura::ui {

Popover::Popover(ViewController* contentViewController, QWidget* parent) : Window(contentViewController, parent)
{
    setPanel(true);
    setStyleMask(StyleMask::Borderless);
    // The popover sizes itself from its content (fitToContent), keeping its anchored edge.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setBackgroundColor(Qt::white);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && _closesWhenInactive && isShown()) close();
    });
    // A shortcut, not a key handler: the popover's content may keep its keys to itself (the code
    // entry hands every key press to its own handling), and Escape must close the popover all the
    // same.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { dismiss(); });
}

void Popover::setBorderWidth(double width)
{
    _borderWidth = std::max(0.0, width);
    updateMargins();
}

void Popover::setBorderColor(const QColor& color)
{
    _borderColor = color;
    update();
}

void Popover::setViewMargin(double margin)
{
    _viewMargin = std::max(0.0, margin);
    updateMargins();
}

void Popover::setCornerRadius(double radius)
{
    _cornerRadius = std::max(0.0, radius);
    // Round corners need the desktop behind them.
    setAttribute(Qt::WA_TranslucentBackground, _cornerRadius > 0.0);
    setAutoFillBackground(_cornerRadius <= 0.0);
    update();
}

void Popover::updateMargins()
{
    const int m = static_cast<int>(std::ceil(_borderWidth + _viewMargin));
    layout()->setContentsMargins(m, m, m, m);
    update();
}

void Popover::fitToContent()
{
    layout()->activate();
    const QSize wanted = sizeHint().expandedTo(minimumSizeHint());
    if (!wanted.isValid() || wanted == size()) return;
    const QRect old = geometry();
    const int top = _anchoredEdge == Qt::BottomEdge ? old.y() + old.height() - wanted.height() : old.y();
    setGeometry(QRect(QPoint(old.x(), top), wanted));
}

bool Popover::event(QEvent* event)
{
    const bool handled = Window::event(event);
    // The content changed its size (its controller set a new one): follow it.
    if (event->type() == QEvent::LayoutRequest) fitToContent();
    return handled;
}

void Popover::showInWindow(Window* parent, const QPoint& point)
{
    if (isShown() || !parent) return;
    if (!windowHandle()) create();
    if (parent->windowHandle()) windowHandle()->setTransientParent(parent->windowHandle());
    _shownIn = parent;
    present(parent->geometry().topLeft() + point);
}

void Popover::hangFrom(Window* window)
{
    if (!windowHandle()) create();
    windowHandle()->setTransientParent(window ? window->windowHandle() : nullptr);
}

void Popover::showAtScreenPoint(const QPoint& point)
{
    if (isShown()) return;
    present(point);
}

void Popover::present(const QPoint& screenPoint)
{
    fitToContent();
    const PopoverGeometry geometry{_borderWidth, _drawsArrow ? _arrowHeight : 0.0, _distance};
    move(popoverOrigin(_placement, screenPoint, size(), geometry));
    makeKeyAndOrderFront();
}

void Popover::closeEvent(QCloseEvent* event)
{
    // A popover is only put away: detached from its parent window and hidden.
    event->ignore();
    if (!isShown()) return;
    if (windowHandle()) windowHandle()->setTransientParent(nullptr);
    _shownIn = nullptr;
    orderOut();
    emit closed();
}

void Popover::dismiss()
{
    const QPointer<Window> shownIn = _shownIn;
    close();
    // The desktop would otherwise leave the keyboard with no window of ours.
    if (shownIn && shownIn->isVisible()) shownIn->makeKeyAndOrderFront();
}

void Popover::keyPressEvent(QKeyEvent* event)
{
    // Reached only by key presses that nothing inside the popover took (Escape is a shortcut and
    // never gets here).
    if (!_shownIn || !_shownIn->isVisible()) {
        Window::keyPressEvent(event);
        return;
    }
    QWidget* target = _shownIn->focusWidget() ? _shownIn->focusWidget() : _shownIn.data();
    QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                        event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat(),
                        static_cast<quint16>(event->count()));
    QCoreApplication::sendEvent(target, &forwarded);
    event->setAccepted(forwarded.isAccepted());
}

void Popover::didResignKey()
{
    if (_closesWhenResignsKey && isShown()) close();
}

void Popover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, _cornerRadius > 0.0);
    const QRectF outer(rect());
    if (_cornerRadius > 0.0) {
        QPainterPath path;
        path.addRoundedRect(outer, _cornerRadius, _cornerRadius);
        painter.fillPath(path, palette().color(QPalette::Window));
    }
    if (_borderWidth <= 0.0) return;
    const double half = _borderWidth / 2.0;
    painter.setPen(QPen(_borderColor, _borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(outer.adjusted(half, half, -half, -half), _cornerRadius, _cornerRadius);
}

}  // namespace tessura::ui
