#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/test_files.h"

// Gives each test a fresh platform root and a scratch folder outside it, and
// puts the environment and the current folder back afterwards.
//   root()  the platform root (KAVO_PLATFORM_ROOT); created on first use
//   work()  an existing scratch folder, as a Linux path
class TempPlatformRoot : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavo-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        char resolved[PATH_MAX];
        ASSERT_NE(::realpath(pattern.c_str(), resolved), nullptr);
        base_ = resolved;
        root_ = base_ + "/root";
        work_ = base_ + "/work";
        std::filesystem::create_directory(work_);
        if (const char* previous = std::getenv("KAVO_PLATFORM_ROOT")) previousRoot_ = previous;
        ::setenv("KAVO_PLATFORM_ROOT", root_.c_str(), 1);
        previousFolder_ = std::filesystem::current_path();
    }

    void TearDown() override {
        std::filesystem::current_path(previousFolder_);
        if (previousRoot_) {
            ::setenv("KAVO_PLATFORM_ROOT", previousRoot_->c_str(), 1);
        } else {
            ::unsetenv("KAVO_PLATFORM_ROOT");
        }
        std::error_code ignored;
        std::filesystem::permissions(base_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(base_, ignored);
    }

    const std::string& root() const { return root_; }
    const std::string& work() const { return work_; }
    // The Linux path of a path on drive C, "C:\..." or "C:/...".
    std::string onDriveC(const std::string& path) const {
        std::string linux = root_ + "/drives/c/" + path.substr(3);
        for (char& c : linux) c = c == '\\' ? '/' : c;
        return linux;
    }

private:
    std::string base_;
    std::string root_;
    std::string work_;
    std::optional<std::string> previousRoot_;
    std::filesystem::path previousFolder_;
};
