#pragma once

#include <pthread.h>

namespace KUtils {

// A lock its owner may re-enter, held for a few instructions at a time. It is
// used in place: embedded in its owner, initialised and destroyed explicitly,
// never copied. Frame records of the cache loader embed it at fixed offsets.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void init();
    // A spin count set on the lock itself has no pthread counterpart; lock()
    // does the spinning.
    void initSpin();
    void destroy();

    void enter();
    [[nodiscard]] bool tryEnter();
    // Tries 1500 times, then 1500 times yielding the processor, then blocks.
    void lock();
    void unlock();

private:
    pthread_mutex_t mutex_{};
};

#if defined(__x86_64__)
static_assert(sizeof(CriticalSection) == 40, "frame layouts place critical sections of 40 bytes");
#endif

}  // namespace KUtils
