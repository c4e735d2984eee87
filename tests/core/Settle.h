#pragma once
// Waiting until the application has done what it was given, for tests of the application core.

#include "platform/dispatch/Dispatch.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <memory>

namespace tessura::test {

// Waits until the timers due within `timersWithin` seconds have fired (timers are handed out in
// the order they fall due, so one armed for that time fires after them), no block waits or runs on
// the global queue, and none waits on the main queue (read in that order: with the pool idle, no
// block of ours can add to the main queue). Twice over, for the timers the first round's work
// arms. Timers further off are not waited for. False when that did not come within half a minute.
inline bool settle(double timersWithin = 0.0)
{
    for (int round = 0; round < 2; ++round) {
        auto fired = std::make_shared<std::atomic<bool>>(false);
        auto marker = dispatch::Timer::after(timersWithin, [fired] { *fired = true; });
        if (!waitUntil(
                [&] {
                    return fired->load() && dispatch::globalQueueBusyCount() == 0 &&
                           dispatch::mainQueuePendingCount() == 0;
                },
                static_cast<int>(timersWithin * 1000) + 30000))
            return false;
    }
    return true;
}

}  // namespace tessura::test
