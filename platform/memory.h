#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace plat {

// Asks the system to back a large buffer that is about to be filled with
// large pages where it can: the first touch of each page costs a page fault,
// and a buffer of a few hundred MB otherwise takes tens of thousands of them.
// Only a hint: the bytes and their lifetime are unchanged, and a system
// without large pages ignores it.
void preferLargePages(void* data, size_t size);

// Storage of size bytes that asks for large pages. One of a large page or
// more starts at a large page's bound, so that all of it can have them: a
// hint on a block that the C library places anywhere leaves its edges, most
// of a block of a few large pages, to small ones. Throws std::bad_alloc.
void* allocateLargePageStorage(size_t size);
// Frees what allocateLargePageStorage gave for the same size.
void freeLargePageStorage(void* storage, size_t size) noexcept;

// The storage of a container that may grow large, such as a payload's list
// of entries, asking for large pages: each growth moves it to fresh memory.
template <typename T>
struct LargePageAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}  // NOLINT(google-explicit-constructor): rebinding

    T* allocate(size_t count) {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateLargePageStorage(sizeof(T) * count));
    }
    void deallocate(T* items, size_t count) { freeLargePageStorage(items, sizeof(T) * count); }

    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const LargePageAllocator<U>&) const {
        return false;
    }
};

// Blocks of size bytes and more come from the system and go back to it when
// freed. The C library would otherwise raise its own bound to the largest
// block freed and keep up to twice that in its heaps, so that a program's
// memory grows with the largest buffers it ever held.
void returnFreedBlocksFrom(size_t size);

// Up to size bytes freed at the top of the C library's heaps stay there for
// the next blocks, where they would otherwise go back to the system at once
// and come back as fresh pages, a page fault each, when a thread that frees
// and allocates all the time needs them again.
void keepFreedMemoryUpTo(size_t size);

// Has every thread started from now on allocate from the program's main heap.
// A thread's own heap grows by the pages that one allocation needs, with a
// system call each; the main heap grows in steps of a few hundred KB. Where
// threads allocate seldom (buffers kept for reuse), sharing the heap's lock
// costs little, and thousands of fresh buffers cost a few calls.
void allocateFromOneHeap();

// Backs the next size bytes of the main heap with large pages where the
// system has them, for the many small blocks that follow: a page fault per
// small page costs more than filling the page. Leaves blocks below size + a
// large page to the heap, and that much freed at its top with it, until
// returnFreedBlocksFrom and keepFreedMemoryUpTo say otherwise; a bound of
// kept memory below size gives that stretch back at the next free. Only a hint,
// as preferLargePages.
void backHeapWithLargePages(size_t size);

}  // namespace plat
