#pragma once

#include <cstdint>
#include <string>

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

// The most memory the process can hold: the lower of the machine's physical
// memory, its RLIMIT_AS and the cgroup limits from its own cgroup up to the
// root. A limit that cannot be read counts as none.
int64_t memoryLimit();

// The lowest cgroup memory limit of a process whose /proc/<pid>/cgroup reads
// membership, with the cgroup file systems mounted below root (v2 at root or
// root/unified, reading memory.max; v1 at root/memory, reading
// memory.limit_in_bytes); -1 when none can be read.
int64_t cgroupMemoryLimit(const std::string& membership, const std::string& root);

// The limit that claims are checked against: memoryLimit unless a probe
// replaced it, taken again at most once a second (it reads a few files).
int64_t claimLimit();

// Whether a buffer that a file claims to need may be sized: a claim beyond
// the limit would only end the process (untouched pages are promised, not
// held, until they are filled). Negative claims never fit.
bool fitsMemory(int64_t bytes);

// Where claimLimit comes from (memoryLimit unless replaced), taken anew on
// the next claim; tests set a small one. Returns the one it replaces.
using MemoryLimitProbe = int64_t (*)();
MemoryLimitProbe setMemoryLimitProbe(MemoryLimitProbe probe);

}  // namespace CacheCapacity
