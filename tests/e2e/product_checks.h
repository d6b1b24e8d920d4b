#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/console_capture.h"
#include "tests/support/environment_witness.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

// Checks that hold for any product packed with the built installer, run in
// the platform root that KAVO_PLATFORM_ROOT names. Each product's
// description names its ShouldUninstall variable SHOULD_UNINSTALL.

// A new folder of the temporary folder, named after pattern (ending in
// "XXXXXX"), that holds "product": a copy of source with the built installer
// staged as its "installer.exe". The folder, empty when it cannot be made.
inline std::string stageProductFolder(const std::filesystem::path& source, const std::string& pattern) {
    std::string folder = (std::filesystem::temp_directory_path() / pattern).string();
    if (::mkdtemp(folder.data()) == nullptr) return "";
    std::filesystem::copy(source, folder + "/product", std::filesystem::copy_options::recursive);
    std::filesystem::copy_file(INSTALLER_PATH, folder + "/product/installer.exe");
    return folder;
}

// What the e2e product's description expects of the machine of the current
// platform root, whose files lie under machineRoot.
inline void seedE2eMachine(const std::string& machineRoot) {
    const std::string c = machineRoot + "/drives/c/";
    ASSERT_EQ(seedVariable("KAVO_E2E_PATH", textVariable("A;B")), 0);
    for (const char* folder : {"Shared", "Conf", "Start Menu"}) std::filesystem::create_directories(c + folder);
    writeFile(c + "Shared/common.dat", "old contents");
    writeFile(c + "Conf/other.ini", "[Paths]\r\nDir=old\r\n");
    writeFile(c + "Conf/hosts.txt", "# hosts\r\n127.0.0.1 localhost\r\n");
}

// Takes away the registry value that marks an administrator's machine: the
// setup refuses the run with 255 and creates nothing, in the root or beside
// itself.
inline void expectAdministratorRefusal(const std::string& setup, const std::string& root) {
    const std::string folder = std::filesystem::path(setup).parent_path().string();
    ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "delete", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "/v",
                          "ProgramFilesDir", "/f"},
                         folder)
                  .exitCode,
              0);
    const RootSnapshot before = takeRootSnapshot(root);
    const ProgramRun refused = runProgram({setup, "-auto", "-gui=0"}, folder);
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_EQ(refused.out, "This program requires administrative privileges.\n");
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root));
    EXPECT_TRUE(diff.empty()) << ::testing::PrintToString(diff.entries) << ::testing::PrintToString(diff.temporary);
    EXPECT_FALSE(std::filesystem::exists(folder + "/config.xml"));
}

// The installed program of an earlier installation runs, waiting on the
// console for the answer to its first question (firstPrompt), while a later version of the product whose program differs is
// installed over it (told not to uninstall the earlier one first): the
// running program is stopped and its file gets the new bytes. product is
// the staged product folder, whose program is replaced; the later setup and
// the cabinet the running program reads are packed into folder.
inline void expectRunningProgramReplaced(const std::string& product, const std::string& installedProgram,
                                         const char* firstPrompt, const std::string& folder) {
    const std::string newer = readFile(INSTALLER_PATH) + "newer";
    writeFile(product + "/installer.exe", newer);
    const std::string setup = folder + "/newer-setup";
    const std::string cabinet = folder + "/newer.cab";
    ASSERT_EQ(
        runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", setup, product}, folder).exitCode,
        0);
    // The running program only shows its first page: its cabinet can do
    // without the program.
    ASSERT_EQ(runProgram({PACKAGER_PATH, "--level", "1", "--exclude", "installer.exe", "--bin-out", cabinet, product},
                         folder)
                  .exitCode,
              0);

    testsupport::TerminalSession running(80, 24, {installedProgram, "-bin=" + cabinet, "-gui=0"});
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(running.waitFor(firstPrompt)) << running.output();

    const std::string configuration = folder + "/keep.xml";
    writeFile(configuration,
              "<DefValues>\r\n <Value Name=\"SHOULD_UNINSTALL\" DataType=\"value\">0</Value>\r\n</DefValues>\r\n");
    const ProgramRun overwrite = runProgram({setup, "-configFile=" + configuration, "-gui=0"}, folder);
    EXPECT_EQ(overwrite.exitCode, 0) << overwrite.out;
    EXPECT_NE(running.finish(), 0) << running.output();
    EXPECT_EQ(readFile(installedProgram), newer);
}
