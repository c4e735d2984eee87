#include "ui/base/ViewController.h"

#include "ui/views/CustomView.h"

#include <QEvent>

namespace tessura::ui {

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController()
{
    // A view inside a window belongs to the window; a free one is ours.
    if (_view && !_view->parentWidget()) delete _view.data();
}

QWidget* ViewController::view()
{
    if (!_view) adopt(loadView());
    return _view;
}

void ViewController::setView(QWidget* view)
{
    if (_view == view) return;
    adopt(view);
}

void ViewController::adopt(QWidget* view)
{
    _view = view;
    if (!view) return;
    view->installEventFilter(this);
    viewDidLoad();
}

void ViewController::makeFirstResponder()
{
    QWidget* v = view();
    if (v->focusPolicy() == Qt::NoFocus) v->setFocusPolicy(Qt::StrongFocus);
    v->setFocus(Qt::OtherFocusReason);
}

QWidget* ViewController::loadView() { return new CustomView(); }

void ViewController::viewWillDisappearIfAppeared()
{
    if (!_appeared) return;
    _appeared = false;
    viewWillDisappear();
}

bool ViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view) {
        // A minimised window that the desktop restores shows its contents again spontaneously:
        // the view never went away, and what the user edited in it stays as it is.
        if (event->type() == QEvent::Show && !event->spontaneous() && !_appeared) {
            _appeared = true;
            viewWillAppear();
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            viewWillDisappearIfAppeared();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessura::ui
