#pragma once
// The controller of one view: it makes its view on first use, sets it up once, and hears when it
// is about to appear and when it is about to disappear. Windows and popovers show a controller's
// view as their content; a controller may outlive the windows that show it (the same multicam
// controller serves several windows one after another), so a window hands the view back when it
// goes away, telling the controller first that the view disappears.
//
// Appearing and disappearing alternate: the view appears when it is shown (not when the desktop
// merely restores a minimised window) and disappears when its window closes, when the window hands
// it back, or when it is hidden.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessura::ui {

class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // The view, made and set up on first use.
    QWidget* view();
    bool isViewLoaded() const { return !_view.isNull(); }
    // Gives the controller a view made elsewhere (a row view made by its list); the view is set up
    // at once. The controller does not own a view that has a parent.
    void setView(QWidget* view);

    // Moves the keyboard focus into the view (the controller becomes the first responder).
    void makeFirstResponder();

    // The view is about to disappear: runs viewWillDisappear once when the view had appeared.
    // Windows call it before they close or hand the view back.
    void viewWillDisappearIfAppeared();
    bool isViewAppeared() const { return _appeared; }

protected:
    // Makes the view; the default is a plain white CustomView.
    virtual QWidget* loadView();
    // Runs once, right after the view exists.
    virtual void viewDidLoad() {}
    // Runs each time the view is about to be shown.
    virtual void viewWillAppear() {}
    // Runs each time the view is about to go from the screen, before its window closes.
    virtual void viewWillDisappear() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adopt(QWidget* view);
    QPointer<QWidget> _view;
    bool _appeared = false;
};

}  // namespace tessura::ui
