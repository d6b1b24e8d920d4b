#include "operations/payload_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/memory.h"

namespace {

// Past the bound the run frees room one entry at a time; waking the workers
// for each would cost them a switch per file. They are woken when this share
// of the bound is free, or room for the next entry if that is more.
constexpr size_t kWakeShare = 4;
// Spare buffers kept at most, and the share of the bound their bytes may
// take besides it: room for two rounded buffers of the largest entries a run
// takes whole.
constexpr size_t kMostSpares = 8;
constexpr size_t kSpareShare = 2;
// The room an extraction may ask beyond the entry's size (a cabinet's
// inflate asks 1 KiB and the NUL).
constexpr size_t kExtractionSlack = 1025;
// Buffers from this size are made with room rounded up to a power of two,
// when a spare may be that large. As spares they then fit the next entries of
// about the size, where buffers of each entry's own size would seldom fit
// another, and every large entry would touch fresh memory, a page fault per
// page. Room never touched costs no memory.
constexpr size_t kRoundedFrom = size_t{1} << 20;

size_t RoundedRoom(size_t need) {
    size_t room = kRoundedFrom;
    while (room < need) room *= 2;
    return room;
}

}  // namespace

PayloadReadAhead::PayloadReadAhead(PayloadSource& payload, std::vector<std::string> names, int workerCount,
                                   size_t heldBytesLimit, size_t claimBytes)
    : payload_(payload), entries_(names.size()), heldBytesLimit_(heldBytesLimit), claimBytes_(claimBytes) {
    for (size_t i = 0; i < names.size(); ++i) {
        entries_[i].name = std::move(names[i]);
        const int size = payload_.EntrySize(entries_[i].name.c_str());
        entries_[i].cost = size > 0 ? static_cast<size_t>(size) : 0;
    }
    workers_.reserve(static_cast<size_t>(std::max(workerCount, 0)));
    for (int i = 0; i < workerCount && !entries_.empty(); ++i) {
        plat::WorkerThread worker;
        // Fewer workers, or none: the run then extracts for itself.
        if (!worker.start([this] { work(); })) break;
        workers_.push_back(std::move(worker));
    }
}

PayloadReadAhead::~PayloadReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    roomOrStop_.notify_all();
    for (plat::WorkerThread& worker : workers_) worker.join();
}

size_t PayloadReadAhead::freeRoom() const { return heldBytes_ >= heldBytesLimit_ ? 0 : heldBytesLimit_ - heldBytes_; }

size_t PayloadReadAhead::spareBytesLimit() const { return heldBytesLimit_ / kSpareShare; }

size_t PayloadReadAhead::wakeRoom() const {
    const size_t next = nextToClaim_ < entries_.size() ? entries_[nextToClaim_].cost : 0;
    return std::min(heldBytesLimit_, std::max(heldBytesLimit_ / kWakeShare, next));
}

void PayloadReadAhead::release(Entry& entry) {
    const size_t wake = wakeRoom();
    const bool wasShort = freeRoom() < wake;
    heldBytes_ -= entry.cost;
    keepSpare(std::move(entry.bytes));
    if (heldBytes_ == 0 || (wasShort && freeRoom() >= wake)) roomOrStop_.notify_all();
}

// The smallest make way: a large buffer saves the most page faults.
void PayloadReadAhead::keepSpare(RefBuffer<>&& bytes) {
    RefBuffer<> spare = std::move(bytes);
    const size_t limit = spareBytesLimit();
    const size_t size = static_cast<size_t>(spare.size);
    if (!spare.counter || spare.counter->count != 1 || size > limit) return;
    while (!spares_.empty() && (spares_.size() >= kMostSpares || spareBytes_ + size > limit)) {
        const auto smallest = std::min_element(
            spares_.begin(), spares_.end(), [](const RefBuffer<>& a, const RefBuffer<>& b) { return a.size < b.size; });
        if (static_cast<size_t>(smallest->size) >= size) return;
        spareBytes_ -= static_cast<size_t>(smallest->size);
        spares_.erase(smallest);
    }
    spareBytes_ += size;
    spares_.push_back(std::move(spare));
}

// A rounded spare goes only to an entry that needs more than half of it: a
// small entry would hold it while a large one looked for room.
RefBuffer<> PayloadReadAhead::takeSpare(size_t cost) {
    const size_t need = cost + kExtractionSlack;
    auto best = spares_.end();
    for (auto spare = spares_.begin(); spare != spares_.end(); ++spare) {
        const auto size = static_cast<size_t>(spare->size);
        const bool fits = size >= need && (size < kRoundedFrom || size / 2 < need);
        if (fits && (best == spares_.end() || spare->size < best->size)) best = spare;
    }
    if (best == spares_.end()) return {};
    RefBuffer<> taken = std::move(*best);
    spares_.erase(best);
    spareBytes_ -= static_cast<size_t>(taken.size);
    return taken;
}

void PayloadReadAhead::GiveBack(RefBuffer<>&& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepSpare(std::move(bytes));
}

void PayloadReadAhead::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (nextToClaim_ < nextToTake_) nextToClaim_ = nextToTake_;
        roomOrStop_.wait(lock, [&] {
            return stopping_ || nextToClaim_ >= entries_.size() || heldBytes_ == 0 ||
                   heldBytes_ + entries_[nextToClaim_].cost <= heldBytesLimit_;
        });
        if (stopping_ || nextToClaim_ >= entries_.size()) return;
        const size_t first = nextToClaim_;
        const size_t end = claimRun();
        for (size_t index = first; index < end && !stopping_; ++index) {
            Entry& entry = entries_[index];
            // Passed by the run before it was started: its room goes back.
            if (entry.dropped) {
                entry.done = true;
                release(entry);
                continue;
            }
            extract(lock, index);
        }
    }
}

size_t PayloadReadAhead::claimRun() {
    size_t claimed = 0;
    do {
        Entry& entry = entries_[nextToClaim_++];
        entry.claimed = true;
        heldBytes_ += entry.cost;
        claimed += entry.cost;
    } while (nextToClaim_ < entries_.size() && claimed + entries_[nextToClaim_].cost <= claimBytes_ &&
             heldBytes_ + entries_[nextToClaim_].cost <= heldBytesLimit_);
    return nextToClaim_;
}

void PayloadReadAhead::extract(std::unique_lock<std::mutex>& lock, size_t index) {
    Entry& entry = entries_[index];
    RefBuffer<> bytes = takeSpare(entry.cost);
    lock.unlock();
    int size = 0;
    uint8_t digest[16] = {};
    int result = -1;
    std::exception_ptr failure;
    try {
        if (!bytes.data) bytes = roomFor(entry.cost);
        result = payload_.ExtractReusing(entry.name.c_str(), &size, bytes, digest);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    entry.done = true;
    if (entry.dropped || result != 0) keepSpare(std::move(bytes));
    if (entry.dropped) {
        release(entry);
        return;
    }
    entry.result = result;
    entry.failure = failure;
    entry.size = size;
    entry.bytes = std::move(bytes);
    std::memcpy(entry.digest, digest, sizeof digest);
    extracted_.notify_all();
}

RefBuffer<> PayloadReadAhead::roomFor(size_t cost) const {
    RefBuffer<> buffer;
    const size_t need = cost + kExtractionSlack;
    const size_t room = RoundedRoom(need);
    if (need < kRoundedFrom || room > spareBytesLimit()) return buffer;
    buffer.allocate(static_cast<int>(room));
    plat::preferLargePages(buffer.data, room);
    return buffer;
}

int PayloadReadAhead::Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t index = nextToTake_;
    while (index < entries_.size() && entries_[index].name != name) ++index;
    if (index == entries_.size() || workers_.empty()) {
        lock.unlock();
        return payload_.Extract(name, size, bytes, digest);
    }
    for (; nextToTake_ < index; ++nextToTake_) {
        Entry& skipped = entries_[nextToTake_];
        skipped.dropped = true;
        if (skipped.done) release(skipped);
    }
    ++nextToTake_;
    Entry& entry = entries_[index];
    if (!entry.claimed) {
        // Not started: taken here rather than waited for.
        entry.claimed = true;
        entry.dropped = true;
        lock.unlock();
        return payload_.Extract(name, size, bytes, digest);
    }
    extracted_.wait(lock, [&] { return entry.done; });
    const int result = entry.result;
    // What the extraction threw reaches the run as if it had extracted itself.
    if (const std::exception_ptr failure = entry.failure) {
        release(entry);
        std::rethrow_exception(failure);
    }
    if (result == 0) {
        if (size) *size = entry.size;
        if (digest) std::memcpy(digest, entry.digest, sizeof entry.digest);
        bytes = std::move(entry.bytes);
    }
    release(entry);
    return result;
}
