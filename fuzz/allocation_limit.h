#pragma once

// Replaces the program's operator new so that no single allocation may take
// more than 64 MiB. A few bytes of a cache file can rightly describe a huge
// grid or particle count (a constant stream fills any size), so memory is
// made to run out early: the code under test must then end with a status,
// not crash. Included by exactly one source file of a program.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kAllocationLimit = size_t{64} << 20;

void* allocate(size_t size) noexcept { return size > kAllocationLimit ? nullptr : std::malloc(size ? size : 1); }

void* allocateOrThrow(size_t size) {
    void* block = allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
