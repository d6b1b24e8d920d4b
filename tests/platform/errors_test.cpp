#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace errors_test {
namespace {

TEST(Win32Error, EachErrnoValueHasItsNumber) {
    const struct {
        int errnoValue;
        int error;
    } cases[] = {
        {0, plat::kErrorSuccess},       {ENOENT, plat::kErrorFileNotFound}, {EPERM, plat::kErrorAccessDenied},
        {EDQUOT, plat::kErrorDiskFull}, {EIO, plat::kErrorIoDevice},        {ECHILD, plat::kErrorGenFailure},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::win32Error(c.errnoValue), c.error) << c.errnoValue;
}

// An error is told in the words of the first errno value behind it, so that
// a message reads as the system's own; one without such a value keeps its
// number.
TEST(ErrorText, TellsAnErrorInTheSystemsWords) {
    const struct {
        int error;
        int errnoValue;
    } cases[] = {
        {plat::kErrorFileNotFound, ENOENT},
        {plat::kErrorAccessDenied, EACCES},
        {plat::kErrorDiskFull, ENOSPC},
        {plat::kErrorIoDevice, EIO},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::errorText(c.error), std::strerror(c.errnoValue)) << c.error;
    EXPECT_EQ(plat::errorText(9999), "error 9999");
}

}  // namespace
}  // namespace errors_test
