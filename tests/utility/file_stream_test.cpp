/*
 * Runs PFileStream against real files in a temporary folder and compares its results with what
 * ends up on disk. A stream remembers path, access and mode, so several tests open it, act, close
 * it and then open it again from the stored values. Errors come back as platform error codes, or
 * as -1 from the calls that return a size or a position. Injected faults and descriptor counts
 * cover what cannot be seen in file contents: failed closes and handles left open.
 */
#include "utility/file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace file_stream_test {
namespace {

namespace fs = std::filesystem;

using KUtils::kFileShareRead;
using KUtils::kGenericRead;
using KUtils::kGenericWrite;

constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite;

class FileStreamTest : public TempPlatformRoot {
protected:
    std::string at(const std::string& name) const { return work() + "/" + name; }

    // Sizes the buffer from getSize and then rewinds, so the stream is left at its end. The file
    // must be open for reading: without one getSize gives -1, which the cast would turn into an
    // enormous length.
    static std::string readAll(PFileStream& stream) {
        std::string text(static_cast<size_t>(stream.getSize()), '\0');
        int count = 0;
        EXPECT_EQ(stream.seek(0), 0);
        EXPECT_EQ(stream.read(text.data(), static_cast<int>(text.size()), &count), 0);
        text.resize(static_cast<size_t>(count));
        return text;
    }
};

// Opening an existing file fails when it is missing, and mode 1 does the same. Open-always keeps
// old content or creates an empty file, and create-always empties the file, also when the
// sequential scan flag is added.
TEST_F(FileStreamTest, ModesChooseHowTheFileIsOpened) {
    const struct {
        int mode;
        bool exists;
        int result;
        std::string contentAfter;  // "-" when the file must not exist
    } rows[] = {
        {PFileStream::kModeOpenExisting, false, plat::kErrorFileNotFound, "-"},
        {1, false, plat::kErrorFileNotFound, "-"},
        {PFileStream::kModeOpenExisting, true, 0, "old"},
        {PFileStream::kModeOpenAlways, false, 0, ""},
        {PFileStream::kModeOpenAlways, true, 0, "old"},
        {PFileStream::kModeCreateAlways, true, 0, ""},
        {PFileStream::kModeCreateAlways | PFileStream::kModeSequentialScan, true, 0, ""},
    };
    for (const auto& row : rows) {
        const std::string path = at("mode.txt");
        // Clears what the previous row left behind. Removing a missing file is no error here, so
        // the first row passes too.
        fs::remove(path);
        if (row.exists) writeFile(path, "old");
        PFileStream stream;
        EXPECT_EQ(stream.openFile(path.c_str(), kReadWrite, kFileShareRead, row.mode), row.result) << row.mode;
        EXPECT_EQ(stream.getOpenCount(), row.result == 0 ? 1 : 0);
        if (row.contentAfter == "-") {
            EXPECT_FALSE(fs::exists(path)) << row.mode;
        } else {
            EXPECT_EQ(readFile(path), row.contentAfter) << row.mode;
        }
    }
    // Open-always creates a missing file but not its missing folders, which is reported as a path
    // error and not as a missing file.
    PFileStream stream;
    EXPECT_EQ(stream.openFile(at("no/such/folder.txt").c_str(), kReadWrite, 0, PFileStream::kModeOpenAlways),
              plat::kErrorPathNotFound);
    EXPECT_EQ(stream.openFile(nullptr, kReadWrite, 0, PFileStream::kModeOpenAlways), plat::kErrorInvalidParameter);
}

TEST_F(FileStreamTest, PathsArePlatformPaths) {
    PFileStream stream;
    // Drive C is a folder below the root, and the non-ASCII characters of the name must arrive
    // there unchanged.
    ASSERT_EQ(stream.openFile("C:\\Größe €.txt", kReadWrite, kFileShareRead, PFileStream::kModeCreateAlways), 0);
    ASSERT_EQ(stream.writeString("drive c"), 0);
    ASSERT_EQ(stream.close(), 0);
    EXPECT_EQ(readFile(root() + "/drives/c/Größe €.txt"), "drive c");
    // Takes the size by path, with the stream already closed: "drive c" has 7 bytes. A missing
    // file and a null path both give -1, which keeps them apart from an empty file.
    EXPECT_EQ(stream.getFileSize("C:\\Größe €.txt"), 7);
    EXPECT_EQ(stream.getFileSize("C:\\missing.txt"), -1);
    EXPECT_EQ(stream.getFileSize(nullptr), -1);
}

// The two lowest bits of the mode decide. 5 & 3 is 1, which appends, while 0, 2 and 3 start with
// an empty file. Appending to a missing log creates it.
TEST_F(FileStreamTest, OpenLogAppendsOrTruncates) {
    const struct {
        int mode;
        bool exists;
        std::string content;
    } rows[] = {
        {PFileStream::kLogAppend, true, "first\r\nsecond\r\n"},
        {PFileStream::kLogAppend, false, "second\r\n"},
        {0, true, "second\r\n"},
        {2, true, "second\r\n"},
        {3, true, "second\r\n"},
        {5, true, "first\r\nsecond\r\n"},  // only bits 0-1 count
    };
    for (const auto& row : rows) {
        const std::string path = at("install.log");
        fs::remove(path);
        if (row.exists) writeFile(path, "first\r\n");
        PFileStream stream;
        // Only stores the values: no file named "unused" exists, yet the call succeeds. The stored
        // access is read-only, so the write further down shows that openLog uses access of its
        // own.
        ASSERT_EQ(stream.setFile("unused", kGenericRead, 0, PFileStream::kModeOpenExisting), 0);
        ASSERT_EQ(stream.openLog(path.c_str(), row.mode), 0) << row.mode;
        ASSERT_EQ(stream.writeString("second\r\n"), 0);
        ASSERT_EQ(stream.close(), 0);
        EXPECT_EQ(readFile(path), row.content) << row.mode;

        // The stored access and mode stay: open reads the log's path again
        // with them, which would refuse a missing file.
        fs::remove(path);
        EXPECT_EQ(stream.open(), plat::kErrorFileNotFound);
    }
}

// The offset is added to the size. With 10 bytes, -1 lands on 9, 5 lands on 15, and -11 would give
// -1 and is refused.
TEST_F(FileStreamTest, SeekFromEndCountsForwardFromTheEnd) {
    writeFile(at("data"), "0123456789");
    PFileStream stream;
    ASSERT_EQ(stream.openFile(at("data").c_str(), kGenericRead, kFileShareRead, 0), 0);
    char byte = 0;
    int count = 0;
    ASSERT_EQ(stream.seekFromEnd(-1), 0);  // the last byte
    EXPECT_EQ(stream.tell(), 9);
    EXPECT_EQ(stream.read(&byte, 1, &count), 0);
    EXPECT_EQ(byte, '9');
    EXPECT_EQ(stream.isEof(), 1);
    EXPECT_EQ(stream.read(&byte, 1, &count), 0);  // at the end: success, nothing read
    EXPECT_EQ(count, 0);

    ASSERT_EQ(stream.seekFromEnd(0), 0);
    EXPECT_EQ(stream.tell(), 10);
    ASSERT_EQ(stream.seekFromEnd(5), 0);  // past the end is a position for files
    EXPECT_EQ(stream.tell(), 15);
    EXPECT_EQ(stream.seekFromEnd(-11), plat::kErrorNegativeSeek);
    ASSERT_EQ(stream.seek(3), 0);
    ASSERT_EQ(stream.seekRelative(-2), 0);
    EXPECT_EQ(stream.tell(), 1);
    EXPECT_EQ(stream.isEof(), 0);
    // From position 1 this would reach -1, so relative seeks are refused by the same rule.
    EXPECT_EQ(stream.seekRelative(-2), plat::kErrorNegativeSeek);

    // The memory stream counts the other way.
    char block[] = "0123456789";
    PBufStream memory;
    ASSERT_EQ(memory.attach(block, 10), 0);
    // Here the offset is subtracted from the size: 10 - 1 is 9. An offset of -1 would give 11,
    // outside the block, and fails. Code that swaps one stream kind for the other must therefore
    // flip the sign.
    ASSERT_EQ(memory.seekFromEnd(1), 0);
    EXPECT_EQ(memory.tell(), 9);
    EXPECT_EQ(memory.seekFromEnd(-1), -1);
}

TEST_F(FileStreamTest, WritesTruncatesAndFlushes) {
    PFileStream stream;
    ASSERT_EQ(stream.openFile(at("out").c_str(), kReadWrite, 0, PFileStream::kModeCreateAlways), 0);
    int count = 0;
    ASSERT_EQ(stream.write("0123456789", 10, &count), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(stream.getSize(), 10);
    ASSERT_EQ(stream.seek(4), 0);
    // Cuts at the current position, so the seek to 4 decides what remains: "0123".
    ASSERT_EQ(stream.truncate(), 0);
    EXPECT_EQ(stream.getSize(), 4);
    EXPECT_EQ(stream.flush(), 0);
    EXPECT_EQ(readAll(stream), "0123");
    // A negative length is refused on a stream that is open for both directions, so the error
    // comes from the length and not from the access.
    EXPECT_EQ(stream.write("x", -1, &count), plat::kErrorInvalidParameter);
    EXPECT_EQ(stream.read(&count, -1, &count), plat::kErrorInvalidParameter);

    // A block keeps a path's terminating zero as the backup file stores it.
    ASSERT_EQ(stream.seek(0), 0);
    // The length 9 is the eight characters of the path plus its terminating zero. writeBlock puts
    // the length in front as two bytes, low byte first, which makes 11 bytes in the file.
    ASSERT_EQ(stream.writeBlock("C:\\a.txt", 9, &count), 0);
    ASSERT_EQ(stream.seek(0), 0);
    char path[32];
    // Goes in as the room in the buffer, 32, and comes back as the stored length, 9.
    uint16_t maxLength = sizeof path;
    ASSERT_EQ(stream.readString(path, &maxLength, &count), 0);
    EXPECT_STREQ(path, "C:\\a.txt");
    EXPECT_EQ(maxLength, 9);
    ASSERT_EQ(stream.close(), 0);
    // The literal is split because the C of the path is a hex digit and would otherwise join the
    // \x00 escape. The explicit 11 is needed since the text contains zero bytes.
    EXPECT_EQ(readFile(at("out")), std::string("\x09\x00"
                                               "C:\\a.txt\x00",
                                               11));
}

// Operations that return an error code report an invalid handle, while flush, getSize and tell
// answer -1.
TEST_F(FileStreamTest, WithoutAFileEveryOperationFails) {
    PFileStream stream;
    int count = 0;
    char byte = 0;
    EXPECT_EQ(stream.close(), plat::kErrorInvalidHandle);
    EXPECT_EQ(stream.read(&byte, 1, &count), plat::kErrorInvalidHandle);
    EXPECT_EQ(stream.write(&byte, 1, &count), plat::kErrorInvalidHandle);
    EXPECT_EQ(stream.seek(0), plat::kErrorInvalidHandle);
    EXPECT_EQ(stream.truncate(), plat::kErrorInvalidHandle);
    EXPECT_EQ(stream.flush(), -1);
    EXPECT_EQ(stream.getSize(), -1);
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_EQ(stream.getOpenCount(), 0);
}

TEST_F(FileStreamTest, AFailedCloseForgetsTheFileButKeepsTheCount) {
    PFileStream stream;
    ASSERT_EQ(stream.openFile(at("f").c_str(), kReadWrite, 0, PFileStream::kModeCreateAlways), 0);
    {
        // Makes the first close call in this scope fail with EIO, which the stream reports as an
        // I/O device error. The fired check proves that the close really got that far.
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "close");
        EXPECT_EQ(stream.close(), plat::kErrorIoDevice);
        EXPECT_TRUE(fault.fired());
    }
    // The count stays at 1 because the close did not succeed, but the handle is gone, so a second
    // close has nothing to work on. A count above zero therefore does not prove that a file is
    // open.
    EXPECT_EQ(stream.getOpenCount(), 1);
    EXPECT_EQ(stream.close(), plat::kErrorInvalidHandle);
}

TEST_F(FileStreamTest, ReopeningClosesTheOpenFileFirst) {
    writeFile(at("a"), "a");
    PFileStream stream;
    ASSERT_EQ(stream.openFile(at("a").c_str(), kGenericRead, 0, 0), 0);
    // Taken while the file is open. An equal count after open and openLog means that each gave up
    // the previous descriptor, and the final close brings it one lower.
    const int descriptors = openDescriptorCount();
    ASSERT_EQ(stream.open(), 0);
    ASSERT_EQ(stream.openLog(at("log").c_str(), PFileStream::kLogAppend), 0);
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(stream.getOpenCount(), 1);
    ASSERT_EQ(stream.close(), 0);
    EXPECT_EQ(openDescriptorCount(), descriptors - 1);
}

TEST_F(FileStreamTest, DestructionClosesTheFile) {
    const int descriptors = openDescriptorCount();
    {
        // The inner scope ends the stream's life without a call to close, so the drop back to the
        // first count is the destructor's work.
        PFileStream stream;
        ASSERT_EQ(stream.openFile(at("f").c_str(), kReadWrite, 0, PFileStream::kModeCreateAlways), 0);
        EXPECT_EQ(openDescriptorCount(), descriptors + 1);
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace file_stream_test
