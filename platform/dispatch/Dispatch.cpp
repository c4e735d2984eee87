/*
 * Runs blocks on three kinds of queue and builds timers, semaphores, conditions and groups on top
 * of standard mutexes and condition variables. Work enters through a queue's async(): the main
 * queue posts it to the Qt event loop, the global pool hands it to a detached thread, and a serial
 * queue gives it to its one worker. Timers keep deadlines on a separate thread, which passes due
 * blocks to async() instead of running them itself. Timers and group notifications hold their
 * queues weakly, so a queue has to be owned by a shared_ptr for them to reach it. User blocks run
 * with none of the internal locks held, so a block may call back into the same objects.
 */
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <pthread.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tessura::dispatch {

namespace {

using Clock = std::chrono::steady_clock;

// Negative spans count as zero, so a deadline already past is due at once. The cast drops what is
// finer than a clock tick.
Clock::duration toDuration(double seconds)
{
    if (seconds < 0) seconds = 0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A longer name would make pthread_setname_np fail and leave the old name in place, so the label
// is cut first: one of 20 characters keeps its first 15.
void nameThisThread(const std::string& label)
{
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
}

class MainQueue final : public Queue {
public:
    MainQueue() : Queue("com.apple.main-thread") {}

    void async(Block block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            std::fprintf(stderr, "[dispatch] main queue used without an application object\n");
            std::abort();
        }
        // Counted before posting: the main thread may run the block before invokeMethod returns,
        // and the unsigned count would otherwise wrap below zero.
        ++_pending;
        // The queued connection defers the block to the event loop even when the caller is already
        // on the main thread, so async() does not run it inline.
        QMetaObject::invokeMethod(
            app,
            [this, block = std::move(block)] {
                block();
                // Lowered after the block has run, so a block that posts another raises the count
                // first and the total does not touch zero between the two.
                --_pending;
            },
            Qt::QueuedConnection);
    }

    bool isCurrent() const override { return isMainThread(); }

    std::size_t pending() const { return _pending; }

private:
    std::atomic<std::size_t> _pending{0};
};

// The global pool. A block waits in the queue only while an idle thread is about to take it; when
// the queue would hold more blocks than there are idle threads, a thread is added. Idle threads
// leave after a while.
class GlobalPool final : public Queue {
public:
    GlobalPool() : Queue("global") {}

    void async(Block block) override
    {
        std::unique_lock lock(_mutex);
        _tasks.push_back(std::move(block));
        // A notified thread still counts as idle until it wakes, and its block still counts as
        // queued, so the two balance. With one idle thread, a first block gives 1 > 1, false, and
        // wakes it; a second block right behind gives 2 > 1 and starts a new thread.
        if (_tasks.size() > _idle) {
            ++_threads;
            std::thread([this] { work(); }).detach();
        } else {
            _cv.notify_one();
        }
    }

    bool isCurrent() const override { return tls_inPool; }

    // Zero only when nothing is queued and every thread is idle. It can briefly exceed the number
    // of blocks: a thread just started for one block that it has not taken yet gives 1 + (1 - 0) =
    // 2.
    std::size_t busy()
    {
        std::lock_guard lock(_mutex);
        return _tasks.size() + (_threads - _idle);
    }

    void setLatency(double seconds) { _latency = seconds; }

private:
    void work()
    {
        nameThisThread("tessura-global");
        // Marks the thread for isCurrent(), so sync() on the global queue from inside a pool block
        // runs inline.
        tls_inPool = true;
        std::unique_lock lock(_mutex);
        for (;;) {
            if (!_tasks.empty()) {
                Block block = std::move(_tasks.front());
                _tasks.pop_front();
                lock.unlock();
                // The delay comes after the block was taken and the lock released, so other
                // threads go on working, and the block still shows in busy() because this thread
                // is not idle.
                if (const double latency = _latency.load(std::memory_order_relaxed); latency > 0) sleepFor(latency);
                block();
                block = nullptr;  // release captures outside the lock
                lock.lock();
                continue;
            }
            ++_idle;
            // False only when the time ran out and the queue is still empty; a block that arrives
            // right at the time-out is still taken.
            bool woke = _cv.wait_for(lock, std::chrono::seconds(30), [this] { return !_tasks.empty(); });
            // Both counts change under the lock that async() takes, so async() cannot rely on a
            // thread that is about to leave.
            --_idle;
            if (!woke) {
                --_threads;
                return;
            }
        }
    }

    static thread_local bool tls_inPool;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<Block> _tasks;
    size_t _idle = 0;
    size_t _threads = 0;
    // Atomic because setLatency() writes it without the mutex.
    std::atomic<double> _latency{0};
};

thread_local bool GlobalPool::tls_inPool = false;

class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label) : Queue(std::move(label)), _state(std::make_shared<State>())
    {
        // The worker holds the queue's state, not the queue: the last block of a queue may
        // destroy the queue itself, and the worker must still be able to finish its loop.
        _thread = std::thread([state = _state, name = this->label()] { work(state, name); });
        // Set before the constructor returns, hence before a block can be queued, so a block that
        // asks isCurrent() reads the finished id.
        _threadId = _thread.get_id();
    }

    // Blocks until everything queued has run, since the worker leaves only on an empty queue. When
    // the last reference goes away on the worker itself, joining would mean waiting for itself;
    // the thread is detached instead and runs the remaining blocks from the shared state.
    ~SerialQueue() override
    {
        {
            std::lock_guard lock(_state->mutex);
            _state->stopping = true;
        }
        _state->cv.notify_all();
        if (std::this_thread::get_id() == _threadId) _thread.detach();
        else _thread.join();
    }

    void async(Block block) override
    {
        // Once the block is queued it may run and release this queue: only the state is used after.
        std::shared_ptr<State> state = _state;
        {
            std::lock_guard lock(state->mutex);
            state->tasks.push_back(std::move(block));
        }
        state->cv.notify_one();
    }

    bool isCurrent() const override { return std::this_thread::get_id() == _threadId; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Block> tasks;
        bool stopping = false;
    };

    static void work(const std::shared_ptr<State>& state, const std::string& name)
    {
        nameThisThread(name);
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->cv.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            if (state->tasks.empty()) return;  // stopping, and everything queued has run
            Block block = std::move(state->tasks.front());
            state->tasks.pop_front();
            lock.unlock();
            block();
            // Captures are released before the lock is taken again: they may hold the last
            // reference to this queue, whose destructor locks the same mutex.
            block = nullptr;
            lock.lock();
        }
    }

    std::shared_ptr<State> _state;
    std::thread _thread;
    std::thread::id _threadId;
};

}  // namespace

// Waiting from a serial queue's own worker would never end, because the block could start only
// after the current one returned; hence the inline case.
void Queue::sync(const Block& block)
{
    if (isCurrent()) {
        block();
        return;
    }
    // Without an application object async() on the main queue aborts, so the block runs on the
    // calling thread.
    if (&mainQueue() == this && !QCoreApplication::instance()) {
        block();
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Capturing locals by reference holds because this call does not return before done is set.
    // The notification is sent under the lock so that the waiter cannot return and destroy the
    // condition variable while it is still being used.
    async([&] {
        block();
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
}

Queue& mainQueue()
{
    // Never destroyed: blocks may still be posted while static objects are torn down.
    static MainQueue* queue = [] {
        // Ownership by a shared_ptr is what makes weak_from_this() work; without it timers and
        // group notifications aimed at this queue would find no queue and drop their blocks.
        auto* q = new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
        return q->get();
    }();
    return *queue;
}

// The pool is owned by a shared_ptr that is never deleted, for the same reasons as the main queue.
// The argument is ignored.
Queue& globalQueue(Qos)
{
    static GlobalPool* pool = [] {
        auto* p = new std::shared_ptr<GlobalPool>(std::make_shared<GlobalPool>());
        return p->get();
    }();
    return *pool;
}

std::size_t globalQueueBusyCount()
{
    return static_cast<GlobalPool&>(globalQueue()).busy();
}

std::size_t mainQueuePendingCount()
{
    return static_cast<MainQueue&>(mainQueue()).pending();
}

void setGlobalQueueLatencyForTesting(double seconds)
{
    static_cast<GlobalPool&>(globalQueue()).setLatency(seconds);
}

std::shared_ptr<Queue> makeSerialQueue(std::string label)
{
    return std::make_shared<SerialQueue>(std::move(label));
}

// False on every thread while no application object exists, so assertNotMainThread() passes then;
// assertMainThread() tests for the object itself to pass as well.
bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void assertMainThread([[maybe_unused]] const char* where)
{
#ifndef NDEBUG
    if (QCoreApplication::instance() && !isMainThread()) {
        std::fprintf(stderr, "[dispatch] %s must run on the main thread\n", where);
        std::abort();
    }
#endif
}

void assertNotMainThread([[maybe_unused]] const char* where)
{
#ifndef NDEBUG
    if (isMainThread()) {
        std::fprintf(stderr, "[dispatch] %s must not block the main thread\n", where);
        std::abort();
    }
#endif
}

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(toDuration(seconds));
}

// ---------------------------------------------------------------------------------------------
// Timers: one thread keeps the deadlines and hands due blocks to their queues. A hand-over carries
// the generation it was armed with; cancel and re-arm move the generation on, so a block that is
// already queued but not yet started never runs after them.

struct Timer::State {
    std::mutex mutex;
    Block block;
    std::weak_ptr<Queue> queue;
    uint64_t generation = 0;
    bool armed = false;
};

namespace {

class TimerThread {
public:
    static TimerThread& instance()
    {
        static TimerThread* thread = new TimerThread;  // lives for the process
        return *thread;
    }

    // The table holds the state strongly: a timer whose handle was dropped still fires.
    void schedule(Clock::time_point when, std::shared_ptr<Timer::State> state, uint64_t generation)
    {
        {
            std::lock_guard lock(_mutex);
            _entries.emplace(when, Entry{std::move(state), generation});
        }
        // Wakes the thread on every addition, because the new deadline may be earlier than the one
        // it is sleeping towards.
        _cv.notify_one();
    }

private:
    struct Entry {
        std::shared_ptr<Timer::State> state;
        uint64_t generation;
    };

    TimerThread()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        nameThisThread("tessura-timers");
        std::unique_lock lock(_mutex);
        // The waits need no predicate: after any wake-up, spurious or not, the loop looks at the
        // earliest entry again.
        for (;;) {
            if (_entries.empty()) {
                _cv.wait(lock);
                continue;
            }
            auto first = _entries.begin();
            if (Clock::now() < first->first) {
                _cv.wait_until(lock, first->first);
                continue;
            }
            Entry entry = std::move(first->second);
            _entries.erase(first);
            // Unlocked while firing, so other threads can schedule timers while the block is being
            // handed to its queue.
            lock.unlock();
            fire(entry);
            lock.lock();
        }
    }

    // Checks the generation twice: here, to drop outdated entries without posting, and again on
    // the target queue, because the timer may be cancelled or re-armed while the block waits
    // there.
    static void fire(const Entry& entry)
    {
        std::shared_ptr<Queue> queue;
        {
            std::lock_guard stateLock(entry.state->mutex);
            if (!entry.state->armed || entry.state->generation != entry.generation) return;
            queue = entry.state->queue.lock();
        }
        if (!queue) return;
        queue->async([state = entry.state, generation = entry.generation] {
            Block block;
            {
                std::lock_guard stateLock(state->mutex);
                if (!state->armed || state->generation != generation) return;
                // Cleared before the block runs, so that a block which re-arms its own timer is
                // not undone afterwards. The block is copied, not moved, because the timer can
                // fire again, and it runs unlocked because cancel() and rearm() take this mutex.
                state->armed = false;
                block = state->block;
            }
            block();
        });
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    // A multimap, since several timers may share one deadline.
    std::multimap<Clock::time_point, Entry> _entries;
};

}  // namespace

Timer::Timer(std::shared_ptr<State> state) : _state(std::move(state)) {}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::make(Block block, Queue& queue)
{
    auto state = std::make_shared<State>();
    state->block = std::move(block);
    state->queue = queue.weak_from_this();
    return std::shared_ptr<Timer>(new Timer(state));
}

std::shared_ptr<Timer> Timer::after(double seconds, Block block, Queue& queue)
{
    std::shared_ptr<Timer> timer = make(std::move(block), queue);
    timer->arm(seconds);
    return timer;
}

// Each arming gets its own generation. Armed at generation 1 and again before firing, the timer is
// at 2; the table's older entry stays until its deadline, where fire() sees 1 against 2 and drops
// it. The state's lock is released before schedule() takes the table's.
void Timer::arm(double seconds)
{
    uint64_t generation;
    {
        std::lock_guard lock(_state->mutex);
        generation = ++_state->generation;
        _state->armed = true;
    }
    TimerThread::instance().schedule(Clock::now() + toDuration(seconds), _state, generation);
}

// Does not wait: a block that has passed its check on the queue runs on. The table entry, and with
// it the state and its captures, stays until the deadline.
void Timer::cancel()
{
    std::lock_guard lock(_state->mutex);
    ++_state->generation;
    _state->armed = false;
}

void Timer::rearm(double seconds)
{
    arm(seconds);
}

bool Timer::isValid() const
{
    std::lock_guard lock(_state->mutex);
    return _state->armed;
}

// ---------------------------------------------------------------------------------------------

struct Semaphore::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    long count;
};

Semaphore::Semaphore(long initial) : _impl(std::make_unique<Impl>())
{
    _impl->count = initial;
}

Semaphore::~Semaphore() = default;

// A signal without a waiter is kept in the count, so the next wait() returns at once.
void Semaphore::signal()
{
    {
        std::lock_guard lock(_impl->mutex);
        ++_impl->count;
    }
    _impl->cv.notify_one();
}

void Semaphore::wait()
{
    std::unique_lock lock(_impl->mutex);
    _impl->cv.wait(lock, [this] { return _impl->count > 0; });
    --_impl->count;
}

bool Semaphore::wait(double seconds)
{
    std::unique_lock lock(_impl->mutex);
    // On a time-out the count is left untouched. Zero or negative seconds make this a plain try.
    if (!_impl->cv.wait_for(lock, toDuration(seconds), [this] { return _impl->count > 0; })) return false;
    --_impl->count;
    return true;
}

struct Condition::Impl {
    std::mutex mutex;
    std::condition_variable cv;
};

Condition::Condition() : _impl(std::make_unique<Impl>()) {}
Condition::~Condition() = default;
void Condition::lock() { _impl->mutex.lock(); }
void Condition::unlock() { _impl->mutex.unlock(); }
bool Condition::try_lock() { return _impl->mutex.try_lock(); }
void Condition::signal() { _impl->cv.notify_one(); }
void Condition::broadcast() { _impl->cv.notify_all(); }

// Adopts the lock the caller holds, and release() hands it back still locked on both outcomes.
// True can also come from a spurious wake-up, so the caller must test its own state again.
bool Condition::waitUntil(Clock::time_point deadline)
{
    std::unique_lock lock(_impl->mutex, std::adopt_lock);
    bool signalled = _impl->cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
}

// The span starts anew at each call. In a retest loop, 2 seconds interrupted after 1.5 become
// another full 2; waitUntil() with a fixed deadline bounds the total.
bool Condition::waitFor(double seconds)
{
    return waitUntil(Clock::now() + toDuration(seconds));
}

void Condition::wait()
{
    std::unique_lock lock(_impl->mutex, std::adopt_lock);
    _impl->cv.wait(lock);
    lock.release();
}

struct Group::Impl {
    std::mutex mutex;
    std::condition_variable cv;
    long count = 0;
    std::vector<std::pair<std::weak_ptr<Queue>, Block>> notifications;
};

namespace {

// Reaching zero takes the notifications out under the lock, so each is handed over once, and posts
// them after unlocking. One whose queue is gone is dropped.
void leaveGroup(const std::shared_ptr<Group::Impl>& impl)
{
    std::vector<std::pair<std::weak_ptr<Queue>, Block>> due;
    {
        std::lock_guard lock(impl->mutex);
        if (--impl->count > 0) return;
        impl->count = 0;
        due.swap(impl->notifications);
    }
    impl->cv.notify_all();
    for (auto& [queue, block] : due)
        if (auto q = queue.lock()) q->async(std::move(block));
}

}  // namespace

Group::Group() : _impl(std::make_shared<Impl>()) {}
Group::~Group() = default;

void Group::enter()
{
    std::lock_guard lock(_impl->mutex);
    ++_impl->count;
}

void Group::leave()
{
    leaveGroup(_impl);
}

void Group::async(Queue& queue, Block block)
{
    // Entered before queueing, so a wait() that follows already counts the block, and a block that
    // runs at once cannot leave before it was entered.
    enter();
    // The block holds the shared state, so it may outlive the Group object.
    queue.async([impl = _impl, block = std::move(block)] {
        block();
        leaveGroup(impl);
    });
}

// An empty group returns true at once.
bool Group::wait(double seconds)
{
    std::unique_lock lock(_impl->mutex);
    return _impl->cv.wait_for(lock, toDuration(seconds), [this] { return _impl->count <= 0; });
}

void Group::wait()
{
    std::unique_lock lock(_impl->mutex);
    _impl->cv.wait(lock, [this] { return _impl->count <= 0; });
}

void Group::notify(Queue& queue, Block block)
{
    {
        std::lock_guard lock(_impl->mutex);
        // Tested and stored under the lock leaveGroup() uses to count down and collect, so the
        // block is either collected there or posted directly below, not missed in between.
        if (_impl->count > 0) {
            _impl->notifications.emplace_back(queue.weak_from_this(), std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

}  // namespace tessura::dispatch
