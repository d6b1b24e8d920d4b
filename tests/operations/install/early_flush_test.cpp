#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "operations/install/early_flush.h"
#include "platform/platform.h"
#include "tests/support/passing_files.h"
#include "tests/support/suite_labels.h"

namespace early_flush_test {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

// Records the early flushes asked for instead of making them; while held, a
// flush does not return.
class RecordingFiles : public PassingFiles {
public:
    int flushVolumesEarly(const std::vector<std::string>& paths) override {
        std::unique_lock<std::mutex> lock(mutex_);
        flushes_.push_back(paths);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        return failing_ ? 5 : 0;
    }

    // The flushes asked for once there are count, or all after waiting in vain.
    std::vector<std::vector<std::string>> awaitFlushes(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] { return flushes_.size() >= count; });
        return flushes_;
    }

    std::vector<std::vector<std::string>> flushes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return flushes_;
    }

    void hold(bool held) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }

    void fail() {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_ = true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> flushes_;
    bool held_ = false;
    bool failing_ = false;
};

class RecordingPlatform : public plat::Platform {
public:
    plat::Files& files() override { return recording; }
    RecordingFiles recording;
};

using Folders = std::vector<std::vector<std::string>>;

KAVO_SUITE_LABEL(EarlyFlush, threads);

// A flush covers each folder written to since the last once, and a batch
// that is not full when the run ends is left to the closing flush.
TEST(EarlyFlush, AFullBatchIsFlushedOnceForEachFolderItWroteTo) {
    RecordingPlatform platform;
    plat::ScopedPlatform scope(platform);
    {
        EarlyFlush flush(100);
        flush.Wrote("C:\\a", 40);
        flush.Wrote("C:\\b", 40);
        flush.Wrote("C:\\a", 20);
        EXPECT_EQ(platform.recording.awaitFlushes(1), (Folders{{"C:\\a", "C:\\b"}}));
        flush.Wrote("C:\\c", 99);
    }
    EXPECT_EQ(platform.recording.flushes(), (Folders{{"C:\\a", "C:\\b"}}));
}

// What is written while a flush is under way makes the next batch; a flush
// that fails changes nothing for the next.
TEST(EarlyFlush, WritesDuringAFlushMakeTheNextBatch) {
    RecordingPlatform platform;
    plat::ScopedPlatform scope(platform);
    platform.recording.hold(true);
    platform.recording.fail();
    EarlyFlush flush(10);
    flush.Wrote("C:\\a", 10);
    ASSERT_EQ(platform.recording.awaitFlushes(1).size(), 1u);
    flush.Wrote("C:\\b", 5);
    flush.Wrote("C:\\c", 5);
    platform.recording.hold(false);
    EXPECT_EQ(platform.recording.awaitFlushes(2), (Folders{{"C:\\a"}, {"C:\\b", "C:\\c"}}));
}

// Once the run wrote its last file, what is left is flushed at once, however
// little, as a head start for the closing flush; nothing left, no flush.
TEST(EarlyFlush, WhatIsLeftAfterTheLastFileIsFlushedAtOnce) {
    RecordingPlatform platform;
    plat::ScopedPlatform scope(platform);
    {
        EarlyFlush flush(100);
        flush.Wrote("C:\\a", 100);
        ASSERT_EQ(platform.recording.awaitFlushes(1).size(), 1u);
        flush.Wrote("C:\\b", 1);
        flush.WroteAll();
        EXPECT_EQ(platform.recording.awaitFlushes(2), (Folders{{"C:\\a"}, {"C:\\b"}}));
        flush.WroteAll();
    }
    EXPECT_EQ(platform.recording.flushes(), (Folders{{"C:\\a"}, {"C:\\b"}}));
}

}  // namespace
}  // namespace early_flush_test
