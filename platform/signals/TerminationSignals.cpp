#include "platform/signals/TerminationSignals.h"

#include "platform/log/Log.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace tessura {

namespace {

// Written by the signal handler, read by the main thread: the only thing a handler may safely do.
// One record per signal; a write this small into a pipe is never split.
int g_pipe[2] = {-1, -1};

struct Record {
    int signal;
    pid_t sender;  // 0 when the kernel names none (a signal from the terminal, say)
};

void onSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    const bool sent = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
    const Record record{signal, sent ? info->si_pid : 0};
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &record, sizeof record);
    errno = saved;
}

std::string describe(const Record& record)
{
    std::string text = record.signal == SIGINT ? "SIGINT" : "SIGTERM";
    if (record.sender <= 0) return text;
    text += " from process " + std::to_string(record.sender);
    // Its arguments, NUL-separated; the sender may be gone by now.
    std::ifstream file("/proc/" + std::to_string(record.sender) + "/cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command)
        if (c == '\0') c = ' ';
    if (!command.empty()) text += " (" + command + ")";
    return text;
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
    action.sa_sigaction = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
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
    std::optional<Record> first;
    Record record{};
    ssize_t n;
    while ((n = ::read(g_pipe[0], &record, sizeof record)) == static_cast<ssize_t>(sizeof record))
        if (!first) first = record;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // Nothing writes to the pipe any more: no signal can come through it, and its end is no
        // request to leave.
        tlog("[TerminationSignals] The signal pipe ended (%s): signals are no longer served",
             n == 0 ? "closed" : std::strerror(errno));
        if (_notifier) _notifier->setEnabled(false);
    }
    if (!first || _requested) return;
    _requested = true;
    _request = describe(*first);
    if (_onRequest) _onRequest();
}

}  // namespace tessura
