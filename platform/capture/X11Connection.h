#pragma once
// One private connection to the X server of $DISPLAY, closed with the object. Every capture thread
// keeps its own: Xlib connections are not shared between threads here.

#include <X11/Xlib.h>

namespace tessura::capture {

class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;
    Display* get() const { return _display; }

    // X errors seen by this process so far (they are counted, never fatal).
    static unsigned long errorCount();

private:
    Display* _display = nullptr;
};

}  // namespace tessura::capture
