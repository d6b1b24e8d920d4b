#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/payload_source.h"
#include "platform/threads.h"
#include "utility/buffer_pool.h"
#include "utility/relay.h"

// Extracts the payload entries that an install run will ask for, in the
// order it will ask, on worker threads ahead of the run, so that inflating
// one file overlaps writing the one before. The bytes extracted and not yet
// taken stay within a bound, except that one entry is always let through.
// Buffers the run gives back are inflated into again, small ones too: fresh
// memory costs the allocator's work and a page fault per page on its first
// touch, and bytes written to the disk from a buffer still in the caches are
// copied the fastest.
class PayloadReadAhead {
public:
    // A worker takes the entries after one another up to claimBytes at once,
    // at least one: where the payload inflates an entry at its fastest right
    // after the one before, workers that took entries in turn would each
    // inflate the others' again on the way to their own. Such a run ends in
    // its second half, before the entry that the payload reaches with the
    // least lead-in, since the next worker inflates that lead-in too. Each
    // entry counts as at least leastEntryCost, in the bound and in the runs:
    // every buffer held is memory that is fresh at first, a page fault per
    // page, and a lead of thousands of small entries gains the run nothing.
    // The names are not copied: each stays readable while the read-ahead is.
    PayloadReadAhead(PayloadSource& payload, const std::vector<const char*>& names, int workerCount,
                     size_t heldBytesLimit, size_t claimBytes = 0, size_t leastEntryCost = 0);
    // Stops the workers and waits for them.
    ~PayloadReadAhead();
    PayloadReadAhead(const PayloadReadAhead&) = delete;
    PayloadReadAhead& operator=(const PayloadReadAhead&) = delete;

    // PayloadSource::Extract. A name later in the list drops the entries
    // before it that were not asked for; a name not in the rest of the list
    // is extracted on the calling thread.
    int Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest);
    // Takes back the bytes of an entry that the run is done with, to be
    // reused when nothing else holds them and the spare room allows.
    void GiveBack(RefBuffer<>&& bytes);

private:
    // What a worker made of an entry; the relay hands it to the run.
    struct Entry {
        const char* name = "";
        // The size the payload claims, and what the entry counts as.
        size_t claimedSize = 0;
        size_t cost = 0;
        int64_t leadIn = 0;
        // Its cost and that of the entries after it.
        size_t costToEnd = 0;
        int result = -1;
        std::exception_ptr failure;
        int size = 0;
        RefBuffer<> bytes;
        uint8_t digest[16] = {};
    };

    void work();
    // Extracts the entry into its record, on a worker.
    void extract(Entry& entry);
    // Where runs are claimed in order of the payload: a worker waits for the
    // room of a whole run, as a short run taken while the one before it is
    // still being inflated would start from a resume point behind it and
    // inflate much of that run again; and the run ends before the entry of
    // least lead-in in its second half.
    Relay::RunShape InOrderRuns() const;

    PayloadSource& payload_;
    std::vector<Entry> entries_;
    const size_t claimBytes_;
    const size_t heldBytesLimit_;
    // The entries by their index, the bytes each holds its cost.
    Relay relay_;
    // The run's place in the list; the run's alone.
    size_t nextToTake_ = 0;
    BufferPool buffers_;
    std::vector<plat::WorkerThread> workers_;
};
