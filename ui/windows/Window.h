#pragma once
// A window of the client: a top-level widget that shows a view controller's view as its content
// and reports its key, close, resize and full-screen changes to a delegate.
//
// Its look is given by value, as the client's window code states it: a style mask (titled,
// closable, miniaturizable, resizable, full-size content; 0 is borderless), a level (0 normal,
// 8 modal panel, 24 main menu: any level above 0 keeps the window above normal windows) and which
// of the standard buttons are hidden. The desktop's window manager draws the title bar; the
// content draws everything else.
//
// Geometry is in Qt's global coordinates: y grows downwards, a frame's origin is its top-left
// corner.
//
// Main thread only.

#include "ui/base/ViewController.h"

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tessura::ui {

class WindowDelegate;

namespace StyleMask {
inline constexpr unsigned Borderless = 0;
inline constexpr unsigned Titled = 1u << 0;
inline constexpr unsigned Closable = 1u << 1;
inline constexpr unsigned Miniaturizable = 1u << 2;
inline constexpr unsigned Resizable = 1u << 3;
inline constexpr unsigned FullScreen = 1u << 14;
inline constexpr unsigned FullSizeContentView = 1u << 15;
}  // namespace StyleMask

namespace WindowLevel {
inline constexpr int Normal = 0;
inline constexpr int ModalPanel = 8;
inline constexpr int MainMenu = 24;
}  // namespace WindowLevel

enum class WindowButton { Close, Miniaturize, Zoom };

// The window-manager hints for a style mask, a level and the hidden buttons. Panels (popovers)
// stay out of the task bar.
Qt::WindowFlags windowFlagsFor(unsigned styleMask, int level, bool panel, bool closeHidden, bool miniaturizeHidden,
                               bool zoomHidden);

class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(ViewController* contentViewController = nullptr, QWidget* parent = nullptr);
    ~Window() override;

    ViewController* contentViewController() const { return _contentViewController; }
    void setContentViewController(ViewController* controller);

    void setDelegate(WindowDelegate* delegate) { _delegate = delegate; }
    WindowDelegate* delegate() const { return _delegate; }

    void setStyleMask(unsigned mask);
    // The mask given, with the full-screen bit while the window is in full screen.
    unsigned styleMask() const;
    bool isFullScreen() const { return (styleMask() & StyleMask::FullScreen) != 0; }
    // A switch into full screen that the desktop refuses is reported to the delegate
    // (windowDidFailToEnterFullScreen); the window then counts itself full screen all the same.
    void toggleFullScreen();
    // Covers the area (a screen's geometry) without leaving full screen; the window's own geometry
    // comes back when it leaves full screen. For a full-screen switch the desktop refused.
    void fillScreen(const QRect& area);

    void setLevel(int level);
    int level() const { return _level; }
    // Kept for the callers that state it (all spaces, full-screen primary). Qt offers no portable
    // way to put a window on every workspace, so it does not change the window here.
    void setCollectionBehavior(unsigned behavior) { _collectionBehavior = behavior; }
    unsigned collectionBehavior() const { return _collectionBehavior; }
    void setStandardButtonHidden(WindowButton button, bool hidden);
    bool isStandardButtonHidden(WindowButton button) const;

    void setTitle(const QString& title) { setWindowTitle(title); }
    void setBackgroundColor(const QColor& color);

    // Sizes of the content (the area inside the window manager's frame). In full screen the
    // desktop keeps the window's frame, and gives the window back the frame it had when it leaves
    // full screen (where its delegate sizes it anew): setContentSize, setContentMinSize (which
    // grows a smaller window) and center do nothing then, nor on the way out of full screen until
    // the desktop says the window is out. Sized there and then, the window would leave full screen
    // without a word of it from the desktop, or take a size reckoned for full screen out of it.
    // Out of full screen the window keeps to the usable area of its screen (the screen without the
    // desktop's panels), with the frame the window manager draws around it: a larger size is
    // scaled down to fit it, keeping its shape, and once the desktop has given a shown window a
    // size (its reports have come to rest), a window whose frame that size took past the area's
    // edges moves back onto it.
    void setContentSize(const QSize& size);
    void setContentMinSize(const QSize& size);
    // Width to height kept when the user resizes the window; an empty size keeps none.
    void setContentAspectRatio(const QSize& ratio) { _aspectRatio = ratio; }
    QSize contentAspectRatio() const { return _aspectRatio; }

    QRect frame() const { return frameGeometry(); }
    void setFrameOrigin(const QPoint& topLeft) { move(topLeft); }
    // Centres the window on the screen it is on (the primary screen before it is shown).
    void center();

    void makeKeyAndOrderFront();
    void orderFront();
    void orderOut();
    bool isKeyWindow() const { return isActiveWindow(); }
    void makeFirstResponder(ViewController* controller);

    // The close button: asks the delegate, then closes.
    void performClose();
    // Closes without asking the delegate (it still hears windowWillClose).
    void closeWindow();
    // A closed window deletes itself (windows made for one showing, such as dialogs).
    void setReleasedWhenClosed(bool released) { setAttribute(Qt::WA_DeleteOnClose, released); }

    bool isLiveResizing() const { return _liveResizing; }

signals:
    // After the window closed (it may delete itself next).
    void closed();

protected:
    // Popovers are panels: kept out of the task bar.
    void setPanel(bool panel);
    bool event(QEvent* event) override;
    // The platform window's states as the desktop reports them.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Hooks for subclasses, after the delegate heard the change.
    virtual void didResignKey() {}

private:
    void applyFlags();
    // In full screen, or on the way out of it until the desktop says the window is out.
    bool inFullScreenAsTheDesktopHasIt() const { return isFullScreen() || _awaitingWayOut; }
    // What a change into or out of full screen ends with: the window's own geometry back where it
    // filled a screen itself, and the delegate's word.
    void finishFullScreenChange(bool fullScreen);
    // The usable area of the screen the window is on (the primary screen's before it is shown),
    // and the window manager's frame around the window as the desktop last told it.
    QRect usableArea() const;
    QMargins desktopFrame() const;
    // A window size that fits the usable area with the frame, of the same shape.
    QSize fittedToUsableArea(const QSize& windowSize) const;
    // Once the desktop's reports of a size given have come to rest: the size fitted to the usable
    // area and the frame placed on it (keepOnUsableArea); the window manager may resize and move
    // the window in steps of its own before it comes to what was asked.
    void keepOnUsableAreaOnceAtRest();
    void keepOnUsableArea();
    void endLiveResize();
    QWidget* contentView() const;

    QPointer<ViewController> _contentViewController;
    WindowDelegate* _delegate = nullptr;
    unsigned _styleMask = StyleMask::Titled | StyleMask::Closable | StyleMask::Miniaturizable | StyleMask::Resizable;
    int _level = WindowLevel::Normal;
    unsigned _collectionBehavior = 0;
    bool _panel = false;
    bool _closeHidden = false, _miniaturizeHidden = false, _zoomHidden = false;
    QSize _aspectRatio;
    bool _askDelegateOnClose = true;
    bool _fullScreenTransition = false;
    bool _wasFullScreen = false;
    // The way out of full screen that toggleFullScreen asked of the window manager, until the
    // manager's state of the window no longer has full screen (Qt counts the window out at once).
    bool _awaitingWayOut = false;
    // A size was given: its frame is to be kept on the usable area once the reports rest.
    bool _keepingOnUsableArea = false;
    QTimer _restTimer;
    // Where the window was before fillScreen, while it fills a screen itself.
    QRect _geometryBeforeFilling;
    // Sizes we asked for ourselves: their resize reports are no live resize.
    QSize _expectedSize;
    bool _liveResizing = false;
    QTimer _liveResizeTimer;
};

}  // namespace tessura::ui
