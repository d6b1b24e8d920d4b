/*
 * Tests how the engine finds running programs by name and folder and how it ends them. A platform
 * with a made-up process table is installed for the length of each fixture, so the engine lists,
 * inspects and ends entries of that table, and the tests read back which ids were ended and which
 * command lines were started. File access still goes to the Linux platform. The table does not
 * change when a process is ended, so a later call in the same test sees it again.
 */
#include "operations/windows/running_apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace running_apps_test {
namespace {

// A process table of the test's own: nothing of the machine is listed or
// ended. Starting a program fails, and is recorded.
class FakeProcesses : public plat::Processes {
public:
    struct Entry {
        uint32_t id;
        std::string path;  // empty: a process whose image cannot be read
        // False makes terminate() refuse the process with an access error, as for one the user has
        // no right to end.
        bool mayEnd = true;
    };

    int start(const std::string& commandLine, const char*, std::unique_ptr<plat::Process>&) override {
        started.push_back(commandLine);
        return plat::kErrorFileNotFound;
    }
    int startDetached(const std::string& commandLine, const char*) override {
        started.push_back(commandLine);
        return plat::kErrorFileNotFound;
    }
    // Id 1 is the run itself, so a test that wants a process to be ended must give it another id.
    uint32_t currentId() override { return 1; }
    int open(uint32_t, std::unique_ptr<plat::Process>&) override { return plat::kErrorInvalidParameter; }
    int listProcesses(std::vector<uint32_t>& ids) override {
        ids.clear();
        for (const Entry& entry : table) ids.push_back(entry.id);
        return 0;
    }
    int processImage(uint32_t id, plat::ProcessImage& image) override {
        const Entry* entry = find(id);
        if (!entry) return plat::kErrorInvalidParameter;
        // The process is listed but its image stays unknown; a search has to pass over it and go
        // on.
        if (entry->path.empty()) return plat::kErrorAccessDenied;
        image.path = entry->path;
        // Takes either kind of slash. Without a slash find_last_of gives npos, and adding 1 wraps
        // to 0, so the whole path is the name.
        image.baseName = entry->path.substr(entry->path.find_last_of("\\/") + 1);
        return 0;
    }
    int terminate(uint32_t id) override {
        const Entry* entry = find(id);
        if (!entry) return plat::kErrorInvalidParameter;
        if (!entry->mayEnd) return plat::kErrorAccessDenied;
        // Noted but left in the table: the process goes on being listed as running.
        ended.push_back(id);
        return 0;
    }
    FILE* openPipe(const char*, const char*) override { return nullptr; }
    int closePipe(FILE*) override { return -1; }

    std::vector<Entry> table;
    std::vector<uint32_t> ended;
    std::vector<std::string> started;

private:
    const Entry* find(uint32_t id) const {
        for (const Entry& entry : table) {
            if (entry.id == id) return &entry;
        }
        return nullptr;
    }
};

class ProcessTablePlatform : public plat::Platform {
public:
    plat::Files& files() override { return plat::linuxPlatform().files(); }
    plat::Processes& processes() override { return fake; }
    FakeProcesses fake;
};

class RunningApps : public ::testing::Test {
protected:
    RunningApps() : installed_(platform_) {}

    FakeProcesses& processes() { return platform_.fake; }

    // The order matters: installed_ refers to platform_, so platform_ is built before it and
    // destroyed after it.
    ProcessTablePlatform platform_;
    plat::ScopedPlatform installed_;
    TestWini wini_;
};

TEST(ExecutableNames, FoldOnlyTheLettersAToZ) {
    // The pairs that must differ are one bit apart: 0x84 and 0xA4 in the UTF-8 letters, and 0x5B
    // and 0x7B for the brackets, each a distance of 0x20 like that between A and a. Folding by
    // that bit alone would make them equal.
    const struct {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"NOTEPAD.EXE", "notepad.exe", true},
        {"Tray.exe", "tRAY.EXE", true},
        {"notepad.exe", "notepad.ex", false},
        {"notepad", "notepad.exe", false},
        {"\xC3\x84PP.EXE", "\xC3\xA4pp.exe", false},  // "Ä" and "ä" are not folded
        {"[a].exe", "{a}.exe", false},                // neither is anything next to the letters
        {"", "", true},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(SameExecutableName(item.first, item.second), item.same) << item.first << " " << item.second;
    }
}

KAVO_SUITE_LABEL(RunningApps, threads);

TEST_F(RunningApps, AreFoundByNameAndFolder) {
    // Process 4 has no readable image and stands first, so each search below has to get past it.
    processes().table = {
        {4, ""},
        {7, "C:\\Windows\\System32\\notepad.exe"},
        {9, "/usr/bin/tray"},
    };
    // Letter case, the kind of slash, doubled slashes, outer blanks and a final slash do not
    // matter in the folder. No folder means any folder, and no name finds nothing.
    const struct {
        const char* name;
        const char* directory;
        int running;
    } cases[] = {
        {"NOTEPAD.EXE", nullptr, 1},
        {"notepad.exe", "c:/windows//SYSTEM32", 1},
        {"notepad.exe", " C:\\Windows\\System32\\ ", 1},
        {"notepad.exe", "C:\\Windows\\System", 1},  // held in the path, as the test has always been
        {"notepad.exe", "C:\\Programs", 0},
        {"tray", "/usr/bin", 1},
        {"edit.exe", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(wini_.isAppRunning(item.name, item.directory), item.running)
            << (item.name ? item.name : "(null)") << " in " << (item.directory ? item.directory : "(any)");
    }
}

TEST_F(RunningApps, AProcessInAnotherFolderIsLoggedAndDoesNotCount) {
    // write.exe has the right folder but another name; it neither counts nor gets a log line.
    processes().table = {{7, "C:\\Other\\notepad.exe"}, {8, "C:\\Windows\\write.exe"}};
    EXPECT_EQ(wini_.isAppRunning("notepad.exe", "C:/Windows/"), 0);
    // The log shows both paths in the form in which they are compared, lower case with
    // backslashes.
    EXPECT_EQ(
        wini_.engineLog.text(),
        "App \"notepad.exe\" running in separate dir: \"c:\\other\\notepad.exe\" - searched: \"c:\\windows\\\"\r\n");
}

TEST_F(RunningApps, TwoProcessesOfOneNameCountByTheirFolder) {
    // The first match by name is in the wrong folder, which must not end the search before the
    // second is seen.
    processes().table = {{7, "C:\\Other\\app.exe"}, {8, "C:\\App\\app.exe"}};
    EXPECT_EQ(wini_.isAppRunning("app.exe", "C:\\App"), 1);
}

TEST_F(RunningApps, TerminateEndsOnlyTheFirstProcessItCan) {
    // Process 3 has another name, 5 refuses to end, 6 is ended, and 8 is left alone because one
    // success is enough.
    processes().table = {
        {3, "C:\\Tools\\other.exe"},
        {5, "C:\\A\\app.exe", false},
        {6, "C:\\B\\APP.EXE"},
        {8, "C:\\C\\app.exe"},
    };
    EXPECT_EQ(wini_.TerminateApp("app.exe", 0), 1);
    EXPECT_EQ(processes().ended, std::vector<uint32_t>{6});

    processes().ended.clear();
    processes().table = {{5, "C:\\A\\app.exe", false}};
    EXPECT_EQ(wini_.TerminateApp("app.exe", 0), 0);
    EXPECT_EQ(wini_.TerminateApp("missing.exe", 0), 0);
    EXPECT_EQ(wini_.TerminateApp(nullptr, 0), 0);
    EXPECT_TRUE(processes().ended.empty());
    // With 0 as the second argument no stop command is started, however the call turns out.
    EXPECT_TRUE(processes().started.empty());
}

TEST_F(RunningApps, TheWholeProcessListIsSeen) {
    // The wanted process is number 3001 in the list, so a list cut at some smaller size would lose
    // it.
    for (uint32_t id = 1; id <= 3000; ++id) processes().table.push_back({id, "/usr/bin/p" + std::to_string(id)});
    processes().table.push_back({5000, "C:\\App\\last.exe"});
    EXPECT_EQ(wini_.isAppRunning("last.exe", "C:\\App"), 1);
    EXPECT_EQ(wini_.TerminateApp("last.exe", 0), 1);
    EXPECT_EQ(processes().ended, std::vector<uint32_t>{5000});
}

TEST_F(RunningApps, TheImagePathFormEndsOnlyThatFile) {
    // All four share the base name. The path picks 7, though it is written with other slashes; 8
    // runs from the same file but stays, since the call stops after one.
    processes().table = {
        {5, "C:\\Other\\app.exe"},
        {6, "C:\\App\\Sub\\app.exe"},
        {7, "C:\\App\\app.exe"},
        {8, "C:\\App\\app.exe"},
    };
    EXPECT_EQ(wini_.TerminateApp("app.exe", 0, "C:/App//app.exe"), 1);
    EXPECT_EQ(processes().ended, std::vector<uint32_t>{7});
    EXPECT_EQ(wini_.TerminateApp("app.exe", 0, "C:\\App\\Elsewhere\\app.exe"), 0);
    EXPECT_EQ(processes().ended, std::vector<uint32_t>{7});
}

TEST_F(RunningApps, TheCallingProcessIsNeverEnded) {
    // The fake's own id is 1: a run started from the program it would stop.
    processes().table = {{1, "C:\\App\\app.exe"}, {7, "C:\\App\\app.exe"}};
    EXPECT_EQ(wini_.TerminateApp("app.exe", 0, "C:\\App\\app.exe"), 1);
    EXPECT_EQ(processes().ended, std::vector<uint32_t>{7});
    processes().table = {{1, "C:\\App\\app.exe"}};
    // With nothing but itself in the table the call gives 0 in every form: by path, as a service
    // and by name alone.
    EXPECT_EQ(wini_.TerminateApp("app.exe", 0, "C:\\App\\app.exe"), 0);
    EXPECT_EQ(wini_.TerminateApp("app.exe", 1, "C:\\App\\app.exe"), 0);
    EXPECT_EQ(wini_.TerminateApp("app.exe", 0), 0);
    EXPECT_EQ(processes().ended, std::vector<uint32_t>{7});
    EXPECT_TRUE(processes().started.empty()) << "no \"-stop\" run of its own program";
}

TEST_F(RunningApps, AServiceIsAskedToStopBeforeItIsEnded) {
    processes().table = {{5, "C:\\Other\\svc.exe"}, {6, "C:\\Service\\svc.exe"}};
    // The fake fails each start, so the stop command does not get through here, and process 6 is
    // ended all the same. Process 5 has the same name in another folder and is neither asked nor
    // ended.
    EXPECT_EQ(wini_.TerminateApp("svc.exe", 1, "C:\\Service\\svc.exe"), 1);
    EXPECT_EQ(processes().started, std::vector<std::string>{"\"C:\\Service\\svc.exe\" -stop"});
    EXPECT_EQ(processes().ended, std::vector<uint32_t>{6});
}

// The uninstall's stop step for a file that the run itself runs from: it
// ends nothing and waits for nothing.
class OwnProgramStop : public TempPlatformRoot {
protected:
    // The constructor runs before SetUp, so the process table is already installed when the
    // temporary root is set up.
    OwnProgramStop() : installed_(platform_) {}

    ProcessTablePlatform platform_;
    plat::ScopedPlatform installed_;
    TestWini wini_;
};

TEST_F(OwnProgramStop, NeitherEndsNorWaitsForTheRunItself) {
    platform_.fake.table = {{1, "C:\\App\\app.exe"}};
    ASSERT_EQ(plat::current().files().createDirectory("C:\\App"), 0);
    writeFile(onDriveC("C:\\App\\app.exe"), "program");
    int sleeps = 0;
    // Counts the waits without sleeping, so a wait for the run's own end would show up in the
    // count.
    wini_.SetPollSleep([&](int) { ++sleeps; });
    wini_.StopRunningExe(nullptr, "C:\\App\\app.exe", 2000);
    EXPECT_TRUE(platform_.fake.ended.empty());
    EXPECT_EQ(sleeps, 0);
}

}  // namespace
}  // namespace running_apps_test
