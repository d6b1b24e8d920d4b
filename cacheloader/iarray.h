#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "cacheloader/capacity.h"

// The cache loader's growable array. Import plug-ins are built separately and
// fill arrays of this type, so its layout is fixed: the table of operations
// (one slot, Compare), count, capacity, growth, 4 bytes of padding, items.
//
// Plain elements (trivial types) are left uninitialised unless a fill element
// is given; class elements are constructed in place and destroyed by the
// array. Growing moves the elements bitwise into the new storage and frees the
// old storage without destroying them, so an element that points at itself or
// a sibling must be given its pointer again after a move.
template <typename T>
class iArray {
public:
    iArray() : iArray(0, 4) {}
    iArray(int32_t initialCapacity, int32_t growthDivisor) : capacity(initialCapacity), growth(growthDivisor) {
        if (capacity > 0) items = allocate(capacity);
    }
    iArray(const iArray& other) { copyFrom(other); }
    // Not virtual: the one slot of the table is Compare.
    ~iArray() { Clear(); }
    iArray& operator=(const iArray& other) {
        Assign(other);
        return *this;
    }

    // Shrinking destroys the removed class elements and keeps the storage.
    // Growing beyond the capacity allocates n + max(n / growth, 8) elements,
    // or exactly n with exact set. New elements copy fill when given. A
    // negative n counts as 0.
    void SetCount(int32_t n, const T* fill = nullptr, bool exact = false) {
        if (n < 0) n = 0;
        if (n <= count) {
            destroy(n, count);
            count = n;
            return;
        }
        // A fill element inside the storage about to be freed is copied first.
        std::unique_ptr<T> fillCopy;
        if (fill && n > capacity && fill >= items && fill < items + count) {
            fillCopy.reset(new T(*fill));
            fill = fillCopy.get();
        }
        if (n > capacity) reallocate(CacheCapacity::growArray(n, growth, exact));
        // Plain elements without a fill are not visited: sizing costs no work per element.
        if (fill) {
            for (int32_t i = count; i < n; ++i) new (items + i) T(*fill);
        } else if (!kPlain) {
            for (int32_t i = count; i < n; ++i) new (items + i) T();
        }
        count = n;
    }

    void Append(const T& element) {
        if (count == capacity && &element >= items && &element < items + count) {
            const T copy(element);  // the element lives in storage that is about to move
            Append(copy);
            return;
        }
        SetCount(CacheCapacity::fit(int64_t{count} + 1));
        items[count - 1] = element;
    }

    // Grows by one default element and returns it.
    T* AddNew() {
        SetCount(CacheCapacity::fit(int64_t{count} + 1));
        return items + count - 1;
    }

    // No range check: callers keep index below the count.
    T* Item(int32_t index) { return items + index; }
    const T* Item(int32_t index) const { return items + index; }
    int32_t Count() const { return count; }

    void Assign(const iArray& other) {
        if (&other == this) return;
        SetCount(other.count);
        for (int32_t i = 0; i < count; ++i) items[i] = other.items[i];
    }

    // Empties the array and frees its storage; the array stays usable.
    void Clear() {
        SetCount(0);
        ::operator delete(items);
        items = nullptr;
        capacity = 0;
    }

    // Nonzero when a must come after b.
    virtual int Compare(const T*, const T*) const { return 0; }

    // Sorts items[first .. first + n - 1] by Compare (n 0: up to the end):
    // below 7 elements by exchanges, else by a stable merge sort using scratch
    // (n elements; allocated for the call when null). A range outside the
    // count is left alone.
    void Sort(int32_t first = 0, int32_t n = 0, T* scratch = nullptr) {
        static_assert(kPlain, "only plain elements are sorted");
        if (first < 0 || first > count) return;
        if (n == 0) n = count - first;
        if (n <= 0 || n > count - first) return;
        std::unique_ptr<T[]> ownScratch;
        if (!scratch && n >= kMergeThreshold) {
            ownScratch.reset(new T[static_cast<size_t>(n)]);
            scratch = ownScratch.get();
        }
        sortRange(items + first, n, scratch);
    }

    int32_t count = 0;
    int32_t capacity = 0;
    int32_t growth = 4;
    int32_t reserved = 0;
    T* items = nullptr;

private:
    static constexpr bool kPlain = std::is_trivially_default_constructible<T>::value &&
                                   std::is_trivially_destructible<T>::value && std::is_trivially_copyable<T>::value;
    static constexpr int32_t kMergeThreshold = 7;

    static T* allocate(int32_t elements) {
        return static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(elements)));
    }

    void reallocate(int32_t newCapacity) {
        T* storage = allocate(newCapacity);
        if (count > 0) std::memcpy(static_cast<void*>(storage), static_cast<const void*>(items), sizeof(T) * count);
        ::operator delete(items);
        items = storage;
        capacity = newCapacity;
    }

    void destroy(int32_t from, int32_t to) {
        if (kPlain) return;
        for (int32_t i = from; i < to; ++i) items[i].~T();
    }

    void copyFrom(const iArray& other) {
        SetCount(other.count);
        for (int32_t i = 0; i < count; ++i) items[i] = other.items[i];
    }

    void sortRange(T* range, int32_t n, T* scratch) {
        if (n < kMergeThreshold) {
            for (int32_t i = 0; i + 1 < n; ++i) {
                for (int32_t j = i + 1; j < n; ++j) {
                    if (Compare(range + i, range + j)) std::swap(range[i], range[j]);
                }
            }
            return;
        }
        const int32_t half = n / 2;
        sortRange(range, half, scratch);
        sortRange(range + half, n - half, scratch + half);
        int32_t left = 0;
        int32_t right = half;
        int32_t out = 0;
        while (left < half && right < n) {
            // Equal elements keep their order: the right one goes first only when it must.
            scratch[out++] = Compare(range + left, range + right) ? range[right++] : range[left++];
        }
        while (left < half) scratch[out++] = range[left++];
        while (right < n) scratch[out++] = range[right++];
        for (int32_t i = 0; i < n; ++i) range[i] = scratch[i];
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(iArray<char>) == 32 && sizeof(iArray<int>) == 32, "plug-ins share 32-byte arrays");
static_assert(offsetof(iArray<int>, count) == 8 && offsetof(iArray<int>, capacity) == 12 &&
                  offsetof(iArray<int>, growth) == 16 && offsetof(iArray<int>, items) == 24,
              "plug-ins read the array fields at these offsets");
#pragma GCC diagnostic pop
