#pragma once

#include <cstdint>
#include <new>

#include "utility/exception_msg.h"

namespace KUtils {

// One block of a Sequence: item storage for `capacity` items, allocated once.
// Items are default-initialised, so plain items start uninitialised and items
// with a constructor are constructed (and destroyed with the block).
template <typename T>
struct _SequenceBlock {
    explicit _SequenceBlock(int blockCapacity) : capacity(blockCapacity) {
        items = new (std::nothrow) T[static_cast<size_t>(blockCapacity)];
        if (!items) throw ExceptionMsg("[_SequenceBlock] Could not allocate memory");
    }
    _SequenceBlock(const _SequenceBlock&) = delete;
    _SequenceBlock& operator=(const _SequenceBlock&) = delete;
    ~_SequenceBlock() { delete[] items; }

    _SequenceBlock* next = nullptr;
    _SequenceBlock* previous = nullptr;
    int32_t count = 0;
    int32_t capacity;
    T* items;
};

// Append-only list whose items never move: owners keep plain pointers to items
// until the next clear(). Not safe for concurrent use; the owner serialises.
template <typename T>
class Sequence {
public:
    explicit Sequence(int blockCapacity) { init(blockCapacity); }
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;
    ~Sequence() { clear(); }

    void init(int capacity) {
        clear();
        blockCapacity = capacity > 0 ? capacity : 1;
    }

    // A fresh slot at the end.
    T* add() {
        Block* block = current;
        Block* last = nullptr;
        for (; block; block = block->next) {
            if (block->count < block->capacity) break;
            last = block;
        }
        if (!block) {
            block = new Block(blockCapacity);
            block->previous = last;
            if (last) {
                last->next = block;
            } else {
                first = block;
            }
            bytesAllocated += static_cast<int64_t>(blockCapacity) * static_cast<int64_t>(sizeof(T)) + kBlockHeaderBytes;
        }
        current = block;
        ++count;
        return &block->items[block->count++];
    }

    void rewind() {
        iterBlock = first;
        iterIndex = 0;
    }

    // The next slot in insertion order, null at the end.
    T* next() {
        while (iterBlock && iterIndex >= iterBlock->count) {
            iterBlock = iterBlock->next;
            iterIndex = 0;
        }
        if (!iterBlock) return nullptr;
        return &iterBlock->items[iterIndex++];
    }

    void clear() {
        while (first) {
            Block* following = first->next;
            delete first;
            first = following;
        }
        current = iterBlock = nullptr;
        iterIndex = 0;
        count = 0;
        bytesAllocated = 0;
    }

    int getCount() const { return count; }
    int64_t getBytesAllocated() const { return bytesAllocated; }

private:
    using Block = _SequenceBlock<T>;
    static constexpr int64_t kBlockHeaderBytes = 32;

    Block* first = nullptr;
    Block* current = nullptr;
    Block* iterBlock = nullptr;
    int32_t iterIndex = 0;
    int32_t count = 0;
    int32_t blockCapacity = 1;
    int64_t bytesAllocated = 0;
};

// The holder takes ownership of block and frees the block it held before.
template <typename T>
void ReplaceOwnedPointer(T*& holder, T* block) {
    if (holder == block) return;
    delete[] holder;
    holder = block;
}

}  // namespace KUtils
