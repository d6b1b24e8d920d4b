#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/native_files.h"
#include "platform/path_map.h"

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

// On a thread that met no failure, an error is told in the words of the
// first errno value behind it, so that a message reads as the system's own;
// a number no errno value gives has words of its own, else keeps its number.
TEST(ErrorText, TellsAnErrorInTheSystemsWords) {
    std::thread([] {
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
        EXPECT_EQ(plat::errorText(plat::kErrorDirectory), "Not a directory") << "no errno value gives it";
        EXPECT_EQ(plat::errorText(9999), "error 9999");
        EXPECT_EQ(plat::lastFailureText(), "");
    }).join();
}

// Of the errno values that share a number, the one the thread met last
// gives the words; another thread's failures do not.
TEST(ErrorText, TellsTheErrnoValueBehindTheThreadsLastFailure) {
    std::thread([] {
        for (const int errnoValue : {EPERM, EROFS, EISDIR, EACCES}) {
            ASSERT_EQ(plat::win32Error(errnoValue), plat::kErrorAccessDenied);
            EXPECT_EQ(plat::errorText(plat::kErrorAccessDenied), std::strerror(errnoValue));
            EXPECT_EQ(plat::lastFailureText(), std::strerror(errnoValue));
        }
        plat::win32Error(ENOTDIR);
        EXPECT_EQ(plat::errorText(plat::kErrorAccessDenied), std::strerror(EACCES)) << "told by the first value again";
        EXPECT_EQ(plat::errorText(plat::kErrorPathNotFound), std::strerror(ENOTDIR));
        // A failure no errno value gives is the last one too, in its own words.
        const plat::FailureMark mark;
        EXPECT_EQ(plat::ownFailure(plat::kErrorBadFileType), plat::kErrorBadFileType);
        EXPECT_EQ(mark.reasonSince(), "Not a regular file");
        EXPECT_EQ(plat::errorText(plat::kErrorPathNotFound), std::strerror(ENOTDIR));
        // A number the caller chose keeps the errno value it was chosen for.
        EXPECT_EQ(plat::failureFrom(ENOENT, plat::kErrorPathNotFound), plat::kErrorPathNotFound);
        EXPECT_EQ(plat::lastFailureText(), std::strerror(ENOENT));
        EXPECT_EQ(plat::errorText(plat::kErrorPathNotFound), std::strerror(ENOENT));
        std::thread([] { EXPECT_EQ(plat::lastFailureText(), ""); }).join();
    }).join();
}

// A mark tells only of failures made after it: a change whose calls all
// succeeded is given no earlier call's reason.
TEST(ErrorText, AMarkTellsOnlyTheFailuresSinceIt) {
    std::thread([] {
        plat::win32Error(ENOSPC);
        const plat::FailureMark mark;
        EXPECT_EQ(mark.reasonSince(), "");
        EXPECT_EQ(plat::win32Error(0), plat::kErrorSuccess);
        EXPECT_EQ(mark.reasonSince(), "") << "a success is no failure";
        plat::win32Error(ENOTDIR);
        plat::win32Error(EPERM);
        EXPECT_EQ(mark.reasonSince(), std::strerror(EPERM));
        EXPECT_EQ(plat::FailureMark().reasonSince(), "");
    }).join();
}

// A refusal the platform makes on its own, with no failed call behind it,
// is a failure as well: a line that reports it ends with its reason, never
// with none or with an earlier failure's.
TEST(ErrorText, ARefusalOfThePlatformsOwnTellsItsReason) {
    const struct {
        const char* what;
        std::function<int()> refuse;
    } cases[] = {
        {"a drive-relative path",
         [] {
             std::string mapped;
             return plat::mapPath("C:Data\\user.txt", mapped);
         }},
        {"no path",
         [] {
             std::string mapped;
             return plat::mapPath(nullptr, mapped);
         }},
        {"a .. level",
         [] {
             std::unique_ptr<plat::Folder> folder;
             std::string name;
             return plat::native::openFolderOf("/tmp/../etc/passwd", folder, name);
         }},
        {"no level",
         [] {
             std::unique_ptr<plat::Folder> folder;
             std::string name;
             return plat::native::openFolderOf("/", folder, name);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread([&] {
            plat::win32Error(EISDIR);
            const plat::FailureMark mark;
            const int error = c.refuse();
            ASSERT_NE(error, plat::kErrorSuccess);
            EXPECT_EQ(mark.reasonSince(), plat::errorText(error));
            EXPECT_NE(mark.reasonSince(), std::strerror(EISDIR));
        }).join();
    }
}

}  // namespace
}  // namespace errors_test
