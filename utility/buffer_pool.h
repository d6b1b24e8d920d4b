#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "utility/ref_buffer.h"

// Buffers that are filled, handed on and given back many times a run, such
// as the payload entries an install writes, kept for reuse once nothing else
// holds them: a buffer used again is warm in the processor's caches and its
// pages are mapped, where a fresh one costs the allocator's work and a page
// fault per page on its first touch. Rooms come in classes (4 KiB steps up to
// 64 KiB, powers of two above), so that a kept buffer fits the next requests
// of about its size, and a request is given only a buffer of its own class,
// never a much larger one that a large request would then miss. The kept
// bytes stay within a limit. Threads may take and keep side by side.
class BufferPool {
public:
    explicit BufferPool(size_t keptBytesLimit);
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A buffer with room for at least size bytes, undefined: the one of its
    // class kept last, else a new one with its class's room (its own size
    // when that room could never be kept).
    RefBuffer<> take(size_t size);
    // Keeps the buffer for a later take when nothing else holds it, its room
    // is a class's and the limit allows; else lets it go. Past the limit,
    // kept buffers of smaller classes make way: a large buffer saves the
    // most page faults.
    void keep(RefBuffer<>&& bytes);
    // A new buffer with the room of size's class; one large enough to have
    // large pages asks for them.
    static RefBuffer<> allocate(size_t size);
    // The room of size's class.
    static size_t roomFor(size_t size);

    size_t keptBytes() const;

private:
    const size_t limit_;
    mutable std::mutex lock_;
    // By class; each class's last kept buffer at its back, the warmest.
    std::vector<std::deque<RefBuffer<>>> kept_;
    size_t keptBytes_ = 0;
};
