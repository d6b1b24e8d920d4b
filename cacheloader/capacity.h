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

}  // namespace CacheCapacity
