#include "platform/capture/X11Connection.h"

#include <atomic>
#include <mutex>

namespace tessura::capture {

namespace {

// A failed request (a monitor unplugged between two queries) must not end the process, which is
// what Xlib's default handler does.
std::atomic<unsigned long> g_errors{0};

int countError(Display*, XErrorEvent*)
{
    ++g_errors;
    return 0;
}

}  // namespace

X11Connection::X11Connection()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(countError);
    });
    _display = XOpenDisplay(nullptr);
}

unsigned long X11Connection::errorCount()
{
    return g_errors;
}

X11Connection::~X11Connection()
{
    if (_display) XCloseDisplay(_display);
}

}  // namespace tessura::capture
