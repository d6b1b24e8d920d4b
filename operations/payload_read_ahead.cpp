#include "operations/payload_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// The room an extraction may ask beyond the entry's size (a cabinet's
// inflate asks 1 KiB and the NUL).
constexpr size_t kExtractionSlack = 1025;

}  // namespace

PayloadReadAhead::PayloadReadAhead(PayloadSource& payload, std::vector<std::string> names, int workerCount,
                                   size_t heldBytesLimit, size_t claimBytes)
    : payload_(payload),
      entries_(names.size()),
      claimBytes_(claimBytes),
      relay_(heldBytesLimit),
      // The buffers of as many entries as the bound holds come back to be
      // used again.
      buffers_(heldBytesLimit) {
    for (size_t i = 0; i < names.size(); ++i) {
        entries_[i].name = std::move(names[i]);
        const int size = payload_.EntrySize(entries_[i].name.c_str());
        entries_[i].cost = size > 0 ? static_cast<size_t>(size) : 0;
    }
    relay_.finish(entries_.size());
    workers_.reserve(static_cast<size_t>(std::max(workerCount, 0)));
    for (int i = 0; i < workerCount && !entries_.empty(); ++i) {
        plat::WorkerThread worker;
        // Fewer workers, or none: the run then extracts for itself.
        if (!worker.start([this] { work(); })) break;
        workers_.push_back(std::move(worker));
    }
}

PayloadReadAhead::~PayloadReadAhead() {
    relay_.stop();
    for (plat::WorkerThread& worker : workers_) worker.join();
}

void PayloadReadAhead::GiveBack(RefBuffer<>&& bytes) { buffers_.keep(std::move(bytes)); }

void PayloadReadAhead::work() {
    const Relay::CostOf costOf = [this](uint64_t item) { return entries_[static_cast<size_t>(item)].cost; };
    uint64_t first = 0;
    uint64_t end = 0;
    bool claimed = relay_.claim(costOf, claimBytes_, first, end);
    while (claimed) {
        uint64_t nextFirst = 0;
        uint64_t nextEnd = 0;
        bool claimedNext = false;
        for (uint64_t item = first; item < end; ++item) {
            Entry& entry = entries_[static_cast<size_t>(item)];
            // Passed by the run before it was started: only its room goes back.
            if (!relay_.stopped() && !relay_.passed(item)) extract(entry);
            // The next run is claimed, room allowing, before this one's last
            // entry is handed over: the run, finding the entry after it not
            // yet claimed, would extract that one itself.
            if (item + 1 == end) claimedNext = relay_.tryClaim(costOf, claimBytes_, nextFirst, nextEnd);
            if (!relay_.made(item)) buffers_.keep(std::move(entry.bytes));
        }
        claimed = claimedNext || relay_.claim(costOf, claimBytes_, nextFirst, nextEnd);
        first = nextFirst;
        end = nextEnd;
    }
}

void PayloadReadAhead::extract(Entry& entry) {
    try {
        entry.bytes = buffers_.take(entry.cost + kExtractionSlack);
        entry.result = payload_.ExtractReusing(entry.name.c_str(), &entry.size, entry.bytes, entry.digest);
    } catch (...) {
        entry.failure = std::current_exception();
    }
    if (entry.result != 0) buffers_.keep(std::move(entry.bytes));
}

int PayloadReadAhead::Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    size_t index = nextToTake_;
    while (index < entries_.size() && entries_[index].name != name) ++index;
    if (index == entries_.size() || workers_.empty()) return payload_.Extract(name, size, bytes, digest);
    uint64_t item = 0;
    for (; nextToTake_ < index; ++nextToTake_) relay_.pass(item);
    ++nextToTake_;
    // Not started: taken here rather than waited for.
    if (relay_.takeOrPass(item) != Relay::Next::taken) return payload_.Extract(name, size, bytes, digest);
    Entry& entry = entries_[index];
    const int result = entry.result;
    // What the extraction threw reaches the run as if it had extracted itself.
    if (const std::exception_ptr failure = entry.failure) {
        relay_.done(0, item);
        std::rethrow_exception(failure);
    }
    if (result == 0) {
        if (size) *size = entry.size;
        if (digest) std::memcpy(digest, entry.digest, sizeof entry.digest);
        bytes = std::move(entry.bytes);
    }
    relay_.done(0, item);
    return result;
}
