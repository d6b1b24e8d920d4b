#pragma once

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

// A program that adds the arguments of each of its runs, one a line, to
// "<its path>.args", for tests of what other code starts.
class ArgumentRecorder {
public:
    explicit ArgumentRecorder(std::string path) : path_(std::move(path)) {
        writeFile(path_, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\n");
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }

    const std::string& path() const { return path_; }

    // What the runs recorded once it is `expected`, for runs that end in
    // their own time; what they recorded by the time limit otherwise.
    std::string recorded(const std::string& expected) const {
        const std::string args = path_ + ".args";
        eventually([&] { return readFile(args) == expected; });
        return std::filesystem::exists(args) ? readFile(args) : "(not started)";
    }

private:
    std::string path_;
};
