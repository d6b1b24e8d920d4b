#include "operations/install/small_file_writers.h"

#include <algorithm>
#include <utility>

#include "utility/text.h"

namespace {

// The files each writer may have handed at once: enough that the run's
// thread, woken when half of them are written, settles and hands the next
// before its writer runs out; the bytes they hold are bound apart.
constexpr size_t kFilesPerWriter = 128;
// A writer takes this many files at once, their records written in one
// call, and sleeps until so many wait, unless the run's thread waits: woken
// for each, it would cost the system two switches a file. The batches are
// the same in every run with one writer, so that under a fault plan the
// n-th call is the same call.
constexpr uint64_t kFilesPerBatch = 4;
constexpr uint64_t kEveryFile = UINT64_MAX - 1;
constexpr uint64_t kNoFile = UINT64_MAX;

// A hash of the path that folds ASCII letters as the comparison of paths
// does (FNV-1a): most paths differ only at their end, where a comparison
// from the start meets the difference last.
uint64_t PathHash(const std::string& path) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The memory a handed file holds until it is settled.
size_t HeldBytes(const HandedFile& file) {
    return static_cast<size_t>(std::max(file.bytes.size, 0)) + file.expanded.capacity();
}

}  // namespace

SmallFileWriters::SmallFileWriters(size_t writers, Write write, Settle settle)
    : most_(writers),
      write_(std::move(write)),
      settle_(std::move(settle)),
      slots_(writers * kFilesPerWriter),
      awaited_(kNoFile) {}

SmallFileWriters::~SmallFileWriters() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    handedOrStop_.notify_all();
    threads_.clear();
}

bool SmallFileWriters::open() {
    if (!started_) {
        started_ = true;
        threads_.reserve(most_);
        while (threads_.size() < most_) {
            plat::WorkerThread thread;
            // Fewer writers only write more slowly; without any, the run's
            // thread writes every file.
            if (!thread.start([this] { work(); })) break;
            threads_.push_back(std::move(thread));
        }
    }
    return !failed_ && !threads_.empty();
}

HandedFile& SmallFileWriters::next() {
    if (full()) {
        // Woken for the oldest file alone, the run's thread would sleep and
        // wake again for every file, which costs more than writing a small
        // one: it waits for half the files handed, then settles those done.
        {
            std::unique_lock<std::mutex> lock(mutex_);
            await(lock, settled_ + (handed_ - settled_ + 1) / 2 - 1);
        }
        settle(false);
        while (full()) settleOldest();
    }
    return slot(handed_);
}

bool SmallFileWriters::full() const { return handed_ - settled_ == slots_.size() || handedBytes_ >= kMostHandedBytes; }

void SmallFileWriters::hand() {
    Slot& handed = slots_[static_cast<size_t>(handed_ % slots_.size())];
    handed.pathHash = PathHash(handed.file.path);
    handedBytes_ += HeldBytes(handed.file);
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handed.written = false;
        ++handed_;
        ++unwritten_;
        wake = handed_ - taken_ == kFilesPerBatch;
    }
    if (wake) handedOrStop_.notify_one();
}

bool SmallFileWriters::holds(const std::string& path) const {
    if (settled_ == handed_) return false;
    const uint64_t hash = PathHash(path);
    for (uint64_t item = settled_; item < handed_; ++item) {
        const Slot& handed = slots_[static_cast<size_t>(item % slots_.size())];
        if (handed.pathHash == hash && KUtils::compareTextNoCase(handed.file.path.c_str(), path.c_str()) == 0)
            return true;
    }
    return false;
}

void SmallFileWriters::settle(bool wait) {
    while (settled_ < handed_ && (wait || written(settled_))) settleOldest();
}

bool SmallFileWriters::written(uint64_t item) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[static_cast<size_t>(item % slots_.size())].written;
}

void SmallFileWriters::settleOldest() {
    HandedFile& oldest = slot(settled_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        await(lock, settled_);
    }
    // The run's thread meets it as any file there, writing records of its
    // own: no writer may write one meanwhile.
    if (oldest.outcome == WriteOutcome::present) waitForAll();
    ++settled_;
    handedBytes_ -= HeldBytes(oldest);
    if (!settle_(oldest)) failed_ = true;
    // What the file held goes with it, not when the slot is used again: a
    // cleared string would keep its room, and a string moved into the slot
    // later may take over that room instead of freeing it.
    oldest.bytes = RefBuffer<>();
    std::string().swap(oldest.expanded);
}

void SmallFileWriters::waitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    await(lock, kEveryFile);
}

void SmallFileWriters::await(std::unique_lock<std::mutex>& lock, uint64_t item) {
    const auto done = [&] {
        return item == kEveryFile ? unwritten_ == 0 : slots_[static_cast<size_t>(item % slots_.size())].written;
    };
    if (done()) return;
    // Fewer files than wake a writer may wait.
    if (taken_ < handed_) handedOrStop_.notify_all();
    awaited_ = item;
    written_.wait(lock, done);
    awaited_ = kNoFile;
}

bool SmallFileWriters::batchWaits() const {
    return handed_ - taken_ >= kFilesPerBatch || (taken_ < handed_ && awaited_ != kNoFile);
}

void SmallFileWriters::work() {
    std::vector<HandedFile*> batch;
    batch.reserve(kFilesPerBatch);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        handedOrStop_.wait(lock, [this] { return stopping_ || batchWaits(); });
        if (stopping_) return;
        const uint64_t first = taken_;
        taken_ = std::min(handed_, first + kFilesPerBatch);
        const uint64_t end = taken_;
        lock.unlock();
        batch.clear();
        for (uint64_t item = first; item < end; ++item) batch.push_back(&slot(item));
        write_(batch);
        lock.lock();
        for (uint64_t item = first; item < end; ++item)
            slots_[static_cast<size_t>(item % slots_.size())].written = true;
        unwritten_ -= end - first;
        // The run's thread is woken only for what it waits for.
        if ((awaited_ >= first && awaited_ < end) || (awaited_ == kEveryFile && unwritten_ == 0)) written_.notify_one();
    }
}
