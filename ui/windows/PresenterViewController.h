#pragma once
// The content of the presenter window, which shows another participant's screen: a slim title bar
// with a caption, the view the media engine draws the picture into (a video surface, handed to the
// engine by its handle), a text over the picture (the paused notice) and a spinning indicator
// while the stream starts. The picture keeps its aspect ratio: black bars fill the rest.
//
// A click or right click in it posts "CLICK_EVENT" or "RIGHT_CLICK_EVENT" with this controller as
// the object; key presses become the in-window shortcuts (KeyListenerViewController).
//
// Threads: setCaption, hideTitleBar, setWidth, startWaitingIndicator, stopWaitingIndicator and
// setContentHidden may be called from any thread; called elsewhere than the main thread they
// queue their work there (dropped if the controller is gone by then). titleBarHeight may be read
// from any thread. Everything else is main thread only.

#include "platform/surface/VideoSurface.h"
#include "ui/keys/KeyListenerViewController.h"
#include "ui/windows/Letterbox.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class QLabel;

namespace tessura::ui {

class TitleBar;
class WaitingIndicator;

class PresenterViewController : public KeyListenerViewController {
    Q_OBJECT
public:
    static constexpr double kTitleBarHeight = 22.0;

    explicit PresenterViewController(QObject* parent = nullptr);

    void setCaption(const QString& caption);
    // 22, or 0 while the title bar is hidden (the window is in full screen).
    double titleBarHeight() const { return _titleBarConstant.load(); }
    void hideTitleBar(bool hidden);
    // The size of the received picture; a size with a 0 dimension keeps the margins as they are.
    void setWidth(double width, double height);
    void startWaitingIndicator();
    void stopWaitingIndicator();
    // Hides the picture (the stream is stopped or not yet playing); the text stays.
    void setContentHidden(bool hidden);

    // The outlets; asking for one loads the view.
    surface::VideoSurfaceWidget* contentView();
    // The handle of the content view's surface, for the media engine.
    std::uint64_t contentViewHandle() { return contentView()->handle(); }
    QLabel* contentTextField() { return view(), _contentTextField; }
    TitleBar* titleBar() { return view(), _titleBar; }
    WaitingIndicator* progressIndicator() { return view(), _progressIndicator; }
    QString caption();
    // The margins of the content view inside the area below the title bar.
    LetterboxMargins margins() { return view(), _area->margins(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    // Runs the block now on the main thread, else queues it there.
    void onMain(std::function<void()> block);
    void applySize();

    TitleBar* _titleBar = nullptr;
    LetterboxView* _area = nullptr;
    surface::VideoSurfaceWidget* _contentView = nullptr;
    QLabel* _contentTextField = nullptr;
    WaitingIndicator* _progressIndicator = nullptr;

    std::atomic<double> _titleBarConstant{kTitleBarHeight};
    std::mutex _sizeLock;
    double _width = 0.0;
    double _height = 0.0;
};

}  // namespace tessura::ui
