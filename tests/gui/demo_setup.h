#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"

namespace guitest {

// Packs the demo product, with the built installer staged as its uninstaller,
// into a setup in a new temporary folder, which the caller removes: the
// folder. The setup is "<folder>/setup". change, when given, alters the
// product's folder before it is packed.
inline std::string PackDemoSetup(const std::function<void(const std::string&)>& change = nullptr) {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "kavo-demo-window-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        ADD_FAILURE() << "no temporary folder";
        return folder;
    }
    const std::string product = folder + "/product";
    fs::copy(DEMO_PRODUCT, product, fs::copy_options::recursive);
    fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
    if (change) change(product);
    const ProgramRun packed = runProgram(
        {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", folder + "/setup", product}, folder);
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return folder;
}

// Names the folder of a setup packed by PackDemoSetup that the children of
// this process read instead of packing their own.
constexpr char kSharedDemoSetupVariable[] = "KAVO_SHARED_DEMO_SETUP";

// The demo packed once for the children that a test starts while this
// lives: each would pack it again, the largest part of a short child's work.
class SharedDemoSetup {
public:
    SharedDemoSetup() : folder_(PackDemoSetup()) { ::setenv(kSharedDemoSetupVariable, folder_.c_str(), 1); }
    ~SharedDemoSetup() {
        ::unsetenv(kSharedDemoSetupVariable);
        std::filesystem::remove_all(folder_);
    }
    SharedDemoSetup(const SharedDemoSetup&) = delete;
    SharedDemoSetup& operator=(const SharedDemoSetup&) = delete;

private:
    std::string folder_;
};

// The demo product packed into a setup once for the suite, or the one its
// parent shares; each test runs on a fresh platform root.
class PackedDemoSuite : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        const char* shared = getenv(kSharedDemoSetupVariable);
        owned_ = shared == nullptr;
        folder_ = owned_ ? PackDemoSetup() : shared;
    }

    static void TearDownTestSuite() {
        if (owned_) std::filesystem::remove_all(folder_);
    }

    static std::string setup() { return folder_ + "/setup"; }

private:
    static inline std::string folder_;
    static inline bool owned_ = true;
};

}  // namespace guitest
