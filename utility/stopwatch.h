#pragma once

#include <cstdint>

// A high-resolution stopwatch over the monotonic clock. Readings are in the
// unit asked for: 1 milliseconds, 2 microseconds, 3 nanoseconds; any other
// unit, or a frequency of 0 (no counter), reads 0.
struct PStopwatch {
    PStopwatch();

    // The finest unit the counter resolves: 3 above 999999999 counts per
    // second, 2 above 999999, 1 from 1000, else 0. frequency, when given,
    // receives the counts per second.
    int getFinestUnit(int64_t* frequency) const;
    // Nanoseconds per count (0 without a counter); frequency as getFinestUnit.
    int64_t getResolution(int64_t* frequency) const;

    // Since the start.
    int64_t getElapsed(int unit) const;
    // Since the last lap (or the start); then a new lap begins.
    int64_t getLap(int unit);
    // Since the start; then the start and the lap begin again.
    int64_t restart(int unit);

    int64_t frequency;  // counts per second; 0 when there is no counter
    int64_t start;
    int64_t last;
};
