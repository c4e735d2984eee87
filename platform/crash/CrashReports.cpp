#include "platform/crash/CrashReports.h"

#include "platform/paths/Paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace tessura::crash {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaxFrames = 64;

// Prepared at installation; read only by the handler.
char gFolder[1024];
char gVersion[128];
std::atomic<bool> gInstalled{false};
volatile std::sig_atomic_t gHandling = 0;
alignas(16) char gAlternateStack[64 * 1024];

// A small writer over a fixed buffer: everything the handler formats goes through it.
struct Text {
    char* out;
    std::size_t size;
    std::size_t length = 0;
    bool fits = true;

    void add(const char* s)
    {
        while (*s) addChar(*s++);
    }
    void addChar(char c)
    {
        if (length + 1 >= size) {
            fits = false;
            return;
        }
        out[length++] = c;
        out[length] = '\0';
    }
    void addNumber(unsigned long long value, int width = 0)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value && n < 24);
        for (int i = n; i < width; ++i) addChar('0');
        while (n) addChar(digits[--n]);
    }
};

// The civil date of a day count since 1970-01-01 (proleptic Gregorian), without the C library,
// whose time functions may take locks.
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeText(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void handleFatalSignal(int signal)
{
    // SA_RESETHAND has put the default action back; a second fault anywhere in here ends the
    // process at once.
    if (!gHandling) {
        gHandling = 1;
        const int savedErrno = errno;
        char name[128];
        char path[sizeof gFolder + sizeof name + 2];
        if (formatCrashReportName(name, sizeof name, ::time(nullptr), ::getpid())) {
            Text p{path, sizeof path};
            p.add(gFolder);
            p.addChar('/');
            p.add(name);
            const int fd = p.fits ? ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
            if (fd >= 0) {
                char header[512];
                Text h{header, sizeof header};
                h.add("Process: tessura [");
                h.addNumber(static_cast<unsigned long long>(::getpid()));
                h.add("]\nVersion: ");
                h.add(gVersion);
                h.add("\nSignal: ");
                h.add(signalName(signal));
                h.add(" (");
                h.addNumber(static_cast<unsigned long long>(signal));
                h.add(")\nBacktrace:\n");
                writeText(fd, header);
                void* frames[kMaxFrames];
                const int count = ::backtrace(frames, static_cast<int>(kMaxFrames));
                ::backtrace_symbols_fd(frames, count, fd);
                ::close(fd);
            }
        }
        errno = savedErrno;
    }
    // The signal is blocked while its handler runs: raised again, it takes its default action as
    // soon as the handler returns (a fault would also come back by itself; abort() and raise()
    // would not).
    ::raise(signal);
}

}  // namespace

std::size_t formatCrashReportName(char* out, std::size_t size, std::time_t time, pid_t pid)
{
    if (!out || size == 0) return 0;
    const long long seconds = static_cast<long long>(time);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long long year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    Text t{out, size};
    t.add("Tessura_");
    t.addNumber(static_cast<unsigned long long>(year < 0 ? 0 : year), 4);
    t.addChar('-');
    t.addNumber(month, 2);
    t.addChar('-');
    t.addNumber(day, 2);
    t.addChar('-');
    t.addNumber(static_cast<unsigned long long>(rest / 3600), 2);
    t.addNumber(static_cast<unsigned long long>(rest % 3600 / 60), 2);
    t.addNumber(static_cast<unsigned long long>(rest % 60), 2);
    t.addChar('_');
    t.addNumber(static_cast<unsigned long long>(pid));
    t.add(".crash");
    if (!t.fits) {
        out[0] = '\0';
        return 0;
    }
    return t.length;
}

bool installCrashHandler(const std::string& folder, const std::string& version)
{
    if (gInstalled.load()) return true;
    if (folder.size() >= sizeof gFolder || !paths::makeDirs(folder, 0700)) return false;
    std::memcpy(gFolder, folder.c_str(), folder.size() + 1);
    const std::size_t versionLength = std::min(version.size(), sizeof gVersion - 1);
    std::memcpy(gVersion, version.data(), versionLength);
    gVersion[versionLength] = '\0';

    // The first backtrace() loads the unwinder, which a signal handler must not be the one to do.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    stack_t stack{};
    stack.ss_sp = gAlternateStack;
    stack.ss_size = sizeof gAlternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = handleFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    gInstalled = true;
    return true;
}

}  // namespace tessura::crash
