/*
 * Builds a waitable event from a flag, a mutex and a condition variable: set raises the flag and
 * wakes, wait sleeps until it sees the flag or runs out of time.
 */
#include "utility/event.h"

#include <chrono>

namespace KUtils {

void Event::set() {
    // Notifying under the lock lets a waiter destroy the event as soon as its wait returns.
    std::lock_guard<std::mutex> hold(mutex_);
    signalled_ = true;
    if (manualReset_) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    signalled_ = false;
}

int Event::wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    auto isSet = [this] { return signalled_; };
    if (timeoutMs == kInfinite) {
        changed_.wait(hold, isSet);
    } else if (!changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), isSet)) {
        return kTimeout;
    }
    // Cleared under the lock that saw the flag, so one set lets one waiter through; two sets
    // before a wait count as one.
    if (!manualReset_) signalled_ = false;
    return kSignalled;
}

void createEvent(Event*& field, bool manualReset) { field = new Event(manualReset); }

void closeEvent(Event*& field) {
    delete field;
    field = nullptr;
}

void zeroAtomic(int32_t* counter) { __atomic_store_n(counter, 0, __ATOMIC_SEQ_CST); }

}  // namespace KUtils
