#pragma once

#include <malloc.h>

#include <cstdint>

namespace testsupport {

// The bytes the C library's heaps hold for the program's blocks now, their
// chunk overheads included: what the blocks cost the machine. -1 where the
// heaps in use are not the C library's (under a sanitizer).
inline int64_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    if (info.arena == 0) return -1;
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// What the blocks made and kept while it lives cost, per item.
class HeapGrowth {
public:
    HeapGrowth() : start_(heapBytesInUse()) {}
    bool measurable() const { return start_ >= 0; }
    int64_t perItem(int64_t count) const { return (heapBytesInUse() - start_) / count; }

private:
    int64_t start_;
};

}  // namespace testsupport
