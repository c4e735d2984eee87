/*
 * Runs a callback on its own thread against absolute deadlines; the mutex guards only the cancel
 * flag, and the condition variable cuts a wait short.
 */
#include "VirtualCamera/FrameTicker.h"

#include <pthread.h>

namespace tessura::camera {

FrameTicker::FrameTicker(std::string name, Clock::duration period, std::function<void(Clock::time_point)> tick)
    : _name(std::move(name)), _period(period), _tick(std::move(tick))
{
    _thread = std::thread([this] { run(); });
}

FrameTicker::~FrameTicker() { cancel(); }

void FrameTicker::cancel()
{
    {
        std::lock_guard lock(_mutex);
        _cancelled = true;
    }
    _wake.notify_all();
    if (!_thread.joinable()) return;
    if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
    else _thread.join();
}

void FrameTicker::run()
{
    pthread_setname_np(pthread_self(), _name.substr(0, 15).c_str());
    Clock::time_point next = Clock::now();
    std::unique_lock lock(_mutex);
    while (!_cancelled) {
        if (_wake.wait_until(lock, next, [this] { return _cancelled; })) break;
        // Unlocked so that cancel() can take the mutex during a tick, even from inside it.
        lock.unlock();
        const Clock::time_point now = Clock::now();
        _tick(now);
        next += _period;
        const Clock::time_point after = Clock::now();
        // With a period of 10 and next 25 behind, 2 + 1 periods add 30: next lands 5 ahead, still
        // on the grid.
        if (next < after) next += ((after - next) / _period + 1) * _period;
        lock.lock();
    }
}

}  // namespace tessura::camera
