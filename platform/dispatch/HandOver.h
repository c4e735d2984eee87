#pragma once
// Marks an object that goes from one thread to another through code the thread checker cannot
// see: GStreamer's queues and reference counts, which are GLib atomics and futexes. The sender
// calls handOver(p) before it lets go of p; the thread that takes it calls takeOver(p) before it
// touches it. Builds without ThreadSanitizer compile both to nothing.

#if defined(__SANITIZE_THREAD__)
#define TESSURA_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSURA_THREAD_CHECKER 1
#endif
#endif

#ifdef TESSURA_THREAD_CHECKER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tessura::dispatch {

inline void handOver([[maybe_unused]] const void* object)
{
#ifdef TESSURA_THREAD_CHECKER
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void takeOver([[maybe_unused]] const void* object)
{
#ifdef TESSURA_THREAD_CHECKER
    __tsan_acquire(const_cast<void*>(object));
#endif
}

}  // namespace tessura::dispatch
