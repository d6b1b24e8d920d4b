#pragma once

#include <cstddef>
#include <cstdint>

namespace KUtils {

// malloc with a reserve of 4 bytes behind the block; not zeroed. Null when
// malloc fails or the size does not fit a size_t.
void* memAlloc(size_t n);
void* memAllocArray(size_t count, size_t size);
void memFree(void* block);

// A block of n bytes at an address divisible by 128, for records that must not
// share a cache line. Null when malloc fails or n is too large to be served.
// Release it with alignedFree (null does nothing).
void* alignedAlloc(size_t n);
void alignedFree(void* block);

// Where alignedAlloc places its block within a malloc result at address base:
// the next multiple of 128 that leaves the 8 bytes before it for base.
uintptr_t alignedBlockStart(uintptr_t base);

// Results of checkHeap, with the values of the Microsoft run-time's heap walk:
// the walk went through the whole heap, or there was no heap to walk.
constexpr int kHeapEnd = -5;
constexpr int kHeapEmpty = -1;

// Checks the heap for blocks changed after they were freed. glibc has no walk
// over its blocks, free or in use (mcheck_check_all sees only live blocks, and
// only in a process started with its debug library), so no block can be
// visited: the result is always kHeapEmpty, never the kHeapEnd of a completed
// walk, and nothing is printed. glibc checks the blocks that malloc and free
// touch and ends the process when they are damaged; the AddressSanitizer build
// reports a write to a freed block where it happens.
int checkHeap();

}  // namespace KUtils
