#include "ui/dialogs/DialogService.h"

#include "platform/log/Log.h"
#include "ui/dialogs/DialogViewController.h"
#include "ui/windows/Window.h"
#include "ui/windows/WindowStyle.h"

#include <memory>

namespace tessura::ui {

DialogService::DialogService(QObject* parent) : QObject(parent) {}

DialogService::~DialogService()
{
    if (_window) _window->deleteLater();
}

void DialogService::show(DialogRequest request)
{
    // Queued even on the main thread: callers may be in the middle of an event of another window.
    QMetaObject::invokeMethod(
        this, [this, request = std::move(request)]() mutable { enqueue(std::move(request)); }, Qt::QueuedConnection);
}

void DialogService::endModalSession()
{
    if (!_window || _window->windowModality() == Qt::NonModal) return;
    // Qt applies a new modality when the window is shown again.
    const QPoint where = _window->pos();
    _window->hide();
    _window->setWindowModality(Qt::NonModal);
    _window->move(where);
    _window->show();
}

void DialogService::enqueue(DialogRequest request)
{
    _waiting.push_back(std::move(request));
    if (_window) {
        tlog("[DialogService show] A dialog is open; this one follows it (%zu waiting)", _waiting.size());
        return;
    }
    presentNext();
}

void DialogService::presentNext()
{
    if (_window || _waiting.empty()) return;
    DialogRequest request = std::move(_waiting.front());
    _waiting.pop_front();

    auto* controller = new DialogViewController();
    auto* window = new Window(controller);
    controller->setParent(window);
    window->setReleasedWhenClosed(true);
    setWindowStyle(*window);
    window->setStandardButtonHidden(WindowButton::Close, true);

    // The answer is given once: by a button, or as "not the first button" when the window closed
    // without one. The close is heard before the button's callback runs, so the check waits for
    // the main queue to come round.
    auto answered = std::make_shared<bool>(false);
    auto complete = std::make_shared<std::function<void(bool)>>(std::move(request.complete));
    controller->setCallback([answered, complete](bool first) {
        if (*answered) return;
        *answered = true;
        if (*complete) (*complete)(first);
    });
    controller->setMessageText(request.messageText);
    controller->setDialogTitle(request.captionText);
    controller->setFirstButtonTitle(request.firstButtonText, true);
    controller->setSecondButtonTitle(request.secondButtonText, false);

    connect(window, &Window::closed, this, [this, answered, complete] {
        _window = nullptr;
        _controller = nullptr;
        QMetaObject::invokeMethod(
            this,
            [this, answered, complete] {
                if (!*answered) {
                    *answered = true;
                    if (*complete) (*complete)(false);
                }
                presentNext();
            },
            Qt::QueuedConnection);
    });

    _window = window;
    _controller = controller;
    window->setCollectionBehavior(1);
    window->setLevel(WindowLevel::ModalPanel);
    if (request.modal) window->setWindowModality(Qt::ApplicationModal);
    window->center();
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(controller);
}

}  // namespace tessura::ui
