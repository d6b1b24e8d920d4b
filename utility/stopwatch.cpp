/*
 * Turns readings of the monotonic clock into elapsed times. The marks start and last hold raw
 * counts, and conversion happens on the returned difference, so rounding one result does not shift
 * a later one. getElapsed leaves both marks alone, getLap moves last, and restart moves both.
 */
#include "utility/stopwatch.h"

#include <chrono>

namespace {

constexpr int64_t kCountsPerSecond = 1000000000;

// The monotonic clock in nanoseconds.
int64_t readCounter() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

// Units per second for a unit code. The 0 for other codes makes the product in countsToUnit 0.
// Fractions are dropped there: 2500000 counts in unit 1 give 2500000 * 1000 / 1000000000 = 2.
int64_t unitFactor(int unit) {
    switch (unit) {
        case 1:
            return 1000;
        case 2:
            return 1000000;
        case 3:
            return 1000000000;
        default:
            return 0;
    }
}

// A 128-bit product: with a counter of 10^9 counts per second, a 64-bit one
// would overflow in nanoseconds after nine seconds.
int64_t countsToUnit(int64_t counts, int unit, int64_t frequency) {
    return static_cast<int64_t>(static_cast<__int128>(counts) * unitFactor(unit) / frequency);
}

}  // namespace

PStopwatch::PStopwatch() : frequency(kCountsPerSecond), start(readCounter()), last(start) {}

int PStopwatch::getFinestUnit(int64_t* countsPerSecond) const {
    if (countsPerSecond != nullptr) *countsPerSecond = frequency;
    if (frequency > 999999999) return 3;
    if (frequency > 999999) return 2;
    if (frequency >= 1000) return 1;
    return 0;
}

int64_t PStopwatch::getResolution(int64_t* countsPerSecond) const {
    if (countsPerSecond != nullptr) *countsPerSecond = frequency;
    return frequency == 0 ? 0 : 1000000000 / frequency;
}

int64_t PStopwatch::getElapsed(int unit) const {
    if (frequency == 0) return 0;
    const int64_t now = readCounter();
    return countsToUnit(now - start, unit, frequency);
}

int64_t PStopwatch::getLap(int unit) {
    if (frequency == 0) return 0;
    const int64_t now = readCounter();
    const int64_t lap = countsToUnit(now - last, unit, frequency);
    // The reading that ended this lap also begins the next, so no time is lost between laps.
    last = now;
    return lap;
}

int64_t PStopwatch::restart(int unit) {
    if (frequency == 0) return 0;
    const int64_t now = readCounter();
    const int64_t elapsed = countsToUnit(now - start, unit, frequency);
    start = last = now;
    return elapsed;
}
