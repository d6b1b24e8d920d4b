#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KUtils {

// An unnamed in-process event. An auto-reset event wakes one waiter and clears
// itself; a manual-reset event stays set until reset().
class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr int kSignalled = 0;  // WAIT_OBJECT_0
    static constexpr int kTimeout = 258;  // WAIT_TIMEOUT

    explicit Event(bool manualReset, bool initiallySet = false) : manualReset_(manualReset), signalled_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // kSignalled once the event is set, kTimeout after timeoutMs (kInfinite waits for good).
    int wait(uint32_t timeoutMs = kInfinite);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
};

// Helpers of the cache loader's job system, which keeps its events in plain fields.
void createEvent(Event*& field, bool manualReset);
void closeEvent(Event*& field);
void zeroAtomic(int32_t* counter);

}  // namespace KUtils
