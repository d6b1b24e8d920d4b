/*
 * Checks the MD5 trailers that appendChecksum() puts at a file's end and verifyChecksum() looks
 * for. Type 1 is the marker "MD5SUM: " with the digest of all bytes before it, 24 bytes in all;
 * type 2 is "v2sum: " with the digest of the bytes from offset 5000 up to the marker, 23 in all.
 * verifyChecksum() gives 1 or 0, while appendChecksum() gives 0 or an errno value. Trailers built
 * by the helpers and by shell tools go to verifyChecksum(), and Python checks those that
 * appendChecksum() writes.
 */
#include "utility/checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "platform/system_call.h"
#include "tests/support/test_files.h"
#include "utility/md5.h"

namespace checksum_test {
namespace {

namespace fs = std::filesystem;

// Bytes that hold no marker.
std::string filler(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps, which this generator relies on. The upper bits are used
        // because the low ones repeat after short cycles, and the letters a to z cannot form a
        // marker, which needs a colon and a space.
        seed = seed * 1103515245 + 12345;
        bytes[i] = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return bytes;
}

// Bytes of every value, as in a program; a fixed seed keeps them free of markers.
std::string randomBytes(size_t size) {
    std::mt19937 random(4093);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() >> 24);
    return bytes;
}

// Several search windows long, and neither a whole number of read pieces nor
// of MD5 blocks.
constexpr size_t kProgramSize = 600001;

std::string digestOf(const std::string& bytes) {
    unsigned char digest[16];
    KUtils::md5(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

std::string withType1(const std::string& bytes) { return bytes + "MD5SUM: " + digestOf(bytes); }
// With 5000 bytes or fewer nothing is protected and the digest is that of no bytes;
// verifyChecksum() must refuse such a trailer.
std::string withType2(const std::string& bytes) {
    return bytes + "v2sum: " + digestOf(bytes.size() > 5000 ? bytes.substr(5000) : std::string());
}

class ChecksumTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X's, so this must be a writable array.
        char folder[] = "/tmp/kavo-checksum-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/program";
    }
    void TearDown() override { fs::remove_all(folder_); }

    int verify(const std::string& bytes) {
        writeFile(path_, bytes);
        return KUtils::verifyChecksum(path_.c_str());
    }

    int shell(const std::string& command) { return std::system(("cd '" + folder_ + "' && " + command).c_str()); }

    std::string folder_;
    std::string path_;
};

TEST_F(ChecksumTest, VerifiesTrailersBuiltWithCoreutils) {
    // A file the search window holds whole, and one it sees only the end of.
    for (const size_t size : {size_t{12345}, kProgramSize}) {
        SCOPED_TRACE(size);
        writeFile(folder_ + "/data", randomBytes(size));
        // md5sum prints hex, so its 32 digits are upper-cased to suit basenc's base16 alphabet and
        // decoded into 16 raw bytes behind the marker.
        ASSERT_EQ(shell("cp data t1 && md5sum < t1 | cut -c1-32 | tr a-f A-F | tr -d '\\n' > h1 && "
                        "printf 'MD5SUM: ' >> t1 && basenc --base16 -d < h1 >> t1"),
                  0);
        // tail counts from 1, so +5001 skips exactly the 5000 unprotected bytes.
        ASSERT_EQ(shell("cp data t2 && tail -c +5001 t2 | md5sum | cut -c1-32 | tr a-f A-F | tr -d '\\n' > h2 && "
                        "printf 'v2sum: ' >> t2 && basenc --base16 -d < h2 >> t2"),
                  0);
        EXPECT_EQ(KUtils::verifyChecksum((folder_ + "/t1").c_str()), 1);
        EXPECT_EQ(KUtils::verifyChecksum((folder_ + "/t2").c_str()), 1);
        EXPECT_EQ(KUtils::verifyChecksum((folder_ + "/data").c_str()), 0);
    }
}

TEST_F(ChecksumTest, AppendedTrailersVerifyWithHashlib) {
    struct Row {
        const char* setting;  // null: unset
        const char* check;    // python3 test of the file's bytes d
    };
    // The first character decides: 1 and 10 give type 1, while unset, empty and 0 give type 2.
    const Row rows[] = {
        {nullptr, "d[-23:-16] == b'v2sum: ' and hashlib.md5(d[5000:-23]).digest() == d[-16:]"},
        {"0", "d[-23:-16] == b'v2sum: ' and hashlib.md5(d[5000:-23]).digest() == d[-16:]"},
        {"", "d[-23:-16] == b'v2sum: ' and hashlib.md5(d[5000:-23]).digest() == d[-16:]"},
        {"1", "d[-24:-16] == b'MD5SUM: ' and hashlib.md5(d[:-24]).digest() == d[-16:]"},
        {"10", "d[-24:-16] == b'MD5SUM: ' and hashlib.md5(d[:-24]).digest() == d[-16:]"},
    };
    // Each row's file is checked by one python3 run for them all, which
    // prints "<row> ok" for each that passes.
    std::string script = "import hashlib\n";
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.setting ? row.setting : "(unset)");
        ScopedEnvironment environment("OLD_CHECKSUMMING", row.setting);
        const std::string path = folder_ + "/program-" + std::to_string(i);
        writeFile(path, randomBytes(kProgramSize));
        const size_t size = fs::file_size(path);
        EXPECT_EQ(KUtils::appendChecksum(path.c_str()), 0);
        EXPECT_EQ(fs::file_size(path), size + (row.setting && row.setting[0] == '1' ? 24 : 23));
        EXPECT_EQ(KUtils::verifyChecksum(path.c_str()), 1);
        // A failing check prints nothing, so the row's line is missing from the output; a nonzero
        // exit means the script itself broke.
        script += "d = open('program-" + std::to_string(i) + "', 'rb').read()\nif " + row.check + ": print('" +
                  std::to_string(i) + " ok')\n";
    }
    writeFile(folder_ + "/check.py", script);
    ASSERT_EQ(shell("python3 check.py > checked"), 0);
    const std::string checked = readFile(folder_ + "/checked");
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_NE(checked.find(std::to_string(i) + " ok\n"), std::string::npos)
            << (rows[i].setting ? rows[i].setting : "(unset)") << "\n"
            << checked;
}

TEST_F(ChecksumTest, VerifyChecksumEdgeCases) {
    const std::string data = filler(30000);
    std::string changedLate = withType2(data);
    changedLate[6000] ^= 1;
    std::string changedEarly = withType2(data);
    // Offset 4999 is the last one that type 2 leaves out of its digest, so this change must go
    // unnoticed.
    changedEarly[4999] ^= 1;
    std::string changedType1 = withType1(data);
    changedType1[0] ^= 1;
    const std::string valid = withType1(data);

    struct Row {
        const char* label;
        std::string bytes;
        int expected;
    };
    // The rows with bytes after the trailer show that the search covers the last 20000 bytes: 24 +
    // 19976 and 23 + 19977 still fit, one byte more does not. The last marker found decides, so a
    // broken trailer after a valid one fails, while a valid one may cover a broken one. At least
    // one protected byte must precede the marker, hence offset 5001 and not 5000 for type 2.
    const Row rows[] = {
        {"23 bytes", filler(23), 0},
        {"a type 1 trailer over nothing", withType1(""), 0},
        {"a type 1 trailer over one byte", withType1("x"), 1},
        {"a type 2 marker at offset 5000", withType2(filler(5000)), 0},
        {"a type 2 marker at offset 5001", withType2(filler(5001)), 1},
        {"no marker", data, 0},
        {"a protected byte changed", changedLate, 0},
        {"a type 2 byte below 5000 changed", changedEarly, 1},
        {"a type 1 byte changed", changedType1, 0},
        {"a digest cut short", valid.substr(0, valid.size() - 1), 0},
        {"type 1 followed by 19976 bytes", valid + filler(19976, 7), 1},
        {"type 1 followed by 19977 bytes", valid + filler(19977, 7), 0},
        {"type 2 followed by 19977 bytes", withType2(data) + filler(19977, 7), 1},
        {"type 2 followed by 19978 bytes", withType2(data) + filler(19978, 7), 0},
        {"a later broken trailer decides", valid + "MD5SUM: " + std::string(16, 'x'), 0},
        {"a later valid trailer decides", withType1(data + "v2sum: " + std::string(16, 'x')), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(verify(row.bytes), row.expected);
    }
    // A missing file and a folder count as unverified, with no error value of their own.
    EXPECT_EQ(KUtils::verifyChecksum((folder_ + "/missing").c_str()), 0);
    EXPECT_EQ(KUtils::verifyChecksum(folder_.c_str()), 0);
}

// A setup of tens of MB is hashed before every install: a buffer of the
// stream's own size between the system and the hash would make a read call
// per 8 KiB.
TEST_F(ChecksumTest, HashesInLargeReads) {
    constexpr size_t kSize = size_t{4} << 20;
    // 4 MiB in pieces of 256 KiB makes 16 reads, with two to spare; pieces of 8 KiB would take
    // 512.
    constexpr int kMostReads = static_cast<int>(kSize / (size_t{256} << 10)) + 2;
    writeFile(path_, randomBytes(kSize));
    // Appending goes first, as verifying needs the trailer it leaves.
    for (const bool appending : {true, false}) {
        SCOPED_TRACE(appending ? "append" : "verify");
        // The fault is set for a call number never reached, so it counts the reads and lets them
        // through.
        plat::ScopedFault reads(plat::Facility::files, INT_MAX, EIO, "pread");
        EXPECT_EQ(appending ? KUtils::appendChecksum(path_.c_str()) : KUtils::verifyChecksum(path_.c_str()),
                  appending ? 0 : 1);
        EXPECT_GT(reads.calls(), 0);
        EXPECT_LE(reads.calls(), kMostReads);
    }
}

TEST_F(ChecksumTest, AppendChecksumRefusesTrailersThatCouldNeverVerify) {
    struct Row {
        const char* setting;
        size_t size;
        int expected;
    };
    // The limits match verifyChecksum(): type 2 needs more than 5000 bytes and type 1 at least
    // one. A refused file must stay as it was.
    const Row rows[] = {{nullptr, 5000, EINVAL}, {nullptr, 5001, 0}, {"1", 0, EINVAL}, {"1", 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        ScopedEnvironment environment("OLD_CHECKSUMMING", row.setting);
        const std::string original = filler(row.size);
        writeFile(path_, original);
        EXPECT_EQ(KUtils::appendChecksum(path_.c_str()), row.expected);
        if (row.expected != 0) {
            EXPECT_TRUE(readFile(path_) == original);
        } else {
            EXPECT_EQ(KUtils::verifyChecksum(path_.c_str()), 1);
        }
    }
    EXPECT_EQ(KUtils::appendChecksum((folder_ + "/missing").c_str()), ENOENT);
}

TEST_F(ChecksumTest, AppendChecksumReportsFailedSteps) {
    // Type 1 reads from the start: positioning at 5000 would let the stream
    // read ahead, and a failed read-ahead is retried as a plain seek.
    ScopedEnvironment environment("OLD_CHECKSUMMING", "1");
    const std::string original = filler(9000);
    struct Fault {
        const char* call;
        int nth;
        int error;
    };
    // The numbers pick among calls of one name: the first open is for reading, the second for
    // adding the trailer, and the second close ends the writing.
    const Fault faults[] = {
        {"open", 1, EACCES}, {"pread", 1, EIO}, {"open", 2, EROFS}, {"write", 1, ENOSPC}, {"close", 2, EIO}};
    for (const Fault& fault : faults) {
        SCOPED_TRACE(std::string(fault.call) + " " + std::to_string(fault.nth));
        writeFile(path_, original);
        // Set after writeFile(), so that preparing the file cannot use up the count.
        plat::ScopedFault injected(plat::Facility::files, fault.nth, fault.error, fault.call);
        EXPECT_EQ(KUtils::appendChecksum(path_.c_str()), fault.error);
        EXPECT_TRUE(injected.fired());
        // By the time the closing fails the trailer has been written, so the content is not
        // compared.
        if (fault.call != std::string("close")) {
            EXPECT_TRUE(readFile(path_) == original);
        }
    }
}

}  // namespace
}  // namespace checksum_test
