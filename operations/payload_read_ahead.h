#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "engine/payload_source.h"
#include "platform/threads.h"
#include "utility/buffer_pool.h"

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
    // inflate the others' again on the way to their own.
    PayloadReadAhead(PayloadSource& payload, std::vector<std::string> names, int workerCount, size_t heldBytesLimit,
                     size_t claimBytes = 0);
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
    struct Entry {
        std::string name;
        size_t cost = 0;
        bool claimed = false;
        bool done = false;
        bool dropped = false;
        int result = -1;
        std::exception_ptr failure;
        int size = 0;
        RefBuffer<> bytes;
        uint8_t digest[16] = {};
    };

    void work();
    // With the lock held: claims the entries from nextToClaim_ that a
    // worker's next run holds; the end of the run.
    size_t claimRun();
    // Extracts the entry at index, taking and giving back the lock.
    void extract(std::unique_lock<std::mutex>& lock, size_t index);
    // With the lock held: gives back the room of an entry that is done with.
    void release(Entry& entry);
    // With the lock held: the room below the bound, and the room at which
    // waiting workers are woken.
    size_t freeRoom() const;
    size_t wakeRoom() const;

    PayloadSource& payload_;
    std::vector<Entry> entries_;
    const size_t heldBytesLimit_;
    const size_t claimBytes_;
    std::mutex mutex_;
    std::condition_variable roomOrStop_;
    std::condition_variable extracted_;
    size_t nextToClaim_ = 0;
    size_t nextToTake_ = 0;
    size_t heldBytes_ = 0;
    BufferPool buffers_;
    bool stopping_ = false;
    std::vector<plat::WorkerThread> workers_;
};
