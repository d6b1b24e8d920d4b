#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace plat {

namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

}  // namespace

void preferLargePages(void* data, size_t size) {
    // Only whole large pages inside the buffer; its edges stay as they are.
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (start + size) & ~(kLargePage - 1);
    if (data == nullptr || end <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* allocateLargePageStorage(size_t size) {
    if (size < kLargePage) return ::operator new(size);
    void* storage = ::operator new (size, std::align_val_t{kLargePage});
    preferLargePages(storage, size);
    return storage;
}

void freeLargePageStorage(void* storage, size_t size) noexcept {
    if (size < kLargePage)
        ::operator delete(storage);
    else
        ::operator delete (storage, std::align_val_t{kLargePage});
}

void returnFreedBlocksFrom(size_t size) {
#ifdef __GLIBC__
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(size));
#else
    (void)size;
#endif
}

void allocateFromOneHeap() {
#ifdef __GLIBC__
    (void)::mallopt(M_ARENA_MAX, 1);
#endif
}

void backHeapWithLargePages(size_t size) {
#ifdef __GLIBC__
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(size + kLargePage));
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(size + kLargePage));
    // Taken from the top of the heap and freed again, the block stays there,
    // its hint with it, for the blocks that come after.
    void* block = std::malloc(size);
    preferLargePages(block, size);
    std::free(block);
#else
    (void)size;
#endif
}

void keepFreedMemoryUpTo(size_t size) {
#ifdef __GLIBC__
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(size));
#else
    (void)size;
#endif
}

}  // namespace plat
