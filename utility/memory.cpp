/*
 * Wraps malloc and free, with size checks made before the arithmetic that could wrap, and serves
 * aligned blocks that keep their malloc address in the slot just before them.
 */
#include "utility/memory.h"

#include <cstdint>
#include <cstdlib>

namespace KUtils {

namespace {
constexpr size_t kReserve = 4;
constexpr uintptr_t kAlignment = 128;
constexpr size_t kAlignedSlack = 2 * kAlignment;
constexpr uintptr_t kBaseSlot = sizeof(void*);
}  // namespace

void* memAlloc(size_t n) {
    if (n > SIZE_MAX - kReserve) return nullptr;
    return std::malloc(n + kReserve);
}

void* memAllocArray(size_t count, size_t size) {
    if (size != 0 && count > (SIZE_MAX - kReserve) / size) return nullptr;
    return std::malloc(count * size + kReserve);
}

void memFree(void* block) { std::free(block); }

uintptr_t alignedBlockStart(uintptr_t base) {
    const uintptr_t misalignment = base % kAlignment;
    // A base of 1000 is 104 past a multiple of 128, so 1024 leaves 24 bytes for the slot; from
    // 1020 it would leave 4, so 1152 is taken. The start is at most 135 bytes on, within the 256
    // added.
    const uintptr_t start = base - misalignment + kAlignment;
    return misalignment <= kAlignment - kBaseSlot ? start : start + kAlignment;
}

void* alignedAlloc(size_t n) {
    if (n > SIZE_MAX - kAlignedSlack) return nullptr;
    void* base = std::malloc(n + kAlignedSlack);
    if (base == nullptr) return nullptr;
    auto* block = reinterpret_cast<void**>(alignedBlockStart(reinterpret_cast<uintptr_t>(base)));
    block[-1] = base;
    return block;
}

void alignedFree(void* block) {
    if (block == nullptr) return;
    std::free(static_cast<void**>(block)[-1]);
}

int checkHeap() { return kHeapEmpty; }

}  // namespace KUtils
