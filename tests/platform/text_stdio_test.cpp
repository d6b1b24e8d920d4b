/*
 * Checks plat::openStdioStream, which returns a C stream whose text modes write a newline as CR LF
 * and turn the pair back when reading, while binary modes pass bytes through. Most cases write or
 * read through such a stream and compare with the raw bytes that writeFile and readFile handle.
 * Others make a chosen system call fail through ScopedFault and check that the failure reaches the
 * caller. Failed opens must also leave existing files whole and new ones unmade.
 */
#include "platform/text_stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"

namespace text_stdio_test {
namespace {

namespace fs = std::filesystem;

class TextStdio : public TempPlatformRoot {
protected:
    std::string path(const char* name) const { return work() + "/" + name; }

    // Everything a stream of the mode reads from the file, byte by byte
    // through a one-byte buffer when tiny is set.
    static std::string readAll(const std::string& file, const char* mode, bool tiny = false) {
        FILE* stream = plat::openStdioStream(file, mode);
        EXPECT_NE(stream, nullptr);
        if (stream == nullptr) return {};
        // setvbuf has to come before any other operation on the stream. With one byte of buffer, a
        // CR and its LF arrive in separate reads.
        if (tiny) std::setvbuf(stream, nullptr, _IOFBF, 1);
        std::string text;
        // c is an int so that a byte of 0xFF stays distinct from EOF.
        for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text += static_cast<char>(c);
        // fgetc returns EOF for an error as well as for the end, so this tells a failed read from
        // a finished one.
        EXPECT_FALSE(std::ferror(stream));
        std::fclose(stream);
        return text;
    }
};

TEST_F(TextStdio, TextModeWritesCrLfAndReadsItBack) {
    FILE* stream = plat::openStdioStream(path("t.txt"), "wt");
    ASSERT_NE(stream, nullptr);
    std::fputs("one\ntwo\r\nthree\n", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    // A CR goes before each LF even where one stands already, so "two\r\n" becomes "two\r\r\n".
    // Reading drops just the CR next to the LF, which gives the original text back.
    EXPECT_EQ(readFile(path("t.txt")), "one\r\ntwo\r\r\nthree\r\n");
    EXPECT_EQ(readAll(path("t.txt"), "rt"), "one\ntwo\r\nthree\n");
    // With neither t nor b in the mode, the stream is a text one.
    EXPECT_EQ(readAll(path("t.txt"), "r"), "one\ntwo\r\nthree\n");
    EXPECT_EQ(readAll(path("t.txt"), "rb"), "one\r\ntwo\r\r\nthree\r\n");
}

TEST_F(TextStdio, ReadingTranslatesWhateverTheBufferSize) {
    // A CR is dropped only when an LF follows it directly, so "\r\r\n\r" reads as "\r\n\r". The
    // byte 0x1A ends the text, and what follows it is not returned. The literals are split after
    // \x1A because the d of "dropped" would otherwise be read as another hex digit.
    const struct {
        const char* name;
        std::string raw;
        std::string text;
    } rows[] = {
        {"pairs", "a\r\nb\r\n", "a\nb\n"},
        {"lone CR", "a\rb\r", "a\rb\r"},
        {"CR runs", "\r\r\n\r", "\r\n\r"},
        {"end of text",
         "kept\r\n\x1A"
         "dropped\r\n",
         "kept\n"},
        {"end of text first",
         "\x1A"
         "x",
         ""},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        writeFile(path("r.txt"), row.raw);
        EXPECT_EQ(readAll(path("r.txt"), "rt"), row.text) << row.name;
        EXPECT_EQ(readAll(path("r.txt"), "rt", true), row.text) << row.name << " (one-byte buffer)";
    }
    // A CR LF pair split across the stream's reads of the file.
    std::string raw;
    std::string text;
    // Makes 18000 raw bytes that must read as 15000, more than a stream's usual buffer takes in at
    // once.
    for (int i = 0; i < 3000; ++i) {
        raw += "line\r\n";
        text += "line\n";
    }
    writeFile(path("long.txt"), raw);
    EXPECT_EQ(readAll(path("long.txt"), "rt"), text);
}

TEST_F(TextStdio, LinesReadWithFgetsEndInNewline) {
    writeFile(path("ini.txt"), "[s]\r\nkey=value\r\n");
    FILE* stream = plat::openStdioStream(path("ini.txt"), "r");
    ASSERT_NE(stream, nullptr);
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "[s]\n");
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    EXPECT_STREQ(line, "key=value\n");
    EXPECT_EQ(std::fgets(line, sizeof line, stream), nullptr);
    std::fclose(stream);
}

TEST_F(TextStdio, AppendAndUpdateModes) {
    writeFile(path("a.txt"), "first\r\n");
    FILE* stream = plat::openStdioStream(path("a.txt"), "at");
    ASSERT_NE(stream, nullptr);
    std::fputs("second\n", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(readFile(path("a.txt")), "first\r\nsecond\r\n");

    stream = plat::openStdioStream(path("a.txt"), "r+b");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fseek(stream, 0, SEEK_END), 0);
    // "first\r\n" is 7 bytes and "second\r\n" is 8, so the end is at 15.
    EXPECT_EQ(std::ftell(stream), 15);
    ASSERT_EQ(std::fseek(stream, 1, SEEK_SET), 0);
    std::fputc('I', stream);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(readFile(path("a.txt")), "fIrst\r\nsecond\r\n");

    stream = plat::openStdioStream(path("a.txt"), "w+");
    ASSERT_NE(stream, nullptr);
    std::fputs("x\n", stream);
    ASSERT_EQ(std::fflush(stream), 0);
    // The position counts bytes in the file: x, CR and LF make 3, though only two characters were
    // written.
    EXPECT_EQ(std::ftell(stream), 3);
    // C requires a flush or a repositioning between writing and reading on an update stream.
    std::rewind(stream);
    EXPECT_EQ(std::fgetc(stream), 'x');
    EXPECT_EQ(std::fgetc(stream), '\n');
    std::fclose(stream);
}

TEST_F(TextStdio, RefusesBadModesAndFolders) {
    // The list covers an empty mode, unknown letters, r together with w, b together with t, x
    // without w, and a ccs part. errno is cleared first so that a value left by the previous mode
    // cannot satisfy the check.
    for (const char* mode : {"", "q", "rw", "rbt", "rx", "r,ccs=UTF-8", "z+"}) {
        errno = 0;
        EXPECT_EQ(plat::openStdioStream(path("m.txt"), mode), nullptr) << mode;
        EXPECT_EQ(errno, EINVAL) << mode;
    }
    errno = 0;
    EXPECT_EQ(plat::openStdioStream(work(), "r"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    // A folder opened as a file gives access denied in Windows terms, so EISDIR has to map to that
    // code.
    EXPECT_EQ(plat::win32Error(errno), plat::kErrorAccessDenied);
    errno = 0;
    EXPECT_EQ(plat::openStdioStream(path("missing"), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    writeFile(path("exists"), "x");
    EXPECT_EQ(plat::openStdioStream(path("exists"), "wx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    // In Microsoft's fopen, c asks for commits to disk and N for a handle that is not inherited.
    // Here they only have to be accepted.
    FILE* stream = plat::openStdioStream(path("hinted"), "wbcN");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
}

TEST_F(TextStdio, DescriptorsAreClosedOnExec) {
    FILE* stream = plat::openStdioStream(path("c.txt"), "w");
    ASSERT_NE(stream, nullptr);
    int flags = -1;
    // A stream made by fopencookie has no descriptor for fileno to return, so it is looked up by
    // the path its /proc entry links to.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != path("c.txt")) continue;
        flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    }
    // Has to come before the next check: -1 has every bit set, so a descriptor that was not found
    // would otherwise pass as close-on-exec.
    ASSERT_NE(flags, -1);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    std::fclose(stream);
}

TEST_F(TextStdio, CommitReachesTheFile) {
    FILE* stream = plat::openStdioStream(path("c.txt"), "wt");
    ASSERT_NE(stream, nullptr);
    std::fputs("a\n", stream);
    // Nothing has flushed the stream yet, so the bytes can be in the file only if the commit moves
    // the buffered text there first.
    ASSERT_EQ(plat::commitStream(stream), 0);
    EXPECT_EQ(readFile(path("c.txt")), "a\r\n");
    std::fclose(stream);
    EXPECT_EQ(plat::commitStream(nullptr), -1);
}

TEST_F(TextStdio, WriteAndCloseFailuresReachTheCaller) {
    FILE* stream = plat::openStdioStream(path("full.txt"), "wt");
    ASSERT_NE(stream, nullptr);
    // The text only goes into the stream's buffer, so the fault set next is met by the flush.
    std::fputs("buffered\n", stream);
    {
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_NE(std::fflush(stream), 0);
        EXPECT_TRUE(fault.fired());
    }
    std::fclose(stream);

    stream = plat::openStdioStream(path("close.txt"), "wb");
    ASSERT_NE(stream, nullptr);
    // Set after the open, so the close that fails is the one fclose makes for this stream.
    plat::ScopedFault fault(plat::Facility::files, 1, EIO, "close");
    EXPECT_NE(std::fclose(stream), 0);
    EXPECT_TRUE(fault.fired());
}

// An open that fails after its descriptor was had destroys nothing: a file
// that was there keeps its bytes, one the open made is gone again.
TEST_F(TextStdio, AFailedOpenLeavesWhatStoodAndRemovesWhatItMade) {
    struct Case {
        const char* mode;
        const char* call;
    };
    // The ftruncate row holds the open to emptying the file as a separate step. Had O_TRUNC been
    // used, the old bytes would be gone before a later fstat or fopencookie could fail.
    const Case cases[] = {
        {"wb", "fstat"},  {"wb", "fopencookie"}, {"wt", "fstat"},       {"wt", "fopencookie"},
        {"w+b", "fstat"}, {"ab", "fstat"},       {"at", "fopencookie"}, {"wb", "ftruncate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.call);
        // Written anew for each row, so one row's damage cannot carry over into the next.
        writeFile(path("there.txt"), "the user's bytes\r\n");
        {
            const plat::ScopedFault fault(plat::Facility::files, 1, EIO, c.call);
            EXPECT_EQ(plat::openStdioStream(path("there.txt"), c.mode), nullptr);
            EXPECT_EQ(errno, EIO);
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(readFile(path("there.txt")), "the user's bytes\r\n");

        // A new file is never truncated, so its open meets no ftruncate.
        if (std::string(c.call) == "ftruncate") continue;
        {
            const plat::ScopedFault fault(plat::Facility::files, 1, EIO, c.call);
            EXPECT_EQ(plat::openStdioStream(path("new.txt"), c.mode), nullptr);
            EXPECT_TRUE(fault.fired());
        }
        // This also leaves the name free, so the next row again opens a file that does not exist.
        EXPECT_FALSE(fs::exists(path("new.txt")));
    }
}

TEST_F(TextStdio, WritingModesEmptyAnExistingFileAndMakeNoneThroughALink) {
    writeFile(path("there.txt"), "old bytes");
    FILE* stream = plat::openStdioStream(path("there.txt"), "wb");
    ASSERT_NE(stream, nullptr);
    std::fputs("new", stream);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(readFile(path("there.txt")), "new");

    // A link that names nothing leads to no file the open would make.
    fs::create_symlink(path("target.txt"), path("link.txt"));
    // A plain open with O_CREAT would follow the link and make target.txt.
    EXPECT_EQ(plat::openStdioStream(path("link.txt"), "wb"), nullptr);
    EXPECT_FALSE(fs::exists(path("target.txt")));
}

// A writing mode empties a regular file only: a pipe or a device opens to
// be written as the run-time's open leaves it, which passes them over.
TEST_F(TextStdio, APipeOrADeviceOpensToBeWrittenWithNothingToEmpty) {
    // Opening a pipe only for writing would wait for a reader. The w+b mode used for it below also
    // reads, so on Linux the open returns at once.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* mode;
    } cases[] = {{"/dev/null", "w"}, {"/dev/null", "wb"}, {"/dev/null", "w+"}, {path("pipe"), "w+b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.mode);
        FILE* stream = plat::openStdioStream(c.path, c.mode);
        ASSERT_NE(stream, nullptr) << std::strerror(errno);
        // glibc's fputs returns 1 on success, where the C standard promises only a value that is
        // not negative.
        EXPECT_EQ(std::fputs("bytes", stream), 1);
        EXPECT_EQ(std::fclose(stream), 0);
    }
    std::unique_ptr<plat::File> file;
    // Both dispositions empty a regular file, so the native open must pass over a device in the
    // same way as the streams above.
    EXPECT_EQ(plat::native::open("/dev/null", plat::kAccessWrite, plat::Disposition::createAlways, file), 0);
    EXPECT_EQ(plat::native::open("/dev/null", plat::kAccessWrite, plat::Disposition::truncateExisting, file), 0);
}

}  // namespace
}  // namespace text_stdio_test
