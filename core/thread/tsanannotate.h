#pragma once
// ThreadSanitizer annotations: happens-before edges for hand-offs between threads through Qt.
// Happens-before edges told to ThreadSanitizer where a hand-off between threads goes through Qt (a
// queued or blocking-queued call, a thread pool's queue), whose own locks are not built for it;
// nothing in other builds.
//
// The thread handing over calls tsanRelease(addr) after its last write and before the hand-off;
// the thread taking over calls tsanAcquire(addr) before its first read. addr is any address
// both know, usually the object handed over.

#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ZELVO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVO_TSAN 1
#endif
#endif

#if defined(ZELVO_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void tsanRelease(const void* addr)
{
    __tsan_release(const_cast<void*>(addr));
}
inline void tsanAcquire(const void* addr)
{
    __tsan_acquire(const_cast<void*>(addr));
}
#else
inline void tsanRelease(const void*)
{}
inline void tsanAcquire(const void*)
{}
#endif

#if defined(ZELVO_TSAN)
// A function handed to another thread through Qt (QMetaObject::invokeMethod, a queued
// connection). Qt copies the function into storage of its own and may free it on either
// thread: every copy releases at its final address once made, and a call or the copy's end
// first acquires there, then releases what the call wrote (the caller of a blocking call
// frees the copy).
template<class F> class HandOff {
public:
    explicit HandOff(F f) : m_f(std::move(f)) { tsanRelease(this); }
    HandOff(const HandOff& o) : m_f(o.m_f) { tsanRelease(this); }
    HandOff(HandOff&& o) noexcept : m_f(std::move(o.m_f)) { tsanRelease(this); }
    HandOff& operator=(const HandOff&) = delete;
    ~HandOff() { tsanAcquire(this); }

    template<class... A>
    auto operator()(A&&... args) const -> decltype(std::declval<const F&>()(std::forward<A>(args)...))
    {
        tsanAcquire(this);
        struct Done {
            const HandOff* self;
            ~Done() { tsanRelease(self); }
        } done {this};
        return m_f(std::forward<A>(args)...);
    }

private:
    F m_f;
};

template<class F> HandOff<F> handOff(F f)
{
    return HandOff<F>(std::move(f));
}
#else
template<class F> F handOff(F f)
{
    return f;
}
#endif
