/*
 * Checks the loader through the interface a host uses, from opening and giving back frames in this
 * process to loading the built library in a separate host program. The OpenFrameTable tests work
 * on the process-wide openFrames table, so each must delete as often as it opened, or the next
 * SetUp stops on a table that is not empty. The unload test builds a table of its own and watches
 * what its destruction logs. The library tests look at the shared object from outside, first
 * through its symbol tables and then by comparing a host's printed output line by line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/frame_table.h"
#include "cacheloader/mrvloader.h"
#include "tests/cacheloader/frame_files.h"
#include "tests/cacheloader/plugin_test_support.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_labels.h"

namespace exports_test {
namespace {

using SolvaneFrame::openFrames;

const std::string kLibrary = MRVLOADER_PATH;

// Copies the pointers in table order, so slot positions can be compared. It takes no lock and
// keeps no frame alive: call it only while no other thread opens or deletes, and don't follow a
// copied pointer after the frame's last Delete.
std::vector<SolvaneFrameData*> tableNow() { return {openFrames.items, openFrames.items + openFrames.count}; }

// Each test starts with the plug-ins unloaded and must give back every frame it opens.
class OpenFrameTable : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so a leftover frame cannot distort
        // the counts and slots the body expects.
        ASSERT_EQ(openFrames.Count(), 0);
    }
    void TearDown() override {
        // Looks at the table before the base class tears down, while it is still as the test left
        // it.
        EXPECT_EQ(openFrames.Count(), 0) << "a test left frames open";
        PluginTest::TearDown();
    }

    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // cannot stand in a function that returns a string.
    std::string smokeFrame(const std::string& name, int32_t frameNumber = 7) {
        const std::string path = work() + "/" + name;
        EXPECT_TRUE(writeSmokeFrame(path, frameNumber));
        return path;
    }
};

KAVO_SUITE_LABEL(OpenFrameTable, threads);

TEST_F(OpenFrameTable, SamePathSharesOneCountedFrame) {
    const std::string path = smokeFrame("smoke.mrv");
    IMrv* first = IMrv::New(path.c_str());
    ASSERT_NE(first, nullptr);
    IMrv* second = IMrv::New(path.c_str());
    EXPECT_EQ(second, first);
    ASSERT_EQ(tableNow().size(), 1u);
    SolvaneFrameData* frame = tableNow()[0];
    // One table entry with a count of 2: the second New found the frame by its path and only added
    // a reference.
    EXPECT_EQ(frame->refCount, 2);
    EXPECT_TRUE(frame->path.Equals(path.c_str()));
    EXPECT_TRUE(frame->mapping.Equals(""));

    IMrv::Delete(second);
    // The first Delete takes the count from 2 to 1, so the frame is still alive and may be read on
    // the next line. After the second Delete the pointer must not be followed.
    EXPECT_EQ(tableNow(), std::vector<SolvaneFrameData*>{frame});
    EXPECT_EQ(frame->refCount, 1);
    IMrv::Delete(first);
    EXPECT_TRUE(tableNow().empty());
}

TEST_F(OpenFrameTable, DeletingMovesTheLastFrameIntoTheGap) {
    IMrv* a = IMrv::New(smokeFrame("a.mrv", 1).c_str());
    IMrv* b = IMrv::New(smokeFrame("b.mrv", 2).c_str());
    IMrv* c = IMrv::New(smokeFrame("c.mrv", 3).c_str());
    ASSERT_TRUE(a && b && c);
    // The table goes from a, b, c to c, b: the last entry fills slot 0 and b keeps slot 1. Order
    // of opening is therefore not kept once something has been deleted.
    IMrv::Delete(a);
    const std::vector<IMrv*> expected{c, b};
    const std::vector<SolvaneFrameData*> table = tableNow();
    // Building IMrv pointers from the frame pointers converts each to its base class, so the
    // comparison does not depend on where the base lies inside the frame.
    EXPECT_EQ(std::vector<IMrv*>(table.begin(), table.end()), expected);

    // Neither a pointer given back already nor null touches the table.
    IMrv::Delete(a);
    IMrv::Delete(nullptr);
    const std::vector<SolvaneFrameData*> after = tableNow();
    EXPECT_EQ(std::vector<IMrv*>(after.begin(), after.end()), expected);
    // Both counts still being 1 shows that the extra Deletes did not take a reference from a frame
    // that others hold.
    EXPECT_EQ(after[0]->refCount, 1);
    EXPECT_EQ(after[1]->refCount, 1);
    IMrv::Delete(b);
    IMrv::Delete(c);
}

TEST_F(OpenFrameTable, FramesThatCannotBeLoadedAreNotListed) {
    // One good frame stays open throughout, so a failed open that added, removed or replaced an
    // entry would show up in the table.
    IMrv* open = IMrv::New(smokeFrame("open.mrv").c_str());
    ASSERT_NE(open, nullptr);
    writeFile(work() + "/broken.mrv", "MORV");
    // Holds the same bytes as a frame that loads, which leaves the extension as the only reason
    // for the refusal.
    writeFile(work() + "/notes.txt", readFile(work() + "/open.mrv"));
    writeDescription("smoke.vdb", "grid density 1 2 2 2 1 0 0 0\n");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"empty path", ""},
        {"missing file", work() + "/absent.mrv"},
        {"broken file", work() + "/broken.mrv"},
        {"unknown extension", work() + "/notes.txt"},
        {"OpenVDB without its plug-in", work() + "/smoke.vdb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IMrv::New(c.path.c_str()), nullptr) << c.name;
        EXPECT_EQ(tableNow().size(), 1u) << c.name;
    }
    // Tested apart from the cases above because a std::string cannot hold a null path.
    EXPECT_EQ(IMrv::New(nullptr), nullptr);
    EXPECT_EQ(tableNow().size(), 1u);
    // None of the failed opens took a reference on the frame that was already open, so a single
    // Delete empties the table.
    EXPECT_EQ(tableNow()[0]->refCount, 1);
    IMrv::Delete(open);
}

TEST_F(OpenFrameTable, ChangedMappingOpensAnotherFrame) {
    // The return value is the number of plug-ins loaded. Without them the .vdb file could not be
    // opened at all, as the test before this one shows.
    ASSERT_EQ(MorvLoaderInitalize(kPluginDir.c_str(), "test"), 3);
    const std::string path = writeDescription("smoke.vdb", "grid density 1 2 2 2 1 0 0 0\n");
    IMrv* densityOnly = IMrv::New(path.c_str());
    ASSERT_NE(densityOnly, nullptr);
    // The sequence's files now name another grid, so the default mapping differs.
    writeDescription("smoke.vdb", "grid density 1 2 2 2 1 0 0 0\ngrid temperature 1 2 2 2 5 0 0 0\n");
    // The path is unchanged, so sharing by path alone would hand back densityOnly here, without
    // the temperature grid.
    IMrv* withTemperature = IMrv::New(path.c_str());
    ASSERT_NE(withTemperature, nullptr);
    EXPECT_NE(withTemperature, densityOnly);
    // The frame opened earlier keeps what it was loaded with; rewriting the file on disk does not
    // reach it.
    EXPECT_FALSE(densityOnly->HasChannel(GridChannel::Temperature));
    EXPECT_TRUE(withTemperature->HasChannel(GridChannel::Temperature));
    ASSERT_EQ(tableNow().size(), 2u);
    // Each entry of a mapping pairs a channel number with a grid name, so adding the temperature
    // grid lengthens the string, and path and mapping together no longer match the first frame.
    EXPECT_TRUE(tableNow()[0]->mapping.Equals("2,density;"));
    EXPECT_TRUE(tableNow()[1]->mapping.Equals("2,density;1,temperature;"));
    // This third open matches the second frame and raises its count to 2, which is why that frame
    // is deleted twice below.
    EXPECT_EQ(IMrv::New(path.c_str()), withTemperature);
    IMrv::Delete(withTemperature);
    IMrv::Delete(withTemperature);
    IMrv::Delete(densityOnly);
}

// All four threads open one shared path and each also opens a path of its own. The shared frame's
// count can fall to 0 and rise again at any moment, so finding, loading, counting and freeing run
// against each other for 200 rounds per thread.
TEST_F(OpenFrameTable, HostThreadsMayOpenAndDeleteAtOnce) {
    const std::string shared = smokeFrame("shared.mrv");
    std::vector<std::string> own;
    for (int t = 0; t < 4; ++t) own.push_back(smokeFrame("own" + std::to_string(t) + ".mrv"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                IMrv* a = IMrv::New(shared.c_str());
                IMrv* b = IMrv::New(own[t].c_str());
                // No plug-in goes by "absent", so the result must be 0; the call is here to run
                // alongside the opens and deletes of the other threads.
                if (MorvLoaderInitalize(kPluginDir.c_str(), "absent") != 0) ++failures;
                if (!a || !b || !a->GetChannel(GridChannel::Smoke)) ++failures;
                IMrv::Delete(b);
                IMrv::Delete(a);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Read only after the joins, since tableNow reads the shared table without a lock.
    EXPECT_TRUE(tableNow().empty());
}

KAVO_SUITE_LABEL(OpenFrameTableUnload, threads);

TEST(OpenFrameTableUnload, FreesTheFramesLastFirstWithAMessageEach) {
    ScratchFolder scratch;
    {
        // Lives in an inner scope so that its destructor has written its messages before the log
        // is read.
        SolvaneFrame::FrameDataArray table;
        for (int32_t number : {1, 2, 3}) {
            auto* frame = new SolvaneFrameData();
            frame->frameNumber = number;
            // Frame 1 starts with two references, so the single Release below leaves it at 1 and
            // in the table.
            frame->refCount = number == 1 ? 2 : 1;
            table.Append(frame);
        }
        // Frame 1 is given back once and stays; frame 2 is freed and frame 3 takes its place.
        table.Release(*table.Item(0));
        // Slot 1 holds frame 2, whose only reference goes, and the table 1, 2, 3 becomes 1, 3.
        // Destruction then runs from the back, reporting 3 before 1, each with one reference left.
        table.Release(*table.Item(1));
    }
    EXPECT_EQ(scratch.log(),
              "solvane cache file not released 3 ref:1\r\n"
              "solvane cache file not released 1 ref:1\r\n");
}

// --- libmrvloader.so as a host sees it ---------------------------------------------

std::vector<std::string> linesOf(const std::string& text) {
    // A newline at the end of the text adds no empty last line, and empty text gives an empty
    // vector.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(MrvLoaderLibrary, ExportsExactlyTheHostInterface) {
    ScratchFolder scratch;
    // Lists the demangled names the library defines in its dynamic symbol table; names it merely
    // imports are left out.
    const ProgramRun nm = runProgram({"nm", "-DC", "--defined-only", kLibrary}, scratch.path());
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    // A constructor is listed once per kind the compiler emits: g++ gives the
    // complete object's and a base's, clang only a base's for an abstract class.
    std::set<std::string> symbols;
    // Cuts after the second space and keeps the rest whole, since demangled names contain spaces:
    // "0000 T IMrv::New(char const*)" gives "IMrv::New(char const*)". The set folds repeated names
    // into one.
    for (const std::string& line : linesOf(nm.out)) {
        // "<address> <type> <name>"
        symbols.insert(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    }
    const std::set<std::string> expected{
        "IMrv::New(char const*)",
        "IMrv::Delete(IMrv*)",
        "MorvLoaderInitalize(char const*, char const*)",
        "IMrv::IMrv()",
        "IMrv::IMrv(IMrv const&)",
        "IMrv::operator=(IMrv const&)",
        "ISolvaneFXPrtGroup::ISolvaneFXPrtGroup()",
        "ISolvaneFXPrtGroup::ISolvaneFXPrtGroup(ISolvaneFXPrtGroup const&)",
        "ISolvaneFXPrtGroup::operator=(ISolvaneFXPrtGroup const&)",
        "vtable for IMrv",
        "vtable for ISolvaneFXPrtGroup",
        "typeinfo for IMrv",
        "typeinfo for ISolvaneFXPrtGroup",
        "typeinfo name for IMrv",
        "typeinfo name for ISolvaneFXPrtGroup",
    };
    // Comparing whole sets fails on a missing name as well as on an extra one, so a helper that
    // becomes visible by accident is caught too.
    EXPECT_EQ(symbols, expected);
}

// A unique symbol or a thread-local object with a destructor would keep the
// library mapped after dlclose.
TEST(MrvLoaderLibrary, HoldsNothingThatPinsItInMemory) {
    ScratchFolder scratch;
    const ProgramRun symbols = runProgram({"readelf", "-sW", kLibrary}, scratch.path());
    ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
    // Proves that the listing really contains symbols; with empty output the two checks for
    // absence below would pass without testing anything.
    ASSERT_NE(symbols.out.find("IMrv"), std::string::npos);
    EXPECT_EQ(symbols.out.find(" UNIQUE "), std::string::npos);
    // The listing includes undefined symbols, so a mere reference to this runtime function is
    // found.
    EXPECT_EQ(symbols.out.find("__cxa_thread_atexit"), std::string::npos);
}

TEST(MrvLoaderLibrary, ServesAHostThatLoadsItAtRunTime) {
    ScratchFolder scratch;
    ASSERT_TRUE(writeSmokeFrame(scratch.file("smoke.mrv")));
    writeFile(scratch.file("smoke.vdb"),
              "transform 1 2 3 4 5 6 7 8 9 10 11 12\n"
              "grid density 1 4 3 2 0.5 1 10 100\n");
    const std::string debugLog = scratch.file("debug.log");
    // Must be in place before the host starts and stay until it ends, because the child process
    // takes its environment from this one.
    const ScopedEnvironment debugOutput("KAVO_DEBUG_OUTPUT", debugLog.c_str());

    const ProgramRun host = runProgram({MRV_HOST_PATH, kLibrary, kPluginDir, scratch.path()}, scratch.path());

    EXPECT_EQ(host.exitCode, 0) << host.err;
    // The .vdb lines can be worked out from the description above. Each cell is 0.5 + x + 10 y +
    // 100 z, so the 24 cells sum to 12 + 36 + 240 + 1200 = 1488. In the transform the second row
    // comes out as the negated third row, -7 -8 -9, and the third as the former second, 4 5 6.
    // "./smoke.mrv" gives another frame because paths are compared as text.
    EXPECT_EQ(host.out,
              "smoke.vdb before the plug-ins: null\n"
              "plug-ins: 3\n"
              "smoke.mrv: present\n"
              "smoke.mrv: resolution 4 3 2\n"
              "smoke.mrv: transform 0.5 1 1.5 2 2.5 3 3.5 4 4.5 5 5.5 6\n"
              "smoke.mrv: channel 1 sum 2676\n"
              "smoke.mrv: channel 2 sum 138\n"
              "smoke.mrv: groups 2\n"
              "group fluid: particles 3, channels 0:12 10:8\n"
              "group fluid: particle 0 at 1 2.5 4\n"
              "group fluid: particle 1 at 5.5 7 8.5\n"
              "group fluid: particle 2 at 10 11.5 13\n"
              "group fluid: particle 3 has no position\n"
              "group fluid: id -5 is particle 1\n"
              "group fluid: id 42 is particle -1\n"
              "group spray: particles 2, channels 0:12 3:4\n"
              "group spray: particle 0 at 10 11 12\n"
              "group spray: particle 1 at 13 14 15\n"
              "group spray: particle 2 has no position\n"
              "group spray: id -5 is particle -1\n"
              "group spray: id 42 is particle -1\n"
              "find spray: second group\n"
              "find nope: null\n"
              "smoke.mrv again: same frame\n"
              "smoke.mrv after one Delete: channel 2 present\n"
              "./smoke.mrv: another frame\n"
              "smoke.mrv after the stray Deletes: channel 2 present\n"
              "null path: null\n"
              "empty path: null\n"
              "absent.mrv: null\n"
              "smoke.vdb: present\n"
              "smoke.vdb: resolution 4 3 2\n"
              "smoke.vdb: transform 1 2 3 -7 -8 -9 4 5 6 10 11 12\n"
              "smoke.vdb: channel 2 sum 1488\n"
              "library loaded after dlclose: no\n"
              "plug-ins loaded after dlclose: no\n");

    // The library's thread pool was set up when it was loaded and ended with it.
    const std::string debug = readFile(debugLog);
    EXPECT_NE(debug.find("[WinThreadManager] Constructor."), std::string::npos) << debug;
    EXPECT_NE(debug.find("[WinThreadManager] Destructor."), std::string::npos) << debug;
}

}  // namespace
}  // namespace exports_test
