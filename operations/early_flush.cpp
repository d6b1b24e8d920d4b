/*
 * Flushes the volumes of written folders from a background thread while writing goes on, leaving
 * less to the closing flush. Wrote and WroteAll update the state shared under mutex_ and wake
 * work(); the destructor stops the thread without flushing what is still pending.
 */
#include "operations/early_flush.h"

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
        // After WroteAll a remainder smaller than a batch is flushed too.
        batchOrStop_.wait(lock, [this] { return stopping_ || bytes_ >= batchBytes_ || (wroteAll_ && bytes_ > 0); });
        if (stopping_) return;
        const std::vector<std::string> folders(folders_.begin(), folders_.end());
        folders_.clear();
        bytes_ = 0;
        // Unlocked during the flush, so that Wrote does not wait for the disk; what it adds
        // meanwhile counts towards the next batch.
        lock.unlock();
        // A failure only leaves more to the closing flush, which reports it.
        static_cast<void>(plat::current().files().flushVolumesEarly(folders));
        lock.lock();
    }
}
