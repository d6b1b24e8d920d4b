/*
 * Tests three things: reading NUMA nodes from a folder tree laid out like sysfs, running work on a
 * WorkerThread, and counting processors under an affinity mask. The node tests share a fixture
 * that makes a temporary root, fills it through addNode and hands it to readNumaNodes. The other
 * tests act on the running system: one makes thread creation fail, and one changes the affinity
 * mask in a forked child so that the test process keeps its own.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_labels.h"

namespace threads_test {
namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kavo-sysfs-XXXXXX").string();
        // mkdtemp writes the final name over the six X's in place, so it needs a writable buffer,
        // and root_ can take the path only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    void addNode(const std::string& name, const std::string& cpulist) {
        const fs::path folder = fs::path(root_) / "devices/system/node" / name;
        fs::create_directories(folder);
        std::ofstream(folder / "cpulist") << cpulist << "\n";
    }

    std::string root_;
};

TEST_F(FakeSysfs, NodesInNumberOrderWithTheirProcessors) {
    addNode("node1", "8-15");
    addNode("node0", "0-7");
    addNode("node10", "64-66,70");  // the second slice of 64 processors
    // A folder beside the nodes that is not one itself; the size of 3 below shows it was passed
    // over.
    fs::create_directories(fs::path(root_) / "devices/system/node/power");

    std::vector<plat::NumaNode> nodes;
    ASSERT_TRUE(plat::readNumaNodes(root_.c_str(), nodes));
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].group, 0);
    EXPECT_EQ(nodes[0].mask, 0x00FFu);
    EXPECT_EQ(nodes[1].mask, 0xFF00u);
    EXPECT_EQ(nodes[2].group, 1);
    // Processors 64-66 and 70 are bits 0, 1, 2 and 6 of group 1: 1 + 2 + 4 + 64 = 0x47.
    EXPECT_EQ(nodes[2].mask, 0x47u);
}

TEST_F(FakeSysfs, NodeOverSeveralSlicesGivesOneRecordPerSlice) {
    addNode("node0", "0-79,130");
    addNode("node1", "80-95");

    std::vector<plat::NumaNode> nodes;
    ASSERT_TRUE(plat::readNumaNodes(root_.c_str(), nodes));
    ASSERT_EQ(nodes.size(), 4u);
    // Node 0 fills group 0, puts 64-79 in bits 0-15 of group 1, and 130 = 2 * 64 + 2 in bit 2 of
    // group 2. Node 1 has 80-95, bits 16-31 of group 1, so that group appears twice: records of
    // different nodes are not merged.
    const plat::NumaNode expected[] = {{0, ~uint64_t{0}}, {1, 0xFFFF}, {2, 0x4}, {1, 0xFFFF0000}};
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].group, expected[i].group) << "record " << i;
        EXPECT_EQ(nodes[i].mask, expected[i].mask) << "record " << i;
    }
}

TEST_F(FakeSysfs, NoNodesMeansNoLayout) {
    std::vector<plat::NumaNode> nodes;
    EXPECT_FALSE(plat::readNumaNodes(root_.c_str(), nodes));
    addNode("node0", "");
    EXPECT_TRUE(plat::readNumaNodes(root_.c_str(), nodes));  // a node without processors still counts
    EXPECT_EQ(nodes[0].mask, 0u);
}

KAVO_SUITE_LABEL(WorkerThread, threads);

TEST(WorkerThread, RunsItsWorkElsewhereAndJoinsOnItsWay) {
    std::atomic<bool> ran{false};
    pthread_t self = pthread_self();
    // Starts equal to self, so the last check also fails when the work never ran.
    pthread_t worker = self;
    {
        plat::WorkerThread thread;
        ASSERT_TRUE(thread.start([&] {
            worker = pthread_self();
            ran = true;
        }));
        EXPECT_TRUE(thread.running());
        // The move must hand over the running thread. The end of the block then destroys its new
        // owner, which has to join before ran and worker are read below.
        plat::WorkerThread moved = std::move(thread);
        EXPECT_FALSE(thread.running());
    }
    EXPECT_TRUE(ran);
    EXPECT_FALSE(pthread_equal(worker, self));
}

TEST(WorkerThread, AThreadTheSystemRefusesRunsNothing) {
    const plat::ScopedFault refused(plat::Facility::threads, 1, EAGAIN, "pthread_create");
    bool ran = false;
    plat::WorkerThread thread;
    EXPECT_FALSE(thread.start([&] { ran = true; }));
    EXPECT_TRUE(refused.fired());
    EXPECT_FALSE(thread.running());
    // Joining a thread that never started must simply return.
    thread.join();
    EXPECT_FALSE(ran);
}

// A process held to one processor, as `taskset -c 0` holds it, is told one;
// the processors online stay as many.
TEST(AllowedProcessors, FollowTheAffinityMask) {
    const int online = plat::linuxThreads().processorCount();
    EXPECT_GE(plat::linuxThreads().allowedProcessorCount(), 1);
    EXPECT_LE(plat::linuxThreads().allowedProcessorCount(), online);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child answers through its exit code, because a gtest failure recorded here would stay in
    // its copy of memory. _exit also keeps it from running the parent's exit handlers or flushing
    // copied buffers.
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(static_cast<int>(sched_getcpu() < 0 ? 0 : sched_getcpu()), &one);
        const bool held = sched_setaffinity(0, sizeof one, &one) == 0;
        _exit(held && plat::linuxThreads().allowedProcessorCount() == 1 &&
                      plat::linuxThreads().processorCount() == online
                  ? 0
                  : 1);
    }
    EXPECT_EQ(waitForProgram(child), 0);
}

}  // namespace
}  // namespace threads_test
