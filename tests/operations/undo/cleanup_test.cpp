/*
 * Gives an engine an open payload, a log stream, two backup sets and one set-aside pair, then
 * checks that a single Cleanup releases the payload, closes the stream, deletes the four temporary
 * files and empties both lists.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "operations/payload/cabinet_writer.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace cleanup_test {
namespace {

namespace fs = std::filesystem;

using Cleanup = TempPlatformRoot;

// A stream that notes when it is closed.
FILE* streamNotingClose(bool& closed) {
    cookie_io_functions_t functions{};
    // The lambda captures nothing, so it converts to the C function pointer needed here; the flag
    // reaches it through the cookie.
    functions.close = [](void* cookie) {
        *static_cast<bool*>(cookie) = true;
        return 0;
    };
    // The cookie is the caller's own flag, which must therefore outlive the stream.
    return fopencookie(&closed, "r", functions);
}

TEST_F(Cleanup, DropsThePayloadAndTheTemporaryFilesOfTheRun) {
    CabinetWriter writer(6, 4);
    ASSERT_EQ(writer.Add("install.xml", "install.xml", "<description/>"), 0);
    std::vector<uint8_t> cabinet;
    ASSERT_EQ(writer.Write(cabinet), 0);
    const std::string setup = work() + "/setup";
    writeFile(setup, std::string(cabinet.begin(), cabinet.end()));

    TestWini wini;
    ASSERT_EQ(wini.OpenPayload(setup.c_str(), 0, kRunMakeBackups), 0);
    int size = 0;
    // Found here first, so that the null after Cleanup shows the payload was dropped, not that it
    // never opened.
    ASSERT_NE(wini.GetPayloadFile("install.xml", &size).data, nullptr);

    bool logClosed = false;
    FILE* actionLog = streamNotingClose(logClosed);
    ASSERT_NE(actionLog, nullptr);
    wini.AttachUninstallLog(actionLog);

    std::vector<std::string> temporary;
    // The order matters: the sets below take 0, 1 and 3 by index, the set-aside pair takes 2.
    for (const char* name : {"files.bak", "dirs.txt", "copy.tmp", "other.bak"}) {
        temporary.push_back(work() + "/" + name);
        writeFile(temporary.back(), name);
    }
    const std::string kept = work() + "/kept";
    writeFile(kept, "kept");
    using BackupSet = PTriple<CharString, CharString, CharString>;
    // A set without a dirs file has an empty name there.
    wini.backupSets().append(BackupSet("Kavo", temporary[0].c_str(), temporary[1].c_str()));
    wini.backupSets().append(BackupSet("Kavo Legacy", temporary[3].c_str(), ""));
    // Only the pair's second path, copy.tmp, is to be deleted; the first must survive.
    wini.setAsideFiles().append(PPair<CharString, CharString>(kept.c_str(), temporary[2].c_str()));

    EXPECT_EQ(wini.Cleanup(), 0);
    EXPECT_EQ(wini.GetPayloadFile("install.xml", &size).data, nullptr);
    EXPECT_TRUE(logClosed);
    for (const std::string& path : temporary) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(wini.backupSets().getCount(), 0);
    EXPECT_EQ(wini.setAsideFiles().getCount(), 0);
    // A second clean-up finds nothing left to do.
    EXPECT_EQ(wini.Cleanup(), 0);
}

}  // namespace
}  // namespace cleanup_test
