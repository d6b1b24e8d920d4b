#include "operations/payload_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// Past the bound the run frees room one entry at a time; waking the workers
// for each would cost them a switch per file. They are woken when this share
// of the bound is free, or room for the next entry if that is more.
constexpr size_t kWakeShare = 4;
// The room an extraction may ask beyond the entry's size (a cabinet's
// inflate asks 1 KiB and the NUL).
constexpr size_t kExtractionSlack = 1025;

}  // namespace

PayloadReadAhead::PayloadReadAhead(PayloadSource& payload, std::vector<std::string> names, int workerCount,
                                   size_t heldBytesLimit, size_t claimBytes)
    : payload_(payload),
      entries_(names.size()),
      heldBytesLimit_(heldBytesLimit),
      claimBytes_(claimBytes),
      // The buffers of as many entries as the bound holds come back to be
      // used again.
      buffers_(heldBytesLimit) {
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

size_t PayloadReadAhead::wakeRoom() const {
    const size_t next = nextToClaim_ < entries_.size() ? entries_[nextToClaim_].cost : 0;
    return std::min(heldBytesLimit_, std::max(heldBytesLimit_ / kWakeShare, next));
}

void PayloadReadAhead::release(Entry& entry) {
    const size_t wake = wakeRoom();
    const bool wasShort = freeRoom() < wake;
    heldBytes_ -= entry.cost;
    buffers_.keep(std::move(entry.bytes));
    if (heldBytes_ == 0 || (wasShort && freeRoom() >= wake)) roomOrStop_.notify_all();
}

void PayloadReadAhead::GiveBack(RefBuffer<>&& bytes) { buffers_.keep(std::move(bytes)); }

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
    lock.unlock();
    RefBuffer<> bytes;
    int size = 0;
    uint8_t digest[16] = {};
    int result = -1;
    std::exception_ptr failure;
    try {
        bytes = buffers_.take(entry.cost + kExtractionSlack);
        result = payload_.ExtractReusing(entry.name.c_str(), &size, bytes, digest);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    entry.done = true;
    if (entry.dropped || result != 0) buffers_.keep(std::move(bytes));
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
