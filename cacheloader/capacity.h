#pragma once

#include <cstdint>

// Growth rules of the loader's string and array. Sizes arrive as 64-bit
// numbers so that a sum near the int32 limit is seen instead of wrapping.

namespace CacheCapacity {

// n itself; throws std::length_error when it does not fit in an int32.
int32_t fit(int64_t n);

// The capacity of a string block that must hold n characters: n + (n + 17) / 8,
// held at the int32 limit. Throws std::length_error when n itself does not fit.
int32_t growString(int64_t n);

// The capacity of an array that must hold n elements: n, or with exact false
// n + max(n / growth, 8), held at the int32 limit (a growth of 0 or less adds 8).
// Throws std::length_error when n itself does not fit.
int32_t growArray(int64_t n, int32_t growth, bool exact);

// The most bytes a blend may allocate for its grid when the channels it
// blends take inputBytes in its two frames: 64 MiB whatever the frames, else
// up to eight times their bytes, and never beyond 8 GiB.
int64_t blendBudget(int64_t inputBytes);

}  // namespace CacheCapacity
