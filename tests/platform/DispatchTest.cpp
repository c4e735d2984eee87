#include "platform/dispatch/Dispatch.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace tessura;
using namespace tessura::dispatch;
using tessura::test::waitUntil;

namespace {

// Whether a thread of this process carries the name (as the kernel keeps it).
bool threadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

}  // namespace

TEST(Dispatch, MainQueueRunsBlocksInOrderOnTheMainThread)
{
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    for (int i = 0; i < 50; ++i)
        mainQueue().async([&, i] {
            if (!isMainThread()) offMain = true;
            order.push_back(i);
        });
    // Blocks posted from another thread keep that thread's order too.
    std::thread poster([&] {
        for (int i = 50; i < 100; ++i) mainQueue().async([&, i] { order.push_back(i); });
    });
    poster.join();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 100; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(Dispatch, SerialQueueRunsOneBlockAtATimeInOrder)
{
    auto queue = makeSerialQueue("screenOutQueue");
    std::vector<int> order;
    std::atomic<int> running{0}, maxRunning{0};
    Group group;
    for (int i = 0; i < 40; ++i)
        group.async(*queue, [&, i] {
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            EXPECT_TRUE(queue->isCurrent());
            order.push_back(i);  // only this queue touches the vector
            // Each block takes a while, so that another one running beside it would be counted.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --running;
        });
    ASSERT_TRUE(group.wait(5.0));
    EXPECT_EQ(maxRunning.load(), 1);
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(Dispatch, SyncFromTheQueueItselfRunsInline)
{
    auto queue = makeSerialQueue("syncQueue");
    std::atomic<bool> inner{false};
    queue->sync([&] { queue->sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(Dispatch, GlobalPoolGrowsWhileBlocksWaitForEachOther)
{
    // Every block waits until all of them have started: a pool of fixed size would hang here.
    constexpr int kBlocks = 96;
    std::atomic<int> started{0};
    std::mutex mutex;
    std::condition_variable cv;
    Group group;
    for (int i = 0; i < kBlocks; ++i)
        group.async(globalQueue(), [&] {
            std::unique_lock lock(mutex);
            ++started;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return started.load() == kBlocks; });
        });
    EXPECT_TRUE(group.wait(20.0));
    EXPECT_EQ(started.load(), kBlocks);
}

TEST(Dispatch, TimerFiresOnceOnItsQueue)
{
    std::atomic<int> fired{0};
    auto timer = Timer::after(0.05, [&] {
        EXPECT_TRUE(isMainThread());
        ++fired;
    });
    // The timers hand out their blocks in the order they fall due, and the main queue runs them in
    // that order: once this later one has run, a second firing of the first would have too.
    std::atomic<bool> laterFired{false};
    auto later = Timer::after(0.15, [&] { laterFired = true; });
    EXPECT_TRUE(timer->isValid());
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }));
    EXPECT_FALSE(timer->isValid());
    ASSERT_TRUE(waitUntil([&] { return laterFired.load(); }));
    EXPECT_EQ(fired.load(), 1);
}

TEST(Dispatch, CancelledTimerNeverFiresEvenWhenAlreadyDue)
{
    std::atomic<int> fired{0};
    auto timer = Timer::after(0.0, [&] { ++fired; });
    // The timer thread hands out blocks in the order they fall due: once this one, due after it,
    // has run on the pool, the first block waits on the main queue. The main thread does not turn
    // its event loop meanwhile, so the block is cancelled before it gets to it.
    std::atomic<bool> handedOut{false};
    auto marker = Timer::after(0.0, [&] { handedOut = true; }, globalQueue());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handedOut && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(handedOut);
    timer->cancel();
    ASSERT_TRUE(tessura::test::drainEventLoop());
    EXPECT_EQ(fired.load(), 0);
    EXPECT_FALSE(timer->isValid());
}

TEST(Dispatch, RearmPostponesTheSingleFiring)
{
    // Re-armed at once, as a heart beat re-arms its watchdog: the first arming is half a second
    // away, far beyond any pause of this thread, so only a timer that kept its first arming fires
    // before the second's time. Late firings (a busy machine) pass; early ones do not.
    auto queue = makeSerialQueue("timerQueue");
    std::atomic<int> fired{0};
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> firedAt{};
    auto timer = Timer::after(
        0.5,
        [&] {
            firedAt = Clock::now();
            ++fired;
        },
        *queue);
    const Clock::time_point rearmed = Clock::now();
    timer->rearm(0.8);
    // Due after both armings, on the same queue: once it has run, every firing of theirs has.
    std::atomic<bool> laterFired{false};
    auto later = Timer::after(0.9, [&] { laterFired = true; }, *queue);
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }, 5000));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(firedAt.load() - rearmed).count(), 800)
        << "the first arming fired after a re-arm";
    ASSERT_TRUE(waitUntil([&] { return laterFired.load(); }, 5000));
    EXPECT_EQ(fired.load(), 1);
    // A fired timer can be armed again.
    timer->rearm(0.01);
    ASSERT_TRUE(waitUntil([&] { return fired == 2; }, 2000));
}

TEST(Dispatch, DroppedTimerHandleStillFires)
{
    std::atomic<bool> fired{false};
    Timer::after(0.01, [&] { fired = true; });
    EXPECT_TRUE(waitUntil([&] { return fired.load(); }));
}

TEST(Dispatch, GroupWaitTimesOutThenCompletesAndNotifies)
{
    Group group;
    Semaphore release;
    group.async(globalQueue(), [&] { release.wait(); });
    group.async(globalQueue(), [] {});
    EXPECT_FALSE(group.wait(0.05));
    std::atomic<bool> notified{false};
    group.notify(globalQueue(), [&] { notified = true; });
    EXPECT_FALSE(notified);
    release.signal();
    EXPECT_TRUE(group.wait(5.0));
    EXPECT_TRUE(waitUntil([&] { return notified.load(); }));
    // An empty group is done at once.
    Group empty;
    EXPECT_TRUE(empty.wait(0.0));
}

TEST(Dispatch, SemaphoreAndConditionTimedWaits)
{
    Semaphore semaphore;
    EXPECT_FALSE(semaphore.wait(0.02));
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0.0));

    Condition condition;
    bool flag = false;
    condition.lock();
    EXPECT_FALSE(condition.waitFor(0.02));
    std::thread setter([&] {
        condition.lock();
        flag = true;
        condition.broadcast();
        condition.unlock();
    });
    while (!flag)
        if (!condition.waitFor(5.0)) break;
    condition.unlock();
    setter.join();
    EXPECT_TRUE(flag);
}

TEST(Dispatch, ASerialQueueMayBeReleasedByItsOwnLastBlock)
{
    auto queue = makeSerialQueue("selfRelease");
    std::atomic<bool> ran{false};
    std::shared_ptr<Queue>* holder = new std::shared_ptr<Queue>(queue);
    queue.reset();
    (*holder)->async([&, holder] {
        delete holder;  // the queue goes away on its own thread
        ran = true;
    });
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    // The queue's thread goes on to take itself down: the test ends once it has.
    EXPECT_TRUE(waitUntil([] { return !threadNamed("selfRelease"); }, 10000));
}
