#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/memory.h"

// Growable array without an operation table. Items are constructed when their
// storage is allocated and live until the array is cleared: shrinking the count
// keeps them, and a later append assigns over them.
template <typename T>
class PArray {
public:
    // Step > 0 grows to the next multiple of step above the needed count;
    // step <= 0 doubles (or takes exactly the count from empty).
    explicit PArray(int step = 0) : step_(step) {}
    PArray(const PArray&) = delete;
    PArray& operator=(const PArray&) = delete;
    PArray(PArray&& other) noexcept
        : count_(other.count_), step_(other.step_), capacity_(other.capacity_), items_(other.items_) {
        other.count_ = other.capacity_ = 0;
        other.items_ = nullptr;
    }
    PArray& operator=(PArray&& other) noexcept {
        if (this != &other) {
            clear();
            std::swap(count_, other.count_);
            std::swap(capacity_, other.capacity_);
            std::swap(items_, other.items_);
            step_ = other.step_;
        }
        return *this;
    }
    ~PArray() { clear(); }

    int step() const { return step_; }

    void resize(int n, bool exact = false) {
        if (n < 0) n = 0;
        if (n <= capacity_) {
            count_ = n;
            return;
        }
        int capacity = n;
        if (!exact) {
            if (step_ > 0) {
                capacity = n + step_ - n % step_;
            } else if (capacity_ > 0) {
                capacity = capacity_;
                while (capacity < n) capacity *= 2;
            }
        }
        T* items = allocateItems(capacity);
        for (int i = 0; i < count_; ++i) items[i] = std::move(items_[i]);
        freeItems(items_, capacity_);
        items_ = items;
        capacity_ = capacity;
        count_ = n;
    }

    void append(const T& item) {
        if (count_ == capacity_ && items_ && &item >= items_ && &item < items_ + capacity_) {
            T copy = item;  // the item lives in storage that is about to move
            append(copy);
            return;
        }
        resize(count_ + 1);
        items_[count_ - 1] = item;
    }

    // Room for n items, so that appending up to n moves none of them.
    void reserve(int n) {
        if (n <= capacity_) return;
        const int count = count_;
        resize(n, true);
        count_ = count;
    }

    // Grows by one and returns the new last slot for the caller to fill.
    T* appendSlot() {
        resize(count_ + 1);
        return &items_[count_ - 1];
    }

    T* getItem(int i) { return &items_[i]; }
    const T* getItem(int i) const { return &items_[i]; }
    T get(int i) const { return items_[i]; }
    T& operator[](int i) { return items_[i]; }
    const T& operator[](int i) const { return items_[i]; }
    T* getItems() { return items_; }
    const T* getItems() const { return items_; }

    int getCount() const { return count_; }
    int getCapacity() const { return capacity_; }
    int getStep() const { return step_; }

    // Destroys every allocated item and frees the storage.
    void clear() {
        freeItems(items_, capacity_);
        items_ = nullptr;
        count_ = capacity_ = 0;
    }

    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

private:
    // Storage for capacity items, each value-initialised. A large one asks for
    // large pages first: its first touch would otherwise fault in one small
    // page at a time, which costs more than the bytes themselves.
    static T* allocateItems(int capacity) {
        const size_t count = static_cast<size_t>(capacity);
        T* items = plat::LargePageAllocator<T>().allocate(count);
        size_t built = 0;
        try {
            for (; built < count; ++built) ::new (static_cast<void*>(items + built)) T();
        } catch (...) {
            std::destroy_n(items, built);
            plat::LargePageAllocator<T>().deallocate(items, count);
            throw;
        }
        return items;
    }

    static void freeItems(T* items, int capacity) {
        if (!items) return;
        const size_t count = static_cast<size_t>(capacity);
        std::destroy_n(items, count);
        plat::LargePageAllocator<T>().deallocate(items, count);
    }

    int count_ = 0;
    int step_ = 0;
    int capacity_ = 0;
    T* items_ = nullptr;
};
