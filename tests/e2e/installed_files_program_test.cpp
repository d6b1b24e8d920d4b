#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/root.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/spoiled_cabinet.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace installed_files_program_test {
namespace {

constexpr const char* kFilesProductEntry = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Files";

// The files product staged with the built installer, once for all tests,
// and packed as each test asks; each test runs on a machine of its own.
class InstalledFiles : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "kavo-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        filesSuiteFolder_ = pattern;
        fs::copy(testsupport::fixturesFolder() / "files_product", product(), fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, product() + "/installer.exe");
    }

    static void TearDownTestSuite() { fs::remove_all(filesSuiteFolder_); }

    static std::string product() { return filesSuiteFolder_ + "/product"; }

    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        registeredUninstall_.prepare();
    }

    std::string drive(const std::string& path) const { return root() + "/drives/c/" + path; }

    // The packer's words after its own name.
    void pack(const std::vector<std::string>& words) {
        std::vector<std::string> command = {PACKAGER_PATH, "--level", "1"};
        command.insert(command.end(), words.begin(), words.end());
        command.push_back(product());
        const ProgramRun packed = runProgram(command, work());
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    ProgramRun installFrom(const std::string& setup, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> words = {setup, "-gui=0"};
        words.insert(words.end(), extra.begin(), extra.end());
        return runProgram(words, work());
    }

    void uninstallThroughTheEntry() { registeredUninstall_.run(kFilesProductEntry, work()); }

    // The machine is as the snapshot shows it, but for the launcher's copies
    // in the private temporary folder.
    void expectMachineAsBefore(const RootSnapshot& before) {
        const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
        EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
        for (const std::string& line : diff.temporary)
            EXPECT_NE(line.find("kavouninst"), std::string::npos) << describeRootSnapshotDiff(diff);
    }

    RegisteredUninstall registeredUninstall_;
    static std::string filesSuiteFolder_;
};

std::string InstalledFiles::filesSuiteFolder_;

// A cabinet read without the setup's checksum, one of whose entries does
// not hold the bytes its digest names: the run names the entry, installs
// nothing and leaves nothing behind.
TEST_F(InstalledFiles, ADamagedEntryOfABareCabinetFailsTheRunAndChangesNothing) {
    for (const bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "per-file");
        const std::string cabinet = work() + (solid ? "/solid.cab" : "/plain.cab");
        std::vector<std::string> words = {"--bin-out", cabinet};
        if (solid) words.push_back("--solid");
        pack(words);
        std::string bytes = readFile(cabinet);
        ASSERT_TRUE(spoilCabinetDigest(bytes, "docreadme.txt"));
        writeFile(cabinet, bytes);

        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun run = installFrom(INSTALLER_PATH, {"-bin=" + cabinet, "-auto"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("FAILED to Create C:\\Program Files\\Kavo Files\\doc\\readme.txt: damaged payload: "
                               "docreadme.txt\n"),
                  std::string::npos)
            << run.out;
        expectMachineAsBefore(before);
    }
}

// The shared file was there with the product's bytes before the product
// came: the uninstall leaves it as it found it.
TEST_F(InstalledFiles, AFileThatHeldTheSameBytesBeforeTheInstallIsThereAfterTheUninstall) {
    const std::string setup = work() + "/setup";
    pack({"--exe", INSTALLER_PATH, "--out", setup});
    fs::create_directories(drive("Shared"));
    const std::string shared = readFile(product() + "/shared/common.txt");
    writeFile(drive("Shared/common.txt"), shared);
    const RootSnapshot before = takeRootSnapshot(root());

    const ProgramRun installed = installFrom(setup, {"-auto"});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_NE(readFile(drive("Program Files/Kavo Files/install.log")).find("FILE\tOVER\tC:\\Shared\\common.txt\r\n"),
              std::string::npos);
    uninstallThroughTheEntry();

    EXPECT_EQ(readFile(drive("Shared/common.txt")), shared);
    expectMachineAsBefore(before);
}

// A second installation that keeps the first (the first's files are there
// with the same bytes) still leaves nothing of the product behind when it is
// uninstalled.
TEST_F(InstalledFiles, AnInstallationOverAnEarlierOneIsRemovedWhole) {
    const std::string setup = work() + "/setup";
    pack({"--exe", INSTALLER_PATH, "--out", setup});
    const RootSnapshot before = takeRootSnapshot(root());
    ASSERT_EQ(installFrom(setup, {"-auto"}).exitCode, 0);

    const std::string keep = work() + "/keep.xml";
    writeFile(keep,
              "<DefValues>\r\n <Value Name=\"SHOULD_UNINSTALL\" DataType=\"value\">0</Value>\r\n</DefValues>\r\n");
    // Named as a user types it, from the folder the program starts in.
    const ProgramRun again = runProgram({"env", "-C", work(), setup, "-gui=0", "-configFile=keep.xml"}, work());
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    const std::string log = readFile(drive("Program Files/Kavo Files/install.log"));
    EXPECT_EQ(log.find("FILE\tOVER\t"), std::string::npos) << log;
    uninstallThroughTheEntry();

    expectMachineAsBefore(before);
}

}  // namespace
}  // namespace installed_files_program_test
