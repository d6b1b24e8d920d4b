#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include "platform/threads.h"

// Forces what a run writes to the disk while the run goes on writing, a
// batch at a time, on a thread of its own. A file system writes dirty bytes
// back when it chooses, often long after: without a head start the flush
// that the run's result rests on would wait for all of them at its end. Only
// a head start: that closing flush still forces whatever this did not.
class EarlyFlush {
public:
    // A flush starts once batchBytes were written since the last one began:
    // each also commits the file system's journal, which is worth it only
    // for a batch.
    explicit EarlyFlush(size_t batchBytes);
    // Waits for a flush under way; starts none.
    ~EarlyFlush();
    EarlyFlush(const EarlyFlush&) = delete;
    EarlyFlush& operator=(const EarlyFlush&) = delete;

    // The run wrote bytes to a file in folder.
    void Wrote(const std::string& folder, size_t bytes);
    // The run wrote its last file: what is left is flushed now, however
    // little, while the run does the rest of its work.
    void WroteAll();
    // Waits for the flushes under way or asked for: the Win32 error of the
    // first that failed, with a folder of its batch, or 0. A file system
    // tells of a write-back error once, and the closing flush need not hear
    // of it again.
    int Failure(std::string& folder);

private:
    void work();

    const size_t batchBytes_;
    std::mutex mutex_;
    std::condition_variable batchOrStop_;
    // The folders written to since the last flush began, and the bytes.
    std::set<std::string> folders_;
    size_t bytes_ = 0;
    bool flushing_ = false;
    std::condition_variable idle_;
    int error_ = 0;
    std::string failedFolder_;
    bool wroteAll_ = false;
    bool stopping_ = false;
    plat::WorkerThread thread_;
};
