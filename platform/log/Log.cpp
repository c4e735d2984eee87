/*
 * Sends each message as one line to syslog, while the flag is on, and to standard error. tlog
 * formats its arguments and hands the text to tlogText, which does the output.
 */
#include "platform/log/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace tessura {

namespace {

// Atomic because it may be switched while other threads are logging.
std::atomic<bool> g_syslog{true};

// Continues after a partial write and retries on EINTR; any other error drops the rest silently.
void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

void setSyslogEnabled(bool enabled)
{
    g_syslog = enabled;
}

void tlogText(std::string_view text)
{
    std::string line(text);
    // One message is one line: embedded line breaks would let a peer's text forge log lines.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    if (g_syslog) ::syslog(LOG_NOTICE, "%s", line.c_str());
    line.push_back('\n');
    // A single write keeps lines from different threads whole.
    writeAll(STDERR_FILENO, line.data(), line.size());
}

void tlog(const char* format, ...)
{
    char stackBuffer[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args; a second pass needs its own copy, ended on every return.
    va_copy(copy, args);
    int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(copy);
        return;
    }
    // needed leaves out the terminator: 511 characters fit, 512 go to the heap.
    if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        va_end(copy);
        tlogText(std::string_view(stackBuffer, static_cast<size_t>(needed)));
        return;
    }
    std::vector<char> heap(static_cast<size_t>(needed) + 1);
    std::vsnprintf(heap.data(), heap.size(), format, copy);
    va_end(copy);
    tlogText(std::string_view(heap.data(), static_cast<size_t>(needed)));
}

std::string mask(std::string_view secret)
{
    return secret.empty() ? std::string() : std::string("****");
}

}  // namespace tessura
