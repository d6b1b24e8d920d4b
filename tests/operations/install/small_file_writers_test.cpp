/*
 * Drives SmallFileWriters through three loads of equally sized files and checks the order and
 * timing of settling and how many bytes stay held. The test thread fills a slot from next() and
 * passes it on with hand(). The write callback sleeps and marks the file's index as written, and
 * the settle callback logs the index and takes its bytes off the held total. A final settle(true)
 * comes before the log is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "operations/install/small_file_writers.h"
#include "tests/support/suite_labels.h"

namespace small_file_writers_test {
namespace {

KAVO_SUITE_LABEL(SmallFileWriters, threads);

struct Case {
    const char* name;
    int fileBytes;
    int files;
    // Slept once per file in the write callback, so a batch takes this times its length.
    std::chrono::microseconds writeTime;
    // The bytes are in the file's expanded text rather than its buffer.
    bool expanded;
};

// Writers slower than the run's thread: it hands files until a bound stops
// it, and must then settle before it hands more. A slot it is given holds
// nothing of the file settled from it.
TEST(SmallFileWriters, FilesAreSettledInTheOrderHandedOnceWrittenAndHoldAtMostTheBound) {
    const Case cases[] = {
        {"small files, bound by their number", 1024, 1500, std::chrono::microseconds(20), false},
        {"large files, bound by their bytes", 256 << 10, 200, std::chrono::microseconds(200), false},
        {"large expanded files, bound by their bytes", 192 << 10, 400, std::chrono::microseconds(200), true},
    };
    constexpr size_t kWriters = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the write callback sets the flags while the settle callback reads them.
        std::vector<std::atomic<bool>> written(static_cast<size_t>(c.files));
        std::vector<int> settled;
        size_t heldBytes = 0;
        size_t mostHeldBytes = 0;
        bool settledUnwritten = false;
        bool slotKeptBytes = false;
        // Declared after everything its callbacks capture by reference, so it is destroyed before
        // them.
        SmallFileWriters writers(
            kWriters,
            [&](const std::vector<HandedFile*>& files) {
                for (HandedFile* file : files) {
                    std::this_thread::sleep_for(c.writeTime);
                    written[static_cast<size_t>(file->index)] = true;
                    file->recorded = true;
                }
            },
            [&](HandedFile& file) {
                settledUnwritten = settledUnwritten || !written[static_cast<size_t>(file.index)];
                settled.push_back(file.index);
                // One constant is enough, as every file of a case has the same size.
                heldBytes -= static_cast<size_t>(c.fileBytes);
                return true;
            });
        ASSERT_TRUE(writers.open());
        for (int index = 0; index < c.files; ++index) {
            HandedFile& file = writers.next();
            // Sampled after next() and before this file is added, so the peak covers only files
            // handed earlier.
            mostHeldBytes = std::max(mostHeldBytes, heldBytes);
            // An empty string may have nonzero capacity from its inline buffer, so comparing with
            // a fresh one detects storage kept after a mere clear().
            slotKeptBytes =
                slotKeptBytes || file.bytes.data != nullptr || file.expanded.capacity() > std::string().capacity();
            file.index = index;
            file.path = "C:\\Product\\file" + std::to_string(index);
            if (c.expanded) {
                file.expanded.assign(static_cast<size_t>(c.fileBytes), 'x');
                // Taken after assign(), which can move the text.
                file.contents.data = file.expanded.data();
            } else {
                file.contents.data = reinterpret_cast<const char*>(file.bytes.allocate(c.fileBytes));
            }
            file.contents.length = static_cast<size_t>(c.fileBytes);
            writers.hand();
            heldBytes += static_cast<size_t>(c.fileBytes);
        }
        writers.settle(true);

        // Comparing whole vectors catches a missing, repeated or swapped index: 0, 2, 1 fails
        // against 0, 1, 2.
        std::vector<int> inOrder(static_cast<size_t>(c.files));
        for (int index = 0; index < c.files; ++index) inOrder[static_cast<size_t>(index)] = index;
        EXPECT_EQ(settled, inOrder);
        EXPECT_FALSE(settledUnwritten);
        EXPECT_FALSE(writers.failed());
        // Before a file is handed, less than the bound is held.
        EXPECT_LT(mostHeldBytes, SmallFileWriters::kMostHandedBytes);
        EXPECT_FALSE(slotKeptBytes);
    }
}

}  // namespace
}  // namespace small_file_writers_test
