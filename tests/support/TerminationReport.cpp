#include "tests/support/TerminationReport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tessura::test {

namespace {

// The running test's name, written by the main thread and read by the handler, which may run on
// any thread at any moment: two buffers, and the index of the one that is whole. A name is
// written into the buffer not in use, then published; a handler never sees half a name.
constexpr std::size_t kNameSize = 512;
char g_names[2][kNameSize] = {"no test", "no test"};
std::atomic<int> g_current{0};
static_assert(std::atomic<int>::is_always_lock_free);

void setRunning(const char* suite, const char* name)
{
    const int next = 1 - g_current.load(std::memory_order_relaxed);
    char* buffer = g_names[next];
    if (suite && name)
        std::snprintf(buffer, kNameSize, "%s.%s", suite, name);
    else
        std::snprintf(buffer, kNameSize, "%s", "no test");
    g_current.store(next, std::memory_order_release);
}

class RunningTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override { setRunning(info.test_suite_name(), info.name()); }
    void OnTestEnd(const ::testing::TestInfo&) override { setRunning(nullptr, nullptr); }
};

// The report is put together in a fixed buffer with nothing but what a handler may call.
struct Line {
    char text[2048];
    std::size_t size = 0;
    void add(const char* part, std::size_t n)
    {
        n = n < sizeof text - size ? n : sizeof text - size;
        std::memcpy(text + size, part, n);
        size += n;
    }
    void add(const char* part) { add(part, std::strlen(part)); }
    void add(long number)
    {
        char digits[24];
        std::size_t n = 0;
        const bool negative = number < 0;
        unsigned long value = negative ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
        if (negative) add("-", 1);
        while (n) add(&digits[--n], 1);
    }
};

const char* nameOf(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void onSignal(int signal, siginfo_t* info, void*)
{
    Line line;
    line.add("\n== ");
    line.add(nameOf(signal));
    const bool sent = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
    if (sent) {
        line.add(" from process ");
        line.add(static_cast<long>(info->si_pid));
        // The sender's arguments, NUL-separated; it may have ended already.
        char path[64] = "/proc/";
        Line number;
        number.add(static_cast<long>(info->si_pid));
        std::memcpy(path + 6, number.text, number.size);
        std::memcpy(path + 6 + number.size, "/cmdline", sizeof "/cmdline");
        char command[1024];
        ssize_t n = -1;
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            n = ::read(fd, command, sizeof command);
            ::close(fd);
        }
        while (n > 0 && command[n - 1] == '\0') --n;
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                if (command[i] == '\0') command[i] = ' ';
            line.add(" (");
            line.add(command, static_cast<std::size_t>(n));
            line.add(")");
        } else {
            line.add(" (gone: its command line could not be read)");
        }
    } else {
        line.add(" (not sent by a process: the terminal or the kernel)");
    }
    line.add(" while ");
    line.add(g_names[g_current.load(std::memory_order_acquire)]);
    line.add(" ran: the test program ends\n");
    for (std::size_t written = 0; written < line.size;) {
        const ssize_t n = ::write(STDERR_FILENO, line.text + written, line.size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // SA_RESETHAND has put the default action back: the signal, raised again, ends the program
    // as it would have ended without this report, once the handler returns.
    ::raise(signal);
}

}  // namespace

void reportTerminationSignals()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace tessura::test
