/*
 * Shares one block of memory among several handles by counting them. RefBuffer holds the pointer,
 * the size and a heap-made RefCounter; copying raises the count, moving hands the hold over, and
 * release lowers it and frees the block at zero. The count is not atomic, so handles to one block
 * need outside locking when threads copy or drop them.
 */
#pragma once

// Counted byte buffer: copies share the bytes; the last holder frees them
// through the counter that allocated them. Counts are plain ints.

namespace KUtils {

template <typename T>
class RefCounter final {
public:
    RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

    // A negative n is treated as 0.
    virtual T* allocate(int n) { return new T[static_cast<unsigned>(n > 0 ? n : 0)]; }
    virtual void free(T* block) { delete[] block; }
    virtual void destroy() { delete this; }

    // Starts at 1 for the buffer that creates the counter, so allocate does not raise it.
    int count = 1;

private:
    // Private, so a counter can live only on the heap and ends through destroy.
    ~RefCounter() = default;
};

}  // namespace KUtils

template <typename T = unsigned char>
class RefBuffer {
public:
    RefBuffer() = default;
    RefBuffer(const RefBuffer& other) { share(other); }
    RefBuffer(RefBuffer&& other) noexcept : data(other.data), counter(other.counter), size(other.size) {
        other.data = nullptr;
        other.counter = nullptr;
        other.size = 0;
    }
    RefBuffer& operator=(const RefBuffer& other) {
        if (this != &other) share(other);
        return *this;
    }
    RefBuffer& operator=(RefBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data = other.data;
            counter = other.counter;
            size = other.size;
            other.data = nullptr;
            other.counter = nullptr;
            other.size = 0;
        }
        return *this;
    }
    ~RefBuffer() { release(); }

    // Gives an empty buffer size fresh, uninitialised bytes.
    T* allocate(int bytes) {
        // Gives up only this handle's hold; others sharing the old bytes keep them.
        release();
        size = bytes;
        counter = new KUtils::RefCounter<T>();
        data = counter->allocate(bytes);
        return data;
    }

    void share(const RefBuffer& other) {
        // Sharing with itself would otherwise let release free the bytes before they are taken.
        if (counter == other.counter && data == other.data) return;
        release();
        data = other.data;
        counter = other.counter;
        size = other.size;
        if (counter) ++counter->count;
    }

    void release() {
        if (counter && --counter->count < 1) {
            counter->free(data);
            counter->destroy();
        }
        data = nullptr;
        counter = nullptr;
        size = 0;
    }

    T* data = nullptr;
    KUtils::RefCounter<T>* counter = nullptr;
    int size = 0;
};
