#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/records.h"
#include "operations/install/file_writes.h"
#include "platform/threads.h"
#include "utility/ref_buffer.h"

// A small file handed to the writers: what the run's thread gives, and what
// its writer leaves.
struct HandedFile {
    const FileEntry* entry = nullptr;
    // Its place among the run's file entries.
    int index = 0;
    std::string folder;
    std::string path;
    // The bytes: in bytes, or in expanded when the entry's variables were
    // expanded; contents points into one of them.
    RefBuffer<> bytes;
    std::string expanded;
    FileContents contents;
    // Left by the writer: what the write left at path, and whether the
    // record of its creation could be written (the system's reason in
    // outcome when not). A record of a file not created is taken out again.
    WriteOutcome outcome;
    bool recorded = false;
    // The record of a file not created that could not be taken out again.
    bool recordStays = false;
};

// Small files recorded, created and filled on a few writer threads while the
// run goes on, each settled on the run's thread in the order it was handed.
// A file found there after all is settled only once no writer is busy, for
// the run's thread meets it as any file there, with records of its own.
class SmallFileWriters {
public:
    // The bytes that files handed and not yet settled may hold before the
    // run's thread hands another: it settles files first.
    static constexpr size_t kMostHandedBytes = size_t{8} << 20;

    // Records, creates and fills the files, handed one after another, on a
    // writer's thread.
    using Write = std::function<void(const std::vector<HandedFile*>&)>;
    // The end of a handed file's install, on the run's thread: whether it
    // was installed.
    using Settle = std::function<bool(HandedFile&)>;

    // At most writers threads, started at the first file handed; none for 0.
    SmallFileWriters(size_t writers, Write write, Settle settle);
    // Waits for the writers; settles nothing.
    ~SmallFileWriters();
    SmallFileWriters(const SmallFileWriters&) = delete;
    SmallFileWriters& operator=(const SmallFileWriters&) = delete;

    // Whether a file can be handed: there are writers, started at the first
    // call, and no file failed.
    bool open();
    // The next file to hand, to fill in and pass to hand: a slot that the
    // oldest file settled made free.
    HandedFile& next();
    // Hands the file next gave to a writer.
    void hand();
    // Whether a file at path is handed and not yet settled.
    bool holds(const std::string& path) const;
    // Settles the files written, oldest first; all of them, waiting, when
    // wait.
    void settle(bool wait);
    // Whether any file settled so far was not installed.
    bool failed() const { return failed_; }

private:
    void work();
    // Whether a writer takes files now, with mutex_ held: a batch's worth
    // wait, or fewer while the run's thread waits.
    bool batchWaits() const;
    // Whether no further file may be handed before one is settled.
    bool full() const;
    bool written(uint64_t item) const;
    void settleOldest();
    void waitForAll();
    // Waits, with mutex_ held by lock, until item is written or, for
    // kEveryFile, every file handed.
    void await(std::unique_lock<std::mutex>& lock, uint64_t item);
    HandedFile& slot(uint64_t item) { return slots_[static_cast<size_t>(item % slots_.size())].file; }

    struct Slot {
        HandedFile file;
        // The path's hash, its letters' case aside.
        uint64_t pathHash = 0;
        // Guarded by mutex_.
        bool written = false;
    };

    const size_t most_;
    Write write_;
    Settle settle_;
    bool failed_ = false;
    bool started_ = false;
    std::vector<Slot> slots_;
    mutable std::mutex mutex_;
    std::condition_variable handedOrStop_;
    std::condition_variable written_;
    // Files from settled_ to handed_ are the writers'; from taken_ on, no
    // writer has one yet.
    uint64_t settled_ = 0;
    uint64_t taken_ = 0;
    uint64_t handed_ = 0;
    // The bytes held by the files from settled_ to handed_; the run's
    // thread's alone.
    size_t handedBytes_ = 0;
    // The files handed and not yet written.
    uint64_t unwritten_ = 0;
    // What the run's thread waits for: the file numbered so, or every file
    // when it is kEveryFile; kNoFile when it waits for none.
    uint64_t awaited_;
    bool stopping_ = false;
    // Last: they end before anything they use goes.
    std::vector<plat::WorkerThread> threads_;
};
