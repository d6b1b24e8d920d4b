#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "cacheloader/log_message.h"
#include "tests/support/test_files.h"

// A temporary folder for one test, removed with everything in it afterwards.
// It also takes the cache loader's log while it lives, so that tests can read
// what LogMessage wrote (in text mode: "\n" arrives as "\r\n").
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavo-loader-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder_ = pattern;
        SetLogMessagePath(file("loader.log").c_str());
    }
    ~ScratchFolder() {
        SetLogMessagePath("");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& path() const { return folder_; }
    std::string log() const { return readFile(file("loader.log")); }

private:
    std::string folder_;
};
