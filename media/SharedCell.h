#pragma once
// One shared pointer that several threads read and replace: the stream's current pipeline, the
// stream keys, the screen-out layout.
//
// Not std::atomic<std::shared_ptr>: the standard library's load ends its internal lock with a
// relaxed store, so a load and a later replacement are not ordered. The reader's read of the
// pointer may then see the new pointer with the old count; ThreadSanitizer reports the pair.
// A plain mutex orders both, and costs nothing next to what a holder does with the pipeline.

#include <memory>
#include <mutex>
#include <utility>

namespace tessura::media {

template <class T>
class SharedCell {
public:
    SharedCell() = default;
    explicit SharedCell(std::shared_ptr<T> value) : _value(std::move(value)) {}
    SharedCell(const SharedCell&) = delete;
    SharedCell& operator=(const SharedCell&) = delete;

    std::shared_ptr<T> load() const
    {
        std::lock_guard lock(_mutex);
        return _value;
    }

    void store(std::shared_ptr<T> value)
    {
        // The old value is released outside the lock: its destructor may take a while.
        exchange(std::move(value));
    }

    std::shared_ptr<T> exchange(std::shared_ptr<T> value)
    {
        std::lock_guard lock(_mutex);
        std::swap(_value, value);
        return value;
    }

    // As std::atomic's: replaces the value with `desired` only while it is still `expected` (the
    // same object); otherwise `expected` becomes the current value. True when it replaced it.
    bool compare_exchange_strong(std::shared_ptr<T>& expected, std::shared_ptr<T> desired)
    {
        std::unique_lock lock(_mutex);
        if (_value != expected) {
            expected = _value;
            return false;
        }
        std::swap(_value, desired);
        lock.unlock();
        return true;  // `desired` now holds the old value, released here outside the lock
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<T> _value;
};

}  // namespace tessura::media
