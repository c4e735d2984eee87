#pragma once
// The client's message boxes, one at a time. A request made while a dialog is open waits and is
// shown when that dialog has closed, so every caller gets its answer: the completion hears true
// when the first button was pressed, false for the second button or when the window was closed
// some other way. A modal dialog blocks input to the client's other windows while it is open; no
// caller ever waits in a nested event loop for it.
//
// show() may be called from any thread; dialogs and completions run on the main thread.

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "ui/dialogs/DialogViewController.h"
#include "ui/windows/Window.h"

namespace tessura::ui {

struct DialogRequest {
    QString messageText;
    std::optional<QString> captionText;       // nothing: the client's name
    std::optional<QString> firstButtonText;   // nothing: no first button
    std::optional<QString> secondButtonText;  // nothing: no second button
    bool modal = false;
    std::function<void(bool firstButtonPressed)> complete;
};

class DialogService : public QObject {
    Q_OBJECT
public:
    explicit DialogService(QObject* parent = nullptr);
    ~DialogService() override;

    void show(DialogRequest request);

    // Main thread. A modal dialog that is showing stops blocking the other windows; it stays on
    // the screen and still answers when a button is pressed (the session it was shown for has
    // ended, the user's reply may still matter to its caller).
    void endModalSession();

    // Main thread.
    Window* currentWindow() const { return _window; }
    DialogViewController* currentController() const { return _controller; }
    std::size_t waitingCount() const { return _waiting.size(); }

private:
    void enqueue(DialogRequest request);
    void presentNext();

    std::deque<DialogRequest> _waiting;
    QPointer<Window> _window;
    QPointer<DialogViewController> _controller;
};

}  // namespace tessura::ui
