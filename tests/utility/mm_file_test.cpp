#include "utility/mm_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"

namespace mm_file_test {
namespace {

using KUtils::kGenericRead;
using KUtils::kGenericWrite;

using StreamHolder = std::unique_ptr<PMMFileStream, decltype(&PMMFileStream::release)>;

StreamHolder viewOf(PMMFile& file, int64_t offset, int64_t length) {
    return StreamHolder(PMMFileStream::create(&file, offset, length), &PMMFileStream::release);
}

// Bytes that differ from one position to the next, so that a shifted read shows.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

class MMFileTest : public TempPlatformRoot {
protected:
    std::string at(const std::string& name) const { return work() + "/" + name; }

    std::string readView(PMMFileStream& stream, int length, int expectedResult = 0) {
        std::string bytes(static_cast<size_t>(length), '-');
        int count = -1;
        EXPECT_EQ(stream.read(bytes.data(), length, &count), expectedResult);
        EXPECT_EQ(count, expectedResult == 0 ? length : 0);
        return bytes;
    }
};

TEST_F(MMFileTest, AViewAtOffset70000ReadsWhatDdReadsThere) {
    const std::string path = at("data.bin");
    writeFile(path, patterned(200000));
    PMMFile file;
    ASSERT_EQ(file.open(path.c_str(), kGenericRead, true), 0);
    ASSERT_TRUE(file.isValid());
    StreamHolder stream = viewOf(file, 70000, 1000);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PMMFileStream::getAllocationGranularity(), 65536);
    EXPECT_EQ(stream->getViewOffset(), 4464);  // mapped from 65536 on
    EXPECT_EQ(stream->getSize(), 1000);

    const std::string expected = commandOutput("dd if='" + path + "' bs=1 skip=70000 count=1000 2>/dev/null");
    ASSERT_EQ(expected.size(), 1000u);
    EXPECT_EQ(readView(*stream, 1000), expected);
    EXPECT_EQ(stream->isEof(), 1);
}

TEST_F(MMFileTest, TransfersMoveAllTheirBytesOrNone) {
    writeFile(at("f"), "0123456789");
    PMMFile file;
    ASSERT_EQ(file.open(at("f").c_str(), kGenericRead | kGenericWrite, false), 0);
    StreamHolder stream = viewOf(file, 2, 6);  // "234567"
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->seek(1), 0);
    EXPECT_EQ(readView(*stream, 10, -1), std::string(10, '-'));
    EXPECT_EQ(stream->tell(), 1);
    EXPECT_EQ(readView(*stream, 5), "34567");
    ASSERT_EQ(stream->seek(4), 0);
    int count = -1;
    EXPECT_EQ(stream->write("abc", 3, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream->write("ab", 2, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(stream->write("x", -1, &count), -1);
    EXPECT_EQ(stream->close(), 0);
    EXPECT_EQ(readFile(at("f")), "012345ab89");  // shared with the file
}

TEST_F(MMFileTest, AReadOnlyViewRefusesWrites) {
    writeFile(at("f"), "0123456789");
    PMMFile file;
    ASSERT_EQ(file.open(at("f").c_str(), kGenericRead, true), 0);
    EXPECT_TRUE(file.isReadOnly());
    StreamHolder stream = viewOf(file, 0, 10);
    ASSERT_NE(stream, nullptr);
    int count = -1;
    EXPECT_EQ(stream->write("x", 1, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(readView(*stream, 3), "012");
    EXPECT_EQ(readFile(at("f")), "0123456789");

    // Any other access without write asks for a read/write mapping, which a
    // file opened for reading cannot give.
    PMMFile other;
    EXPECT_EQ(other.open(at("f").c_str(), kGenericRead | 0x20000000u, true), plat::kErrorAccessDenied);
    EXPECT_FALSE(other.isValid());
}

TEST_F(MMFileTest, ViewsBeyondTheFileAreRefusedWhenMapped) {
    writeFile(at("f"), "0123456789");
    writeFile(at("empty"), "");
    PMMFile file;
    ASSERT_EQ(file.open(at("f").c_str(), kGenericRead, false), 0);
    EXPECT_NE(viewOf(file, 0, 10), nullptr);
    EXPECT_NE(viewOf(file, 9, 1), nullptr);
    EXPECT_EQ(viewOf(file, 0, 11), nullptr);
    EXPECT_EQ(viewOf(file, 10, 1), nullptr);
    EXPECT_EQ(viewOf(file, 70000, 1), nullptr);
    EXPECT_EQ(viewOf(file, -1, 1), nullptr);
    EXPECT_EQ(viewOf(file, 0, -1), nullptr);

    PMMFile empty;
    EXPECT_EQ(empty.open(at("empty").c_str(), kGenericRead, false), plat::kErrorFileInvalid);
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(viewOf(empty, 0, 0), nullptr);
    EXPECT_EQ(empty.open(at("missing").c_str(), kGenericRead, false), plat::kErrorFileNotFound);

    file.close();
    EXPECT_FALSE(file.isValid());
    EXPECT_EQ(viewOf(file, 0, 1), nullptr);
}

TEST_F(MMFileTest, SeeksStayWithinTheRange) {
    writeFile(at("f"), "0123456789");
    PMMFile file;
    ASSERT_EQ(file.open(at("f").c_str(), kGenericRead, false), 0);
    StreamHolder stream = viewOf(file, 0, 10);
    ASSERT_NE(stream, nullptr);
    const struct {
        int which;  // 0 seek, 1 seekRelative, 2 seekFromEnd
        int64_t argument;
        int result;
        int64_t position;
    } rows[] = {
        {0, 9, 0, 9},  {0, 10, -1, 4}, {0, -1, -1, 4}, {1, 5, 0, 9},
        {1, 6, -1, 4}, {1, -4, 0, 0},  {1, -5, -1, 4}, {2, 0, 0, 10},  // the end, which seek itself refuses
        {2, 10, 0, 0}, {2, 11, -1, 4}, {2, -1, -1, 4},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(stream->seek(4), 0);
        const int result = row.which == 0   ? stream->seek(row.argument)
                           : row.which == 1 ? stream->seekRelative(row.argument)
                                            : stream->seekFromEnd(row.argument);
        EXPECT_EQ(result, row.result) << row.which << " " << row.argument;
        EXPECT_EQ(stream->tell(), row.position) << row.which << " " << row.argument;
    }
    EXPECT_EQ(stream->truncate(), -1);
    EXPECT_EQ(stream->getFileSize(at("f").c_str()), -1);
    EXPECT_EQ(stream->openLog(at("log").c_str(), 1), -1);
}

TEST_F(MMFileTest, CloseUnmapsAndLeavesNothingUsable) {
    writeFile(at("f"), "0123456789");
    PMMFile file;
    ASSERT_EQ(file.open(at("f").c_str(), kGenericRead | kGenericWrite, false), 0);
    StreamHolder stream = viewOf(file, 0, 10);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getOpenCount(), 1);
    EXPECT_EQ(stream->open(), 0);
    EXPECT_EQ(stream->flush(), 0);
    EXPECT_EQ(stream->close(), 0);
    EXPECT_EQ(stream->getOpenCount(), 0);
    EXPECT_EQ(stream->close(), 0);
    EXPECT_EQ(stream->open(), -1);
    EXPECT_EQ(stream->flush(), -1);
    EXPECT_EQ(stream->seek(0), -1);
    EXPECT_EQ(stream->getSize(), -1);
    EXPECT_EQ(stream->tell(), -1);
    EXPECT_EQ(stream->isEof(), 1);
    char byte = 0;
    int count = -1;
    EXPECT_EQ(stream->read(&byte, 1, &count), -1);
    EXPECT_EQ(stream->openFile(at("f").c_str(), kGenericRead, 0, 0), -1);  // a view cannot reopen
}

TEST_F(MMFileTest, CloseReportsAFailedFlush) {
    writeFile(at("f"), "0123456789");
    PMMFile file;
    ASSERT_EQ(file.open(at("f").c_str(), kGenericRead | kGenericWrite, false), 0);
    StreamHolder stream = viewOf(file, 0, 10);
    ASSERT_NE(stream, nullptr);
    int count = 0;
    ASSERT_EQ(stream->write("abc", 3, &count), 0);
    {
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "msync");
        EXPECT_EQ(stream->close(), plat::kErrorIoDevice);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(stream->getOpenCount(), 0);  // unmapped all the same
    EXPECT_EQ(readFile(at("f")), "abc3456789");
}

TEST_F(MMFileTest, BlockOperationsWorkOnAView) {
    writeFile(at("f"), std::string(16, '\0'));
    PMMFile file;
    ASSERT_EQ(file.open(at("f").c_str(), kGenericRead | kGenericWrite, false), 0);
    StreamHolder stream = viewOf(file, 0, 16);
    ASSERT_NE(stream, nullptr);
    int count = 0;
    ASSERT_EQ(stream->writeBlock("abc", 3, &count), 0);
    ASSERT_EQ(stream->seek(0), 0);
    char text[8];
    uint16_t maxLength = sizeof text;
    ASSERT_EQ(stream->readString(text, &maxLength, &count), 0);
    EXPECT_STREQ(text, "abc");
}

}  // namespace
}  // namespace mm_file_test
