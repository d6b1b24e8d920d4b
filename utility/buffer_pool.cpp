/*
 * Recycles buffers through lists kept per size class behind one mutex. A requested size is turned
 * into a class index and that class's room; take pops a buffer from the matching list or makes a
 * new one, and keep pushes a returned buffer after evicting smaller ones when the limit asks for
 * it. Each listed buffer has exactly its class's room, which is why keptBytes_ can be counted from
 * class indexes alone.
 */
#include "utility/buffer_pool.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <utility>

#include "platform/memory.h"

namespace {

constexpr size_t kStep = size_t{4} << 10;
constexpr size_t kSteppedUpTo = size_t{64} << 10;
constexpr size_t kSteppedClasses = kSteppedUpTo / kStep;
// A room that fits RefBuffer's int size.
constexpr size_t kLargestRoom = size_t{1} << 30;
// Rooms from this size are backed by large pages where the system has them.
constexpr size_t kLargePagesFrom = size_t{2} << 20;

// Sizes 0 to 4096 give class 0, 4097 gives (4097 + 4095) / 4096 - 1 = 1, and 65536 gives 15.
// Beyond that rooms double from 131072: 65537 gives class 16, 131073 gives 17.
size_t classOf(size_t size) {
    if (size <= kSteppedUpTo) return (std::max<size_t>(size, 1) + kStep - 1) / kStep - 1;
    size_t room = kSteppedUpTo * 2;
    size_t index = kSteppedClasses;
    while (room < size) {
        room *= 2;
        ++index;
    }
    return index;
}

// The inverse of classOf: index 15 gives 65536, index 16 gives 65536 << 1 = 131072.
size_t roomOfClass(size_t index) {
    if (index < kSteppedClasses) return (index + 1) * kStep;
    return kSteppedUpTo << (index - kSteppedClasses + 1);
}

RefBuffer<> allocateRoom(size_t room) {
    RefBuffer<> buffer;
    buffer.allocate(static_cast<int>(room));
    if (room >= kLargePagesFrom) plat::preferLargePages(buffer.data, room);
    return buffer;
}

}  // namespace

BufferPool::BufferPool(size_t keptBytesLimit) : limit_(keptBytesLimit) {}

size_t BufferPool::roomFor(size_t size) { return size > kLargestRoom ? size : roomOfClass(classOf(size)); }

RefBuffer<> BufferPool::allocate(size_t size) { return allocateRoom(roomFor(size)); }

RefBuffer<> BufferPool::take(size_t size) {
    const size_t room = roomFor(size);
    if (room > limit_ || room > kLargestRoom) return allocateRoom(size);
    const size_t index = classOf(size);
    {
        // The lock ends with this block, so a miss allocates without holding up other threads.
        std::lock_guard<std::mutex> hold(lock_);
        if (index < kept_.size() && !kept_[index].empty()) {
            RefBuffer<> buffer = std::move(kept_[index].back());
            kept_[index].pop_back();
            keptBytes_ -= room;
            return buffer;
        }
    }
    return allocateRoom(room);
}

void BufferPool::keep(RefBuffer<>&& bytes) {
    RefBuffer<> buffer = std::move(bytes);
    // A count above 1 means another holder could still read or write the bytes that the next taker
    // fills.
    if (!buffer.counter || buffer.counter->count != 1 || buffer.size <= 0) return;
    const auto room = static_cast<size_t>(buffer.size);
    const size_t index = classOf(room);
    // A size of 5000 falls in class 1, whose takers may need 8192 bytes, so only an exact room is
    // accepted.
    if (room > limit_ || room > kLargestRoom || roomOfClass(index) != room) return;
    std::lock_guard<std::mutex> hold(lock_);
    // The coldest of each smaller class go first.
    for (size_t smaller = 0; keptBytes_ + room > limit_ && smaller < std::min(index, kept_.size()); ++smaller) {
        std::deque<RefBuffer<>>& evicted = kept_[smaller];
        while (!evicted.empty() && keptBytes_ + room > limit_) {
            keptBytes_ -= roomOfClass(smaller);
            evicted.pop_front();
        }
    }
    // Buffers of the same or a larger class are not evicted; when they fill the limit, the new one
    // is let go.
    if (keptBytes_ + room > limit_) return;
    if (kept_.size() <= index) kept_.resize(index + 1);
    kept_[index].push_back(std::move(buffer));
    keptBytes_ += room;
}

size_t BufferPool::keptBytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return keptBytes_;
}
