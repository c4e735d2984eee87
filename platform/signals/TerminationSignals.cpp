#include "platform/signals/TerminationSignals.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessura {

namespace {

// Written by the signal handler, read by the main thread: the only thing a handler may safely do.
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals()
{
    if (g_pipe[0] >= 0) return;  // another object serves the signals
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &_oldTerm);
    ::sigaction(SIGINT, &action, &_oldInt);
    _installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!_installed) return;
    ::sigaction(SIGTERM, &_oldTerm, nullptr);
    ::sigaction(SIGINT, &_oldInt, nullptr);
    delete _notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::watch(std::function<void()> onRequest)
{
    if (!_installed || _notifier) return;
    _onRequest = std::move(onRequest);
    _notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(_notifier, &QSocketNotifier::activated, _notifier, [this] { serve(); });
}

void TerminationSignals::serve()
{
    char buffer[64];
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    if (_requested) return;
    _requested = true;
    if (_onRequest) _onRequest();
}

}  // namespace tessura
