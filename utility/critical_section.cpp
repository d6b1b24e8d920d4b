/*
 * Wraps a recursive pthread mutex whose lock spins before it blocks. init has to run before any
 * other call, and each successful enter, tryEnter or lock needs its own unlock.
 */
#include "utility/critical_section.h"

#include <sched.h>

namespace KUtils {

namespace {
constexpr int kPlainTries = 1500;
constexpr int kYieldingTries = 1500;
}  // namespace

void CriticalSection::init() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Without this type, an owner entering again could block on itself.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void CriticalSection::initSpin() { init(); }

void CriticalSection::destroy() { pthread_mutex_destroy(&mutex_); }

void CriticalSection::enter() { pthread_mutex_lock(&mutex_); }

bool CriticalSection::tryEnter() { return pthread_mutex_trylock(&mutex_) == 0; }

void CriticalSection::lock() {
    // A free mutex is taken on the first try, without yielding or blocking.
    for (int i = 0; i < kPlainTries; ++i) {
        if (tryEnter()) return;
    }
    for (int i = 0; i < kYieldingTries; ++i) {
        if (tryEnter()) return;
        sched_yield();
    }
    enter();
}

void CriticalSection::unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace KUtils
