#pragma once
// What the multicam layout panel and its undocked copy share: the title bar, the room-video
// preview (a video surface the media engine draws into, named by its handle), the black area the
// preview is letterboxed in, and the dock/undock button.
//
// The preview surface is made once, on the first getPreviewView or when the view loads, whichever
// comes first, and stays the same for the controller's life: the engine may be handed its handle
// before any window shows the controller.
//
// Threads: setWidth may be called from any thread (it queues its work on the main thread, dropped
// if the controller is gone by then); everything else is main thread only.

#include "platform/surface/VideoSurface.h"
#include "ui/keys/KeyListenerViewController.h"
#include "ui/windows/Letterbox.h"

#include <QPointer>
#include <QToolButton>

#include <cstdint>
#include <mutex>

namespace tessura::ui {

class TitleBar;

class MulticamPreviewController : public KeyListenerViewController {
    Q_OBJECT
public:
    static constexpr double kTitleBarHeight = 22.0;

    ~MulticamPreviewController() override;

    // The preview's surface handle for the media engine ("SETTINGS_VIDEO_IN_VIEW"); never 0.
    std::uint64_t getPreviewView();
    surface::VideoSurfaceWidget* previewWidget();

    // The size of the received video; a size with a 0 dimension keeps the margins as they are.
    void setWidth(double width, double height);

    // The panel's undock button, or the undocked copy's dock button (hidden for the wireless-camera
    // preview). Loads the view.
    QToolButton* multicamUndockButton() { return view(), _multicamUndockButton; }
    TitleBar* titleBar() { return view(), _titleBar; }
    // The area the preview is letterboxed in, and the preview's margins inside it.
    LetterboxView* multicamContentView() { return view(), _multicamContentView; }
    LetterboxMargins margins() { return view(), _multicamContentView->margins(); }

protected:
    explicit MulticamPreviewController(const char* buttonImage, const char* buttonToolTipKey, QObject* parent);

    // Makes the parts shared by both contents; subclasses place them in their layouts.
    void makeSharedViews(QWidget* root);
    void viewDidLoad() override;
    // Posts the notification (object none), then asks the window to close, without waiting.
    void postAndCloseWindow(const char* notification);

    TitleBar* _titleBar = nullptr;
    LetterboxView* _multicamContentView = nullptr;
    QToolButton* _multicamUndockButton = nullptr;

private:
    void applySize();

    const char* _buttonImage;
    const char* _buttonToolTipKey;
    QPointer<surface::VideoSurfaceWidget> _mtkView;
    std::mutex _sizeLock;
    double _width = 0.0;
    double _height = 0.0;
};

}  // namespace tessura::ui
