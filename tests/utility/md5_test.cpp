/*
 * Checks the MD5 digest both as a single call over a whole buffer and through a context that is
 * fed piece by piece. Each context goes through init, then zero or more updates, then final, and
 * has to give the same digest as the single call. Expected values come from the published RFC test
 * strings and from the system's md5sum, run on a file with the same bytes.
 */
#include "utility/md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace md5_test {
namespace {

// The high half of each byte comes first, as md5sum prints it: 0xd4 gives 'd' (13) and then '4'.
std::string hex(const unsigned char digest[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string md5Hex(const std::string& data) {
    unsigned char digest[16];
    // The length is passed as 32 bits, so data must stay below 4 GiB; the largest here is 5 MiB
    // and 3 bytes.
    KUtils::md5(data.data(), static_cast<uint32_t>(data.size()), digest);
    return hex(digest);
}

// The first word that the command prints.
std::string firstWordOf(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    char word[128] = "";
    // Reads at most 127 characters, leaving room for the NUL, and stops at the blank between the
    // digest and the file name.
    const int scanned = std::fscanf(pipe, "%127s", word);
    pclose(pipe);
    return scanned == 1 ? word : "";
}

TEST(Md5, GivesTheRfc1321TestSuiteDigests) {
    const std::pair<std::string, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(md5Hex(text), expected);

        MD5Context context;
        context.init();
        // One byte at a time, so that blocks fill up across many calls. The empty text makes no
        // update at all.
        for (char c : text) context.update(&c, 1);
        unsigned char digest[16];
        context.final(digest);
        EXPECT_EQ(hex(digest), expected);
    }
}

// Lengths around the 56- and 64-byte edges of the padding, fed in uneven
// pieces, against md5sum.
TEST(Md5, PiecewiseUpdatesAgreeWithMd5sum) {
    char folder[] = "/tmp/kavo-md5-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/data";
    // Padding adds at least 9 bytes, one marker and eight of length: 55 + 9 = 64 just fits one
    // block and 56 needs a second, as 119 and 120 do one block later.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        SCOPED_TRACE(length);
        std::string data;
        for (size_t i = 0; i < length; ++i) data += static_cast<char>((i * 131 + 7) & 0xFF);
        // The temporary stream is closed at the end of this statement, so md5sum finds the full
        // file.
        std::ofstream(path, std::ios::binary) << data;

        MD5Context context;
        context.init();
        // Piece sizes run 1, 4, 13, 40, 51, 14 and so on, between 1 and 70, so they end at varying
        // places within a block.
        for (size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 % 70 + 1) {
            const size_t n = std::min(piece, length - at);
            context.update(data.data() + at, static_cast<uint32_t>(n));
        }
        unsigned char digest[16];
        context.final(digest);
        const std::string expected = firstWordOf("md5sum '" + path + "'");
        EXPECT_EQ(hex(digest), expected);
        EXPECT_EQ(md5Hex(data), expected);
    }
    std::remove(path.c_str());
    rmdir(folder);
}

// Pseudo-random files, empty, around the 64-byte block and of several
// megabytes, hashed whole and in large uneven pieces, against md5sum.
TEST(Md5, AgreesWithMd5sumOnFilesOfManySizes) {
    char folder[] = "/tmp/kavo-md5-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/data";
    // A fixed seed gives the same bytes on each run.
    std::mt19937 random(1321);
    for (size_t length : {0u, 1u, 55u, 56u, 64u, 65u, 100000u, (5u << 20) + 3}) {
        SCOPED_TRACE(length);
        std::string data(length, '\0');
        for (char& byte : data) byte = static_cast<char>(random() >> 24);
        writeFile(path, data);
        const std::string expected = firstWordOf("md5sum '" + path + "'");
        // An empty word would mean that md5sum did not run.
        ASSERT_EQ(expected.size(), 32u);
        EXPECT_EQ(md5Hex(data), expected);

        MD5Context context;
        context.init();
        // 625 blocks and 9 bytes, so each further piece starts 9 bytes deeper into a block.
        const size_t piece = 40009;
        for (size_t at = 0; at < length; at += piece) {
            context.update(data.data() + at, static_cast<uint32_t>(std::min(piece, length - at)));
        }
        unsigned char digest[16];
        context.final(digest);
        EXPECT_EQ(hex(digest), expected);
    }
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace md5_test
