#pragma once

// Replaces the program's operator new so that memory runs out early. A few
// bytes of a cache file can rightly describe a huge grid or particle count (a
// constant stream fills any size), and every channel of every group may
// describe one; the code under test must then end with a status, not crash,
// and one input must not take seconds. So no single allocation may take more
// than 64 MiB, and while an input is tried (an InputMemoryBudget is alive)
// its large allocations together may take no more than 8 MiB. Included by
// exactly one source file of a program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kAllocationLimit = size_t{64} << 20;
constexpr size_t kInputBudget = size_t{8} << 20;
// Arrays of particles or cells; the many small blocks of strings and job
// workers stay out of the budget, so that running out of it is not tried on
// every small allocation.
constexpr size_t kBudgetedSize = size_t{16} << 10;

std::atomic<bool> budgetArmed{false};
std::atomic<size_t> budgetSpent{0};
std::atomic<bool> budgetExhausted{false};

bool withinBudget(size_t size) {
    if (size < kBudgetedSize || !budgetArmed.load(std::memory_order_relaxed)) return true;
    if (budgetSpent.fetch_add(size, std::memory_order_relaxed) + size <= kInputBudget) return true;
    budgetExhausted.store(true, std::memory_order_relaxed);
    return false;
}

void* allocate(size_t size) noexcept {
    if (size > kAllocationLimit || !withinBudget(size)) return nullptr;
    return std::malloc(size ? size : 1);
}

void* allocateOrThrow(size_t size) {
    void* block = allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}

// The budget of one input, from construction to destruction.
class InputMemoryBudget {
public:
    InputMemoryBudget() {
        budgetSpent.store(0);
        budgetExhausted.store(false);
        budgetArmed.store(true);
    }
    ~InputMemoryBudget() { budgetArmed.store(false); }
    InputMemoryBudget(const InputMemoryBudget&) = delete;
    InputMemoryBudget& operator=(const InputMemoryBudget&) = delete;

    // Whether an allocation was refused for the budget: what the code under
    // test did after that ran short of memory.
    bool Exhausted() const { return budgetExhausted.load(); }
};

}  // namespace

void* operator new(size_t size) { return allocateOrThrow(size); }
void* operator new[](size_t size) { return allocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
