#pragma once
// Queues, timers and waits: the threading vocabulary the whole client is written in.
//
// - The main queue runs blocks on the Qt main thread's event loop (a QCoreApplication must exist).
// - The global queue is a pool that grows whenever every thread is busy, so a block may wait for
//   another block on the same pool without starving it.
// - Serial queues are named worker threads that run their blocks one at a time, in order.
// - Timers fire once on a queue, can be cancelled and re-armed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tessura::dispatch {

using Block = std::function<void()>;

class Queue : public std::enable_shared_from_this<Queue> {
public:
    explicit Queue(std::string label) : _label(std::move(label)) {}
    virtual ~Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    virtual void async(Block block) = 0;
    // True when the calling thread is one of this queue's threads.
    virtual bool isCurrent() const = 0;
    // Runs the block on the queue and waits for it; runs it inline when already on the queue.
    void sync(const Block& block);

    const std::string& label() const { return _label; }

private:
    std::string _label;
};

enum class Qos { UserInitiated, Default, Utility, Background };

Queue& mainQueue();
// One growing pool serves every quality-of-service class; the class is kept for readability.
Queue& globalQueue(Qos qos = Qos::Default);
std::shared_ptr<Queue> makeSerialQueue(std::string label);

bool isMainThread();

// Blocks queued or running on the global queue (for tests that wait until background work is done).
std::size_t globalQueueBusyCount();
// Blocks put on the main queue that have not finished yet (likewise).
std::size_t mainQueuePendingCount();

// For tests that play a busy machine, where a thread of the pool waits for a core before it runs
// what it took: every global-queue block then starts this long after it was taken (0, the default,
// adds nothing). Races between the pool and the other threads show up every time instead of once
// in a while.
void setGlobalQueueLatencyForTesting(double seconds);

// Debug builds stop when a main-thread-only routine runs elsewhere.
void assertMainThread(const char* where);
void assertNotMainThread(const char* where);

// A one-shot timer. The block runs on the timer's queue unless the timer was cancelled or re-armed
// before the block started there.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    static std::shared_ptr<Timer> after(double seconds, Block block, Queue& queue = mainQueue());
    // A timer that is not armed yet (arm it with rearm()).
    static std::shared_ptr<Timer> make(Block block, Queue& queue = mainQueue());

    void cancel();
    // Cancels a pending firing and arms the timer again, seconds from now.
    void rearm(double seconds);
    // Armed and neither fired nor cancelled.
    bool isValid() const;

    ~Timer();

    struct State;

private:
    explicit Timer(std::shared_ptr<State> state);
    void arm(double seconds);
    std::shared_ptr<State> _state;
};

// Counting semaphore with timed waits.
class Semaphore {
public:
    explicit Semaphore(long initial = 0);
    ~Semaphore();
    void signal();
    void wait();
    // False when the time ran out.
    bool wait(double seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A lock with a condition, used in the lock / test / wait / unlock pattern.
class Condition {
public:
    Condition();
    ~Condition();
    void lock();
    void unlock();
    bool try_lock();
    // The caller holds the lock. False when the time ran out.
    bool waitFor(double seconds);
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    void wait();
    void signal();
    void broadcast();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// Tracks a set of blocks; wait() returns when all have left or the time ran out.
class Group {
public:
    Group();
    ~Group();
    void enter();
    void leave();
    void async(Queue& queue, Block block);
    // True when every entered block has left; false on time-out.
    bool wait(double seconds);
    void wait();
    // Runs the block on the queue once the group is empty.
    void notify(Queue& queue, Block block);

    struct Impl;

private:
    std::shared_ptr<Impl> _impl;
};

// Sleeps the calling thread.
void sleepFor(double seconds);

}  // namespace tessura::dispatch
