/*
 * Checks how Compare describes what stands at a path: nothing, the payload's own file, other
 * bytes, a link, a folder, or a file that cannot be examined. The tests put files straight into
 * the temporary root, hand Compare the Windows path with the MD5 digest of the expected bytes, and
 * read the flags, the error and the bytes of the result. Absence is no error, while a failed
 * system call on a file that is there leaves exists set and gives a nonzero error.
 */
#include "operations/install/existing_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/md5.h"

namespace existing_file_test {
namespace {

namespace fs = std::filesystem;

class ExistingFileTest : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        ASSERT_EQ(plat::current().files().createDirectory("C:\\Kavo"), 0);
    }

    std::string drive(const std::string& name) const { return root() + "/drives/c/Kavo/" + name; }

    // Compare gets only the digest of the expected bytes, so it has to read the file itself to
    // call it identical.
    static ExistingFile compareWith(const char* path, const std::string& bytes) {
        unsigned char digest[16];
        KUtils::md5(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
        return Compare(path, digest);
    }
};

TEST_F(ExistingFileTest, TellsAbsentIdenticalDifferingAndLinks) {
    writeFile(drive("same.txt"), "payload");
    writeFile(drive("other.txt"), "user's bytes");
    fs::create_symlink(drive("nowhere"), drive("link.txt"));
    writeFile(drive("file"), "a file where a folder would be");
    struct Case {
        const char* path;
        bool exists;
        bool identical;
        bool link;
    };
    // A path below a missing folder, or below a plain file used as one, counts as absent with
    // error 0. link.txt points to nothing and still exists: the link itself is looked at, not its
    // target.
    const Case cases[] = {
        {"C:\\Kavo\\missing.txt", false, false, false},     {"C:\\Kavo\\no\\such.txt", false, false, false},
        {"C:\\Kavo\\file\\below.txt", false, false, false}, {"C:\\Kavo\\same.txt", true, true, false},
        {"C:\\Kavo\\other.txt", true, false, false},        {"C:\\Kavo\\link.txt", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ExistingFile existing = compareWith(c.path, "payload");
        EXPECT_EQ(existing.error, 0);
        EXPECT_EQ(existing.exists, c.exists);
        EXPECT_EQ(existing.identical, c.identical);
        EXPECT_EQ(existing.link, c.link);
    }
    // When the content differs, bytes holds what the file contains, not the payload.
    EXPECT_EQ(compareWith("C:\\Kavo\\other.txt", "payload").bytes, "user's bytes");
    fs::create_directory(drive("folder"));
    const ExistingFile folder = compareWith("C:\\Kavo\\folder", "payload");
    EXPECT_TRUE(folder.exists && folder.folder);
    EXPECT_NE(folder.error, 0);
}

// A program whose writer ended before it closed the file has the payload's
// bytes but cannot run: it is the payload's file only with its bits.
TEST_F(ExistingFileTest, AProgramWithoutExecuteBitsDiffers) {
    // The leading #! makes this content a program. The text of plain.txt below has none and is
    // identical with read and write bits alone.
    const std::string program = "#!/bin/sh\necho kavo\n";
    writeFile(drive("tool.sh"), program);
    fs::permissions(drive("tool.sh"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(compareWith("C:\\Kavo\\tool.sh", program).identical);
    fs::permissions(drive("tool.sh"), fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(compareWith("C:\\Kavo\\tool.sh", program).identical);
    // Other bytes need no bits.
    writeFile(drive("plain.txt"), "text");
    fs::permissions(drive("plain.txt"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(compareWith("C:\\Kavo\\plain.txt", "text").identical);
}

// A file that is there but cannot be looked at is neither absent nor other
// bytes: the caller must not write over it unsaved.
TEST_F(ExistingFileTest, AFileThatCannotBeOpenedOrReadGivesItsError) {
    writeFile(drive("there.txt"), "user's bytes");
    struct Case {
        const char* call;
        int error;
        int expected;
    };
    // The error follows the errno and not the call: EIO gives the same code from open, fstat and
    // read.
    const Case cases[] = {
        {"open", EIO, plat::kErrorIoDevice},
        {"open", EACCES, plat::kErrorAccessDenied},
        {"open", EMFILE, plat::kErrorTooManyOpenFiles},
        {"fstat", EIO, plat::kErrorIoDevice},
        {"read", EIO, plat::kErrorIoDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error));
        const plat::ScopedFault fault(plat::Facility::files, 1, c.error, c.call);
        // The expected bytes equal those of the file, so identical can be false only because of
        // the fault. Each fault ends with its round, and the file is read back after the last one.
        const ExistingFile existing = compareWith("C:\\Kavo\\there.txt", "user's bytes");
        EXPECT_TRUE(fault.fired());
        EXPECT_TRUE(existing.exists);
        EXPECT_FALSE(existing.identical);
        EXPECT_EQ(existing.error, c.expected);
    }
    EXPECT_EQ(readFile(drive("there.txt")), "user's bytes");
}

}  // namespace
}  // namespace existing_file_test
