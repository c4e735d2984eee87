#pragma once
// A strict periodic timer on a thread of its own: the first tick at once, then one every period,
// measured from the start (a late tick does not push the later ones back; ticks missed while one
// ran long are skipped, not run in a burst). cancel() waits for a running tick unless called from
// inside one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessura::camera {

class FrameTicker {
public:
    using Clock = std::chrono::steady_clock;
    FrameTicker(std::string name, Clock::duration period, std::function<void(Clock::time_point)> tick);
    ~FrameTicker();
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    void cancel();

private:
    void run();

    std::string _name;
    Clock::duration _period;
    std::function<void(Clock::time_point)> _tick;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _cancelled = false;
    std::thread _thread;
};

}  // namespace tessura::camera
