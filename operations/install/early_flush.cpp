/*
 * Counts the bytes a run writes and hands their folders to a worker thread, which flushes them
 * once a batch is full or the run has written its last file. Wrote and WroteAll only change shared
 * state under the mutex and wake that thread; Failure waits until the flushing it asked for is
 * done.
 */
#include "operations/install/early_flush.h"

#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

EarlyFlush::EarlyFlush(size_t batchBytes) : batchBytes_(batchBytes) {
    // Without the thread the closing flush does it all.
    static_cast<void>(thread_.start([this] { work(); }));
}

EarlyFlush::~EarlyFlush() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that the thread cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    batchOrStop_.notify_one();
    thread_.join();
}

void EarlyFlush::Wrote(const std::string& folder, size_t bytes) {
    bool batchFull = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folders_.insert(folder);
        bytes_ += bytes;
        batchFull = bytes_ >= batchBytes_;
    }
    if (batchFull) batchOrStop_.notify_one();
}

void EarlyFlush::WroteAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wroteAll_ = true;
    }
    batchOrStop_.notify_one();
}

void EarlyFlush::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        batchOrStop_.wait(lock, [this] { return stopping_ || bytes_ >= batchBytes_ || (wroteAll_ && bytes_ > 0); });
        if (stopping_) return;
        const std::vector<std::string> folders(folders_.begin(), folders_.end());
        folders_.clear();
        bytes_ = 0;
        flushing_ = true;
        // Let go for the flush, so that Wrote need not wait for the disk. flushing_ was set
        // before, which keeps Failure waiting although bytes_ is already 0.
        lock.unlock();
        const int error = plat::current().files().flushVolumesEarly(folders);
        lock.lock();
        flushing_ = false;
        if (error != 0 && error_ == 0) {
            error_ = error;
            failedFolder_ = folders.front();
        }
        idle_.notify_all();
    }
}

int EarlyFlush::Failure(std::string& folder) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Without the thread nothing is flushed early; before the last file,
    // only a full batch is.
    if (thread_.running()) idle_.wait(lock, [this] { return !flushing_ && !(wroteAll_ && bytes_ > 0); });
    folder = failedFolder_;
    return error_;
}
