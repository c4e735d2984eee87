/*
 * Makes a video surface on first demand and feeds the received video's size to the letterbox
 * around it. The surface may be asked for before the view exists; makeSharedViews then places that
 * same widget, and viewDidLoad applies a size stored in the meantime. The width and height are
 * shared between threads under one mutex, while widgets are touched only on the controller's
 * thread.
 */
#include "ui/windows/MulticamPreviewController.h"

#include "platform/log/Log.h"
#include "platform/notify/NotificationCenter.h"
#include "ui/style/Appearance.h"
#include "ui/views/CustomView.h"
#include "ui/windows/TitleBar.h"
#include "ui/windows/Window.h"

#include <QThread>

namespace tessura::ui {

MulticamPreviewController::MulticamPreviewController(const char* buttonImage, const char* buttonToolTipKey,
                                                     QObject* parent)
    : KeyListenerViewController(parent), _buttonImage(buttonImage), _buttonToolTipKey(buttonToolTipKey)
{
}

// A surface with a parent widget is deleted by that parent, so it is deleted here only when it has
// none.
MulticamPreviewController::~MulticamPreviewController()
{
    // A preview handed out before the view loaded has no parent yet.
    if (_mtkView && !_mtkView->parentWidget()) delete _mtkView.data();
}

surface::VideoSurfaceWidget* MulticamPreviewController::previewWidget()
{
    if (!_mtkView) {
        _mtkView = new surface::VideoSurfaceWidget();
        tlog("[%s getPreviewView] made the preview view %llu", metaObject()->className(),
             static_cast<unsigned long long>(_mtkView->handle()));
    }
    return _mtkView;
}

std::uint64_t MulticamPreviewController::getPreviewView() { return previewWidget()->handle(); }

void MulticamPreviewController::makeSharedViews(QWidget* root)
{
    _titleBar = new TitleBar(root);
    _multicamContentView = new LetterboxView(root);
    _multicamContentView->setMinimumSize(320, 180);
    _multicamContentView->setContentView(previewWidget());
    _multicamUndockButton = new QToolButton(root);
    _multicamUndockButton->setAutoRaise(true);
    _multicamUndockButton->setIcon(image(QString::fromLatin1(_buttonImage)));
    _multicamUndockButton->setIconSize(QSize(16, 16));
    _multicamUndockButton->setToolTip(localized(_buttonToolTipKey));
    _multicamUndockButton->setFocusPolicy(Qt::NoFocus);
    _multicamUndockButton->setCursor(Qt::PointingHandCursor);
    // The dock pictures are drawn light, for a dark ground.
    _multicamUndockButton->setStyleSheet(QStringLiteral(
        "QToolButton { background: #5f6b78; border: none; border-radius: 4px; padding: 2px; }"
        "QToolButton:hover { background: #3d4650; }"));
}

void MulticamPreviewController::viewDidLoad()
{
    if (auto* root = qobject_cast<CustomView*>(view())) {
        root->setBackgroundColor(colors::white());
        root->setHighlightColor(colors::white());
    }
    _titleBar->setTextColor(colors::black());
    _titleBar->setTitle(localized("MULTICAMLAYOUT_TITLE"));
    // A size given before the view existed.
    applySize();
}

void MulticamPreviewController::setWidth(double width, double height)
{
    {
        // One lock covers both numbers, so a reader cannot pair a new width with an old height. It
        // must be released before applySize, which takes the same non-recursive mutex.
        std::lock_guard lock(_sizeLock);
        _width = width;
        _height = height;
    }
    if (QThread::currentThread() == thread()) {
        // Until the view loads there is no letterbox to size; the stored numbers wait for
        // viewDidLoad.
        if (isViewLoaded()) applySize();
        return;
    }
    // The queued call reads the size when it runs, so after several quick calls the letterbox ends
    // up with the latest one.
    QMetaObject::invokeMethod(
        this, [this] { if (isViewLoaded()) applySize(); }, Qt::QueuedConnection);
}

void MulticamPreviewController::applySize()
{
    double w, h;
    {
        std::lock_guard lock(_sizeLock);
        w = _width;
        h = _height;
    }
    _multicamContentView->setVideoSize(w, h);
}

void MulticamPreviewController::postAndCloseWindow(const char* notification)
{
    NotificationCenter::defaultCenter().post(notification, nullptr);
    // A view without a host is its own window(), and then there is nothing to close. The QPointer
    // notices a window destroyed before the queued close runs.
    QPointer<QWidget> window = view()->window();
    if (!window || window == view()) return;
    // The observers of the notification may open or close windows themselves; the close waits for
    // the event loop.
    QMetaObject::invokeMethod(
        window,
        [window] {
            if (!window) return;
            if (auto* clientWindow = qobject_cast<Window*>(window.data())) clientWindow->performClose();
            else window->close();
        },
        Qt::QueuedConnection);
}

}  // namespace tessura::ui
