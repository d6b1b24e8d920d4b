/*
 * Checks that MakeTempFileName creates a new empty file for each name it gives out, the names
 * being kai, a hexadecimal counter and .TMP. The tests take names with makeName(), work out the
 * ones to come with nextName(), and reach the files behind them through linuxPath(). One test puts
 * obstacles at the coming names, and the last lets a forked child and four threads ask for names
 * at once and compares everything they got.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_map.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_wini.h"

namespace wini_temp_file_test {
namespace {

using WiniTempFile = TempPlatformRoot;

// MakeTempFileName gives platform paths, which have to be mapped before lstat, a stream or
// create_symlink can use them.
std::string linuxPath(const std::string& path) {
    std::string mapped;
    EXPECT_EQ(plat::mapPath(path.c_str(), mapped), 0) << path;
    return mapped;
}

std::string makeName(Wini& wini) {
    char name[1024];
    EXPECT_EQ(wini.MakeTempFileName(name, sizeof name), 0);
    return name;
}

// The counter that follows the name's, in the same form.
std::string nextName(const std::string& path) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(path, match, std::regex("kai([0-9A-F]+)\\.TMP$")));
    char next[32];
    // The digits are read as hexadecimal and written in upper case without leading zeros, so
    // kai9.TMP is followed by kaiA.TMP and kaiFF.TMP by kai100.TMP. The folder in front of the
    // match is kept.
    std::snprintf(next, sizeof next, "kai%lX.TMP", std::stoul(match[1], nullptr, 16) + 1);
    return path.substr(0, match.position(0)) + next;
}

KAVO_SUITE_LABEL(WiniTempFile, threads);

TEST_F(WiniTempFile, EachNameIsANewFileOnlyThisUserMayUse) {
    TestWini first;
    TestWini second;
    const std::string one = makeName(first);
    const std::string two = makeName(second);
    EXPECT_NE(one, two);
    // Two separate objects draw on the same counter, so the second one's name directly follows the
    // first one's.
    EXPECT_EQ(nextName(one), two);
    for (const std::string& name : {one, two}) {
        EXPECT_TRUE(std::regex_search(name, std::regex("kai[0-9A-F]+\\.TMP$"))) << name;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link would fail the regular-file check
        // below instead of being followed.
        ASSERT_EQ(::lstat(linuxPath(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask keeps the set-ID and sticky bits along with the permissions, so nothing beyond
        // read and write for the owner may be set.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
}

TEST_F(WiniTempFile, ANameThatExistsOrIsALinkIsPassedOver) {
    TestWini wini;
    const std::string last = makeName(wini);
    const std::string target = work() + "/target";
    std::ofstream(target) << "keep";
    // If the last name was kai1F.TMP, the link takes kai20.TMP and the plain file below takes
    // kai21.TMP, so the next call has to arrive at kai22.TMP.
    std::filesystem::create_symlink(target, linuxPath(nextName(last)));
    std::ofstream(linuxPath(nextName(nextName(last)))) << "taken";

    const std::string made = makeName(wini);
    EXPECT_EQ(made, nextName(nextName(nextName(last))));
    // The target's text and the link both have to survive, which shows that the taken name was
    // neither written through nor replaced.
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(linuxPath(nextName(last))));
}

TEST_F(WiniTempFile, NoNameWhenTheBufferIsTooSmall) {
    TestWini wini;
    // Eight bytes cannot hold even the shortest file name: kai, one digit, .TMP and the
    // terminating zero need nine.
    char name[8] = "x";
    EXPECT_EQ(wini.MakeTempFileName(name, sizeof name), -1);
    EXPECT_EQ(wini.MakeTempFileName(nullptr, 0), -1);
}

TEST_F(WiniTempFile, InstallersRunningAtOnceNeverShareAName) {
    // A child process starts from the same counter as its parent, so only
    // the exclusive creation keeps their names apart.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The fork comes before the threads below are started, because a child forked from a process
    // with several threads may call only async-signal-safe functions.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TestWini wini;
        char name[1024];
        for (int i = 0; i < 20; ++i) {
            // An expectation that fails in the child would not reach the parent's results, so the
            // child reports through its exit code. It leaves by _exit so that it neither returns
            // into the test runner nor flushes buffers copied from the parent.
            if (wini.MakeTempFileName(name, sizeof name) != 0) ::_exit(1);
            const std::string line = std::string(name) + "\n";
            if (::write(channel[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(channel[1]);

    // Each thread fills a vector of its own and needs no lock. The outer vector has its full size
    // from the start, so the captured references stay valid.
    std::vector<std::vector<std::string>> byThread(4);
    std::vector<std::thread> threads;
    for (auto& names : byThread)
        threads.emplace_back([&names] {
            TestWini wini;
            for (int i = 0; i < 20; ++i) names.push_back(makeName(wini));
        });
    for (auto& thread : threads) thread.join();

    std::string fromChild;
    char chunk[4096];
    // read() returns 0 only once all write ends are closed, which is why the parent closed its own
    // before. Draining the pipe before waiting also means the child cannot hang on a full one.
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;) fromChild.append(chunk, got);
    ::close(channel[0]);
    EXPECT_EQ(waitForProgram(child), 0);

    std::vector<std::string> all;
    for (const auto& names : byThread) all.insert(all.end(), names.begin(), names.end());
    for (size_t start = 0, end; (end = fromChild.find('\n', start)) != std::string::npos; start = end + 1)
        all.push_back(fromChild.substr(start, end - start));
    // Four threads and the child with 20 names each make 100. The set drops duplicates, so equal
    // sizes prove that no name was given out twice.
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

}  // namespace
}  // namespace wini_temp_file_test
