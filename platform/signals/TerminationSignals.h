#pragma once
// SIGTERM and SIGINT as requests to end, served on the main thread instead of ending the process
// by the signal. The handlers are set when the object is made (make it first thing in main(), so
// no moment of start-up is left to the default action); a signal that comes before watch() waits
// in a pipe and is served once the event loop turns. The handler runs once, however many signals
// come; a signal while it is being served is taken as the same request.
//
// Each request names its signal and, where the kernel tells it, the process that sent it, so a log
// shows who asked the program to end. Only a signal is a request: the pipe's end (its writing side
// gone) ends the watch without one.
//
// One object at a time. Destroying it puts back the actions that were there before.

#include <QPointer>
#include <QSocketNotifier>

#include <functional>
#include <string>

#include <signal.h>

namespace tessura {

class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the handlers could not be set (the signals then keep their default action).
    bool isInstalled() const { return _installed; }
    // Main thread, once a QCoreApplication exists: onRequest runs there for the first signal.
    void watch(std::function<void()> onRequest);
    bool requested() const { return _requested; }
    // The first request: "SIGTERM from process 1234 (its command line)", or "SIGINT" when no
    // sender is known; empty before one came.
    const std::string& request() const { return _request; }

private:
    void serve();

    bool _installed = false;
    bool _requested = false;
    std::string _request;
    struct sigaction _oldTerm {};
    struct sigaction _oldInt {};
    QPointer<QSocketNotifier> _notifier;  // a child of the application object, which may go first
    std::function<void()> _onRequest;
};

}  // namespace tessura
