#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/processes.h"
#include "tests/support/run_program.h"

// Copies the program to path (in the system's form) and starts it there,
// waiting until the platform sees it running from that file, as a program
// of an installation runs: the process, null after a failed expectation.
inline std::unique_ptr<plat::Process> startProgramAt(const std::string& program, const std::string& path) {
    std::unique_ptr<plat::Process> running;
    EXPECT_EQ(plat::current().files().copyFile(program.c_str(), path.c_str()), 0);
    EXPECT_EQ(plat::current().processes().start("\"" + path + "\"", nullptr, running), 0);
    if (!running) return nullptr;
    EXPECT_TRUE(eventually([&] {
        plat::ProcessImage image;
        return plat::current().processes().processImage(running->id(), image) == 0 && image.path == path;
    }));
    return running;
}
