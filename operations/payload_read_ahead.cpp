#include "operations/payload_read_ahead.h"

#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

PayloadReadAhead::PayloadReadAhead(PayloadSource& payload, std::vector<std::string> names, int workerCount,
                                   size_t heldBytesLimit)
    : payload_(payload), entries_(names.size()), heldBytesLimit_(heldBytesLimit) {
    for (size_t i = 0; i < names.size(); ++i) {
        entries_[i].name = std::move(names[i]);
        const int size = payload_.EntrySize(entries_[i].name.c_str());
        entries_[i].cost = size > 0 ? static_cast<size_t>(size) : 0;
    }
    for (int i = 0; i < workerCount && !entries_.empty(); ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer workers, or none: the run then extracts for itself.
            break;
        }
    }
}

PayloadReadAhead::~PayloadReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    roomOrStop_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void PayloadReadAhead::release(Entry& entry) {
    heldBytes_ -= entry.cost;
    entry.bytes = RefBuffer<>();
    roomOrStop_.notify_all();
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
        Entry& entry = entries_[nextToClaim_++];
        entry.claimed = true;
        heldBytes_ += entry.cost;
        lock.unlock();
        RefBuffer<> bytes;
        int size = 0;
        uint8_t digest[16] = {};
        int result = -1;
        std::exception_ptr failure;
        try {
            result = payload_.Extract(entry.name.c_str(), &size, bytes, digest);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        entry.done = true;
        if (entry.dropped) {
            release(entry);
            continue;
        }
        entry.result = result;
        entry.failure = failure;
        entry.size = size;
        entry.bytes = std::move(bytes);
        std::memcpy(entry.digest, digest, sizeof digest);
        extracted_.notify_all();
    }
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
