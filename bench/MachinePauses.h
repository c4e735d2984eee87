#pragma once
// Pauses of the machine itself, for the benchmarks that bound a delay: one thread per processor,
// real-time where the system allows it, wakes every millisecond and notes each wake-up that comes
// later than a bound. A virtual machine whose host holds its processors back (a quota of CPU
// time, spent once every processor is busy) stops the threads on them, real-time ones included,
// for the rest of the host's period; no program on such a machine can keep a bound shorter than
// that pause, and the benchmark says so beside its own figures.

#include "bench/BenchFigure.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessura::bench {

class MachinePauses {
public:
    using Clock = std::chrono::steady_clock;

    explicit MachinePauses(std::chrono::milliseconds bound = std::chrono::milliseconds(20)) : _bound(bound)
    {
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned cpu = 0; cpu < processors; ++cpu) _watchers.emplace_back([this, cpu] { watch(cpu); });
    }

    ~MachinePauses()
    {
        _running = false;
        for (std::thread& watcher : _watchers) watcher.join();
    }

    MachinePauses(const MachinePauses&) = delete;
    MachinePauses& operator=(const MachinePauses&) = delete;

    // Whether every watcher runs real-time (then a late wake-up is the machine's, not the load's).
    bool realTime() const { return _notRealTime.load() == 0; }

    // The longest wake-up delay seen so far on any processor, in ms.
    double longestMs() const
    {
        std::lock_guard lock(_lock);
        return _longestMs;
    }

    // Pauses longer than the bound seen so far, over all processors.
    std::size_t count() const
    {
        std::lock_guard lock(_lock);
        return _count;
    }

private:
    void watch(unsigned cpu)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) ++_notRealTime;
        auto next = Clock::now();
        while (_running) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            const auto woke = Clock::now();
            const double lateMs = std::chrono::duration<double, std::milli>(woke - next).count();
            if (lateMs > 1) next = woke;  // one note per pause, not one per tick it swallowed
            std::lock_guard lock(_lock);
            _longestMs = std::max(_longestMs, lateMs);
            if (lateMs > static_cast<double>(_bound.count())) ++_count;
        }
    }

    const std::chrono::milliseconds _bound;
    std::atomic<bool> _running{true};
    std::atomic<int> _notRealTime{0};
    mutable std::mutex _lock;
    double _longestMs = 0;
    std::size_t _count = 0;
    std::vector<std::thread> _watchers;
};

// The figure: the longest wait beyond a wake-up over `over` ("the delay run", "the cases").
inline void reportLongestPause(const MachinePauses& machine, const std::string& over)
{
    report({std::string("machine: longest wait of a ") + (machine.realTime() ? "real-time" : "normal") +
                " thread beyond its wake-up, over " + over,
            "ms", machine.longestMs(), std::nullopt, "", std::nullopt});
}

}  // namespace tessura::bench
