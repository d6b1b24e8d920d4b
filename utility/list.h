/*
 * Keeps its values in one heap block that append replaces by a larger one when it is full, so
 * pointers from getItems and getItem hold only until the next growth.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

// Growable list of plain values (ints, pointers) with an operation table; new
// storage is zero-filled.
template <typename T>
class PList {
    static_assert(std::is_trivially_copyable_v<T>, "PList holds plain values");

public:
    // A step of 0 or less doubles the capacity instead.
    explicit PList(int step = 5) : step_(step) {}
    // The destructor frees items_, so two lists sharing it would free it twice.
    PList(const PList&) = delete;
    PList& operator=(const PList&) = delete;
    virtual ~PList() {
        std::free(items_);
        items_ = nullptr;
        count_ = capacity_ = 0;
    }

    virtual T* getItems() { return items_; }
    virtual int getCount() { return count_; }

    void append(T value) {
        if (count_ >= capacity_) grow();
        items_[count_++] = value;
    }

    T* getItem(int i) { return &items_[i]; }
    int getCapacity() const { return capacity_; }

private:
    void grow() {
        // Filled by append, a step of 5 gives capacities 5, 10, 15; a step of 0 gives 1, 2, 4, 8.
        int capacity = step_ > 0 ? count_ + step_ : (count_ > 0 ? count_ * 2 : 1);
        auto* items = static_cast<T*>(std::calloc(static_cast<size_t>(capacity), sizeof(T)));
        // Thrown before any member changes, so the list stays as it was.
        if (!items) throw std::bad_alloc();
        if (count_ > 0) std::memcpy(static_cast<void*>(items), items_, sizeof(T) * static_cast<size_t>(count_));
        std::free(items_);
        items_ = items;
        capacity_ = capacity;
    }

    T* items_ = nullptr;
    int capacity_ = 0;
    int count_ = 0;
    int step_;
};
