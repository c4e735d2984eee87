/*
 * Answers one-off pointer queries and feeds movement reports to monitors, from either a scripted
 * position or polls of the X server. In both kinds of monitor a new position goes through a Sink,
 * which queues the handler call on the main queue instead of running it on the thread that noticed
 * the move. The sink is shared by the monitor and the queued calls, so it can outlive the monitor,
 * and both destructors switch it off first. The scripted state is process-wide behind one mutex,
 * while an X11 monitor owns its polling thread.
 */
#include "platform/capture/PointerMonitor.h"

#include "platform/capture/Displays.h"
#include "platform/capture/X11Connection.h"
#include "platform/dispatch/Dispatch.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tessura::capture {

namespace {

// The handler of one monitor, shared with the reports queued for it. Destroying the monitor turns
// it off, so a queued report finds nothing to call.
struct Sink {
    std::mutex mutex;
    PointerMonitor::Handler handler;

    // self is the shared pointer to this same sink. The queued call holds it, so the mutex and
    // handler still exist if the monitor is gone when the call runs.
    void post(PointerLocation location, const std::shared_ptr<Sink>& self)
    {
        dispatch::mainQueue().async([self, location] {
            // The handler is copied under the lock but called after its release, so it may destroy
            // its own monitor: turnOff() takes the same mutex and would otherwise deadlock.
            PointerMonitor::Handler handler;
            {
                std::lock_guard lock(self->mutex);
                handler = self->handler;
            }
            if (handler) handler(location);
        });
    }
    void turnOff()
    {
        std::lock_guard lock(mutex);
        handler = nullptr;
    }
};

// ---- scripted pointer -------------------------------------------------------------------------

struct Scripted {
    std::mutex mutex;
    // Empty until the first movePointer(); pointerLocation() returns nothing until then.
    std::optional<PointerLocation> location;
    std::set<std::shared_ptr<Sink>> sinks;
};

Scripted& scripted()
{
    static Scripted* s = new Scripted;
    return *s;
}

class SyntheticMonitor final : public PointerMonitor {
public:
    explicit SyntheticMonitor(Handler handler) : _sink(std::make_shared<Sink>())
    {
        _sink->handler = std::move(handler);
        std::lock_guard lock(scripted().mutex);
        scripted().sinks.insert(_sink);
    }
    ~SyntheticMonitor() override
    {
        _sink->turnOff();
        std::lock_guard lock(scripted().mutex);
        scripted().sinks.erase(_sink);
    }

private:
    std::shared_ptr<Sink> _sink;
};

// ---- X server pointer ---------------------------------------------------------------------------

std::optional<PointerLocation> queryX11Pointer(Display* dpy)
{
    if (!dpy) return std::nullopt;
    Window root = DefaultRootWindow(dpy), rootReturn, child;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // Xlib returns False when the pointer is on another screen than this root, and the position
    // then counts as unknown.
    if (!XQueryPointer(dpy, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask)) return std::nullopt;
    return PointerLocation{static_cast<double>(rootX), static_cast<double>(rootY)};
}

// X11 has no global motion events without grabbing the pointer; a poll at display rate costs one
// round trip per tick and reports only changes.
class X11Monitor final : public PointerMonitor {
public:
    explicit X11Monitor(Handler handler) : _sink(std::make_shared<Sink>())
    {
        _sink->handler = std::move(handler);
        _thread = std::thread([this] { run(); });
    }
    ~X11Monitor() override
    {
        _sink->turnOff();
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the poll
            // thread's check of _stop and its wait, which would delay the join by a full tick.
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _thread.join();
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "pointer-monitor");
        X11Connection connection;
        std::optional<PointerLocation> last;
        std::unique_lock lock(_mutex);
        while (!_stop) {
            // The lock is dropped during the round trip, so the destructor can set _stop without
            // waiting for the server.
            lock.unlock();
            std::optional<PointerLocation> now = queryX11Pointer(connection.get());
            // last starts empty, so the first successful poll reports the position even if nothing
            // moved. Polls of (10,10), (10,10), (12,10) post twice.
            if (now && now != last) {
                last = now;
                _sink->post(*now, _sink);
            }
            lock.lock();
            _wake.wait_for(lock, std::chrono::milliseconds(16), [this] { return _stop; });
        }
    }

    std::shared_ptr<Sink> _sink;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    std::thread _thread;
};

}  // namespace

std::optional<PointerLocation> pointerLocation()
{
    switch (captureBacking()) {
    case CaptureBacking::Synthetic: {
        std::lock_guard lock(scripted().mutex);
        return scripted().location;
    }
    case CaptureBacking::X11: {
        X11Connection connection;
        return queryX11Pointer(connection.get());
    }
    case CaptureBacking::Unavailable: break;
    }
    return std::nullopt;
}

std::unique_ptr<PointerMonitor> PointerMonitor::start(Handler handler)
{
    switch (captureBacking()) {
    case CaptureBacking::Synthetic: return std::make_unique<SyntheticMonitor>(std::move(handler));
    case CaptureBacking::X11: return std::make_unique<X11Monitor>(std::move(handler));
    case CaptureBacking::Unavailable: break;
    }
    return nullptr;
}

namespace synthetic {

void movePointer(double x, double y)
{
    PointerLocation location{x, y};
    // Held across the store and the posts, so concurrent moves queue their reports in the order
    // they were stored. Moving to the same position reports again, unlike the X11 monitor.
    std::lock_guard lock(scripted().mutex);
    scripted().location = location;
    for (const auto& sink : scripted().sinks) sink->post(location, sink);
}

}  // namespace synthetic

}  // namespace tessura::capture
