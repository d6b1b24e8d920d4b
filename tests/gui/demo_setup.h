#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"

namespace guitest {

// Packs the demo product, with the built installer staged as its uninstaller,
// into a setup in a new temporary folder, which the caller removes: the
// folder. The setup is "<folder>/setup".
inline std::string PackDemoSetup() {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "kavo-demo-window-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        ADD_FAILURE() << "no temporary folder";
        return folder;
    }
    const std::string product = folder + "/product";
    fs::copy(DEMO_PRODUCT, product, fs::copy_options::recursive);
    fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
    const ProgramRun packed = runProgram(
        {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", folder + "/setup", product}, folder);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return folder;
}

// The demo product packed into a setup once for the suite; each test runs
// on a fresh platform root.
class PackedDemoSuite : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() { folder_ = PackDemoSetup(); }

    static void TearDownTestSuite() { std::filesystem::remove_all(folder_); }

    static std::string setup() { return folder_ + "/setup"; }

private:
    static inline std::string folder_;
};

}  // namespace guitest
