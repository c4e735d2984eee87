#include "ui/windows/Window.h"

#include "platform/dispatch/Timeouts.h"
#include "platform/log/Log.h"
#include "ui/base/ViewController.h"
#include "ui/windows/FullScreenSupport.h"
#include "ui/windows/WindowDelegate.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessura::ui {

Qt::WindowFlags windowFlagsFor(unsigned styleMask, int level, bool panel, bool closeHidden, bool miniaturizeHidden,
                               bool zoomHidden)
{
    Qt::WindowFlags flags = panel ? Qt::Tool : Qt::Window;
    if (!(styleMask & StyleMask::Titled)) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if ((styleMask & StyleMask::Closable) && !closeHidden) flags |= Qt::WindowCloseButtonHint;
        if ((styleMask & StyleMask::Miniaturizable) && !miniaturizeHidden) flags |= Qt::WindowMinimizeButtonHint;
        if ((styleMask & StyleMask::Resizable) && !zoomHidden) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (level > WindowLevel::Normal) flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

Window::Window(ViewController* contentViewController, QWidget* parent) : QWidget(parent, Qt::Window)
{
    // The window follows its full-screen state as the desktop holds it (changeEvent).
    readDeletedWindowStatesAsEmpty();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _liveResizeTimer.setSingleShot(true);
    connect(&_liveResizeTimer, &QTimer::timeout, this, &Window::endLiveResize);
    _restTimer.setSingleShot(true);
    connect(&_restTimer, &QTimer::timeout, this, &Window::keepOnUsableArea);
    applyFlags();
    setContentViewController(contentViewController);
}

Window::~Window()
{
    // The controller may show its view in another window later.
    if (QWidget* view = contentView()) {
        _contentViewController->viewWillDisappearIfAppeared();
        view->hide();
        view->setParent(nullptr);
    }
}

QWidget* Window::contentView() const
{
    if (!_contentViewController || !_contentViewController->isViewLoaded()) return nullptr;
    QWidget* view = _contentViewController->view();
    return view->parentWidget() == this ? view : nullptr;
}

void Window::setContentViewController(ViewController* controller)
{
    if (QWidget* old = contentView()) {
        _contentViewController->viewWillDisappearIfAppeared();
        layout()->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
    }
    _contentViewController = controller;
    if (!controller) return;
    QWidget* view = controller->view();
    layout()->addWidget(view);
    view->show();
}

void Window::setPanel(bool panel)
{
    _panel = panel;
    applyFlags();
}

void Window::setStyleMask(unsigned mask)
{
    _styleMask = mask & ~StyleMask::FullScreen;
    // A window the user cannot resize takes its content's size.
    if (!_panel)
        layout()->setSizeConstraint((_styleMask & StyleMask::Resizable) ? QLayout::SetDefaultConstraint
                                                                        : QLayout::SetFixedSize);
    applyFlags();
}

unsigned Window::styleMask() const
{
    return _styleMask | ((windowState() & Qt::WindowFullScreen) ? StyleMask::FullScreen : 0u);
}

void Window::setLevel(int level)
{
    if (_level == level) return;
    _level = level;
    applyFlags();
}

void Window::setStandardButtonHidden(WindowButton button, bool hidden)
{
    switch (button) {
    case WindowButton::Close: _closeHidden = hidden; break;
    case WindowButton::Miniaturize: _miniaturizeHidden = hidden; break;
    case WindowButton::Zoom: _zoomHidden = hidden; break;
    }
    applyFlags();
}

bool Window::isStandardButtonHidden(WindowButton button) const
{
    switch (button) {
    case WindowButton::Close: return _closeHidden;
    case WindowButton::Miniaturize: return _miniaturizeHidden;
    case WindowButton::Zoom: return _zoomHidden;
    }
    return false;
}

void Window::applyFlags()
{
    const Qt::WindowFlags flags =
        windowFlagsFor(_styleMask, _level, _panel, _closeHidden, _miniaturizeHidden, _zoomHidden);
    if (flags == windowFlags()) return;
    // New hints need a new native window, which Qt makes hidden: show it again where it was.
    const bool wasVisible = isVisible();
    const QPoint where = pos();
    setWindowFlags(flags);
    if (wasVisible) {
        move(where);
        show();
    }
}

void Window::setBackgroundColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    setAutoFillBackground(true);
}

QRect Window::usableArea() const
{
    QScreen* screen = isVisible() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins Window::desktopFrame() const
{
    // The platform window's, read anew when the desktop has changed them: the widget hears of them
    // only with its next move or resize.
    return isVisible() && windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

QSize Window::fittedToUsableArea(const QSize& windowSize) const
{
    const QRect area = usableArea();
    if (area.isEmpty()) return windowSize;
    const QSize room = area.size().shrunkBy(desktopFrame());
    if (windowSize.width() <= room.width() && windowSize.height() <= room.height()) return windowSize;
    return windowSize.scaled(room, Qt::KeepAspectRatio);
}

void Window::keepOnUsableAreaOnceAtRest()
{
    if (!(_styleMask & StyleMask::Resizable) || _panel || !isVisible()) return;
    _keepingOnUsableArea = true;
    _restTimer.start(static_cast<int>(std::lround(timeouts().liveResizeQuiet * 1000.0)));
}

void Window::keepOnUsableArea()
{
    if (!_keepingOnUsableArea) return;
    const QRect area = usableArea();
    if (!isVisible() || inFullScreenAsTheDesktopHasIt() || area.isEmpty()) {
        _keepingOnUsableArea = false;
        return;
    }
    // The end of a resize by the user gives the window its size anew.
    if (_liveResizing) return;
    // The frame's measure may have come only now (in full screen there is none).
    const QSize fitted = fittedToUsableArea(size());
    if (fitted != size()) {
        _expectedSize = fitted;
        resize(fitted);
        _restTimer.start();
        return;
    }
    _keepingOnUsableArea = false;
    const QMargins margins = desktopFrame();
    const QRect frame = geometry().marginsAdded(margins);
    // A frame larger than the area keeps its top-left corner on it.
    const QPoint place(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
                       std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    if (place != frame.topLeft()) moveFrameTo(*windowHandle(), place, margins);
}

void Window::setContentSize(const QSize& size)
{
    const QMargins m = layout()->contentsMargins();
    const QSize windowSize = size.grownBy(m);
    if ((_styleMask & StyleMask::Resizable) && !_panel) {
        if (inFullScreenAsTheDesktopHasIt()) return;
        const QSize fitted = fittedToUsableArea(windowSize);
        _expectedSize = fitted;
        resize(fitted);
        keepOnUsableAreaOnceAtRest();
        return;
    }
    // A window that follows its content is sized through it.
    if (QWidget* view = contentView()) view->setFixedSize(size);
    else setFixedSize(windowSize);
}

void Window::setContentMinSize(const QSize& size)
{
    if (inFullScreenAsTheDesktopHasIt()) return;
    setMinimumSize(fittedToUsableArea(size));
}

void Window::center()
{
    if (inFullScreenAsTheDesktopHasIt()) return;
    if (layout()) layout()->activate();
    QScreen* screen = isVisible() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QSize size = frameGeometry().size();
    move(available.center() - QPoint(size.width() / 2, size.height() / 2));
}

void Window::makeKeyAndOrderFront()
{
    show();
    raise();
    activateWindow();
}

void Window::orderFront()
{
    show();
    raise();
}

void Window::orderOut() { hide(); }

void Window::makeFirstResponder(ViewController* controller)
{
    if (controller) controller->makeFirstResponder();
}

void Window::performClose() { close(); }

void Window::closeWindow()
{
    _askDelegateOnClose = false;
    close();
    _askDelegateOnClose = true;
}

void Window::toggleFullScreen()
{
    if (_fullScreenTransition) return;
    _fullScreenTransition = true;
    if (isFullScreen()) {
        if (_delegate) _delegate->windowWillExitFullScreen(this);
        showNormal();
    } else {
        if (_delegate) _delegate->windowWillEnterFullScreen(this);
        showFullScreen();
        if (isFullScreen() && !windowManagerDoesFullScreen() && _delegate) _delegate->windowDidFailToEnterFullScreen(this);
    }
}

void Window::fillScreen(const QRect& area)
{
    if (!isFullScreen() || area.isEmpty()) return;
    if (_geometryBeforeFilling.isNull()) _geometryBeforeFilling = geometry();
    // Through the platform window: a widget's own setGeometry would end its full-screen state.
    if (QWindow* handle = windowHandle()) handle->setGeometry(area);
}

bool Window::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        // The platform window is there now (a new one after new window hints).
        if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
        break;
    case QEvent::WindowActivate:
        if (_delegate) _delegate->windowDidBecomeKey(this);
        break;
    case QEvent::WindowDeactivate:
        if (_delegate) _delegate->windowDidResignKey(this);
        didResignKey();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool Window::eventFilter(QObject* watched, QEvent* event)
{
    // The desktop's word on the window's state, which the widget hears of only when Qt counts the
    // window in another state than before.
    if (_awaitingWayOut && watched == windowHandle() && event->type() == QEvent::WindowStateChange &&
        event->spontaneous() && !(windowHandle()->windowStates() & Qt::WindowFullScreen))
        finishFullScreenChange(false);
    return QWidget::eventFilter(watched, event);
}

void Window::closeEvent(QCloseEvent* event)
{
    if (_askDelegateOnClose && _delegate && !_delegate->windowShouldClose(this)) {
        event->ignore();
        return;
    }
    _liveResizeTimer.stop();
    _liveResizing = false;
    // The content stores what it must before anyone hears that the window closes.
    if (contentView()) _contentViewController->viewWillDisappearIfAppeared();
    if (_delegate) _delegate->windowWillClose(this);
    event->accept();
    emit closed();
}

void Window::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Not at rest yet.
    if (_keepingOnUsableArea) _restTimer.start();
}

void Window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (_keepingOnUsableArea) _restTimer.start();
    if (_delegate) _delegate->windowDidResize(this);

    if (!_expectedSize.isEmpty() && event->size() == _expectedSize) {
        _expectedSize = QSize();
        return;
    }
    const bool byUser = event->spontaneous() && (_styleMask & StyleMask::Resizable) && isVisible() &&
                        !_fullScreenTransition && !(windowState() & Qt::WindowFullScreen);
    if (!byUser) return;
    if (!_liveResizing) {
        _liveResizing = true;
        if (_delegate) _delegate->windowWillStartLiveResize(this);
    }
    _liveResizeTimer.start(static_cast<int>(std::lround(timeouts().liveResizeQuiet * 1000.0)));
}

void Window::endLiveResize()
{
    if (!_liveResizing) return;
    _liveResizing = false;
    if (!_aspectRatio.isEmpty()) {
        // The desktop lets the user drag any shape; settle on the ratio, keeping the width.
        const QMargins m = layout()->contentsMargins();
        const QSize content = size().shrunkBy(m);
        const int height = static_cast<int>(std::lround(content.width() * double(_aspectRatio.height()) / _aspectRatio.width()));
        if (height != content.height()) setContentSize(QSize(content.width(), std::max(height, minimumHeight())));
    }
    if (_keepingOnUsableArea) _restTimer.start();
    if (_delegate) _delegate->windowDidEndLiveResize(this);
}

void Window::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const bool fullScreen = windowState() & Qt::WindowFullScreen;
    if (fullScreen == _wasFullScreen) return;
    // A change that toggleFullScreen did not announce comes from the desktop. Where no window
    // manager does full screen, none made it: it is Qt reading back, late, the state it wrote on
    // the window when it was mapped, which nobody takes off there. Escape may have taken the
    // window out of full screen since; taken as news, the old state would put it back in full
    // screen, with Escape held for the whole desktop.
    if (!_fullScreenTransition && !windowManagerDoesFullScreen()) {
        tlog("[Window] Full screen %s reported where no window manager does full screen: the window stays %s",
             fullScreen ? "on" : "off", fullScreen ? "out of it" : "in it");
        setWindowState(windowState() ^ Qt::WindowFullScreen);
        return;
    }
    // A change the window manager made on its own was not announced by toggleFullScreen.
    if (!_fullScreenTransition && _delegate) {
        if (fullScreen) _delegate->windowWillEnterFullScreen(this);
        else _delegate->windowWillExitFullScreen(this);
    }
    // The way out that toggleFullScreen asked of the window manager, which Qt counts done at once,
    // ends when the manager's state of the window no longer has full screen (eventFilter). Until
    // then the manager's steps on the way are nobody's resize (fluxbox reports the full-screen size
    // once more first), and a size given would go to a window the manager still holds in full
    // screen, or be reckoned for it.
    if (!fullScreen && _fullScreenTransition && windowManagerDoesFullScreen() && windowHandle() &&
        desktopHoldsInFullScreen(*windowHandle())) {
        _awaitingWayOut = true;
        return;
    }
    finishFullScreenChange(fullScreen);
}

void Window::finishFullScreenChange(bool fullScreen)
{
    _awaitingWayOut = false;
    _fullScreenTransition = false;
    _wasFullScreen = fullScreen;
    if (!fullScreen && !_geometryBeforeFilling.isNull()) {
        const QRect before = std::exchange(_geometryBeforeFilling, QRect());
        setGeometry(before);
        // The widget hears of the fill only once the desktop's report of it is read. Left before
        // that, it counts itself where it was already, while the window still covers the screen.
        if (QWindow* handle = windowHandle(); handle && handle->geometry() != before) handle->setGeometry(before);
    }
    // Out of full screen the window keeps to the usable area, whatever place the desktop gives it
    // back (icewm gives a window that opened in full screen the screen's corner, its title bar and
    // left border off the screen).
    if (!fullScreen) keepOnUsableAreaOnceAtRest();
    if (!_delegate) return;
    if (fullScreen) _delegate->windowDidEnterFullScreen(this);
    else _delegate->windowDidExitFullScreen(this);
}

}  // namespace tessura::ui
