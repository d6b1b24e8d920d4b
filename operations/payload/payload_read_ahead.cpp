#include "operations/payload/payload_read_ahead.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace {

// The room an extraction may ask beyond the entry's size (a cabinet's
// inflate asks 1 KiB and the NUL).
constexpr size_t kExtractionSlack = 1025;

}  // namespace

PayloadReadAhead::PayloadReadAhead(PayloadSource& payload, const std::vector<const char*>& names, int workerCount,
                                   size_t heldBytesLimit, size_t claimBytes, size_t leastEntryCost)
    : payload_(payload),
      entries_(names.size()),
      claimBytes_(claimBytes),
      heldBytesLimit_(heldBytesLimit),
      relay_(heldBytesLimit),
      // The buffers of as many entries as the bound holds come back to be
      // used again.
      buffers_(heldBytesLimit) {
    for (size_t i = 0; i < names.size(); ++i) {
        entries_[i].name = names[i];
        const int size = payload_.EntrySize(names[i]);
        entries_[i].claimedSize = size > 0 ? static_cast<size_t>(size) : 0;
        entries_[i].cost = std::max(entries_[i].claimedSize, leastEntryCost);
        if (claimBytes_ > 0) entries_[i].leadIn = payload_.LeadIn(names[i]);
    }
    for (size_t i = entries_.size(); i-- > 0;)
        entries_[i].costToEnd = entries_[i].cost + (i + 1 < entries_.size() ? entries_[i + 1].costToEnd : 0);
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

Relay::RunShape PayloadReadAhead::InOrderRuns() const {
    if (claimBytes_ == 0) return {};
    const auto roomFor = [this](uint64_t first) {
        const Entry& next = entries_[static_cast<size_t>(first)];
        return std::max(next.cost, std::min({heldBytesLimit_, claimBytes_, next.costToEnd}));
    };
    const auto endOf = [this](uint64_t first, uint64_t end) {
        size_t claimed = 0;
        for (uint64_t item = first; item < end; ++item) claimed += entries_[static_cast<size_t>(item)].cost;
        // Of equal lead-ins, the longest run.
        uint64_t cut = end;
        size_t after = 0;
        for (uint64_t item = end - 1; item > first; --item) {
            after += entries_[static_cast<size_t>(item)].cost;
            if (2 * after > claimed) break;
            if (entries_[static_cast<size_t>(item)].leadIn < entries_[static_cast<size_t>(cut)].leadIn) cut = item;
        }
        return cut;
    };
    return {roomFor, endOf};
}

void PayloadReadAhead::work() {
    const Relay::CostOf costOf = [this](uint64_t item) { return entries_[static_cast<size_t>(item)].cost; };
    const Relay::RunShape shape = InOrderRuns();
    uint64_t first = 0;
    uint64_t end = 0;
    bool claimed = relay_.claim(costOf, claimBytes_, first, end, shape);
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
            if (item + 1 == end) claimedNext = relay_.tryClaim(costOf, claimBytes_, nextFirst, nextEnd, shape);
            if (!relay_.made(item)) buffers_.keep(std::move(entry.bytes));
        }
        claimed = claimedNext || relay_.claim(costOf, claimBytes_, nextFirst, nextEnd, shape);
        first = nextFirst;
        end = nextEnd;
    }
}

void PayloadReadAhead::extract(Entry& entry) {
    try {
        // The size the payload claims only sizes a buffer to reuse: without
        // it, the extraction takes what the entry needs.
        try {
            entry.bytes = buffers_.take(entry.claimedSize + kExtractionSlack);
        } catch (const std::bad_alloc&) {
            entry.bytes = RefBuffer<>();
        }
        entry.result = payload_.ExtractReusing(entry.name, &entry.size, entry.bytes, entry.digest);
    } catch (...) {
        entry.failure = std::current_exception();
    }
    if (entry.result != 0) buffers_.keep(std::move(entry.bytes));
}

int PayloadReadAhead::Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    size_t index = nextToTake_;
    while (index < entries_.size() && std::strcmp(entries_[index].name, name) != 0) ++index;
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
