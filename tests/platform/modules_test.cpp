/*
 * Loads a shared module from bytes in memory and checks both the working load and the failing
 * ones. One helper reads a built module from disk. The tests pass those bytes, or plain text, to
 * the loader and look at the handle or the reason that comes back.
 */
#include "platform/modules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/system_call.h"

namespace modules_test {
namespace {

// A file that cannot be opened gives an empty string and no error, so a test that needs the module
// checks for that itself.
std::string moduleBytes() {
    std::ifstream in(EXPORTING_MODULE_PATH, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ModuleFromBytes, LoadsAndGivesWhatItExports) {
    const std::string bytes = moduleBytes();
    ASSERT_FALSE(bytes.empty());
    std::string why;
    void* module = plat::loadModuleFromBytes("exporting-module", bytes.data(), bytes.size(), why);
    ASSERT_NE(module, nullptr) << why;
    // The cast must match the export's real signature, and extern "C" there keeps the name
    // findable as written.
    const auto answer = reinterpret_cast<int (*)()>(plat::moduleSymbol(module, "exportingModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(plat::moduleSymbol(module, "noSuchEntry"), nullptr);
    EXPECT_EQ(plat::moduleSymbol(nullptr, "exportingModuleAnswer"), nullptr);
    // Bytes loaded after it are never taken for it.
    const std::string notAModule = "not a shared module";
    EXPECT_EQ(plat::loadModuleFromBytes("other", notAModule.data(), notAModule.size(), why), nullptr);
}

TEST(ModuleFromBytes, BytesThatAreNoModuleOrCannotBeWrittenLoadNothingAndSayWhy) {
    const std::string bytes = moduleBytes();
    const struct {
        const char* label;
        std::string bytes;
        const char* failedCall;
    } cases[] = {
        {"no module", "not a shared module", nullptr},
        {"no file of memory", bytes, "memfd_create"},
        {"the write fails", bytes, "write"},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.label);
        std::unique_ptr<plat::ScopedFault> fault;
        // Rows without a call to fail run with no fault armed.
        if (failure.failedCall)
            fault = std::make_unique<plat::ScopedFault>(plat::Facility::files, 1, ENOSPC, failure.failedCall);
        std::string why;
        EXPECT_EQ(plat::loadModuleFromBytes("failing", failure.bytes.data(), failure.bytes.size(), why), nullptr);
        EXPECT_FALSE(why.empty());
        if (fault) {
            // Shows that the load failed at the chosen call and not for some other reason.
            EXPECT_TRUE(fault->fired());
        }
    }
}

}  // namespace
}  // namespace modules_test
