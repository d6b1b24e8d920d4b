/*
 * Checks readCodePageCharacter, which reads the one character at the start of some bytes in a
 * given code page. A table pairs each page and byte string with the expected kind, length and
 * Unicode value, and a single loop runs all rows. The rows cover single-byte pages, pages with
 * lead and trail bytes, UTF-8, bytes without a meaning and unknown pages.
 */
#include "platform/code_pages.h"

#include <gtest/gtest.h>

#include <string>

namespace code_pages_test {
namespace {

using Kind = plat::CodePageCharacter::Kind;

TEST(CodePages, ReadTheCharacterThatBeginsTheBytes) {
    // The length is the number of bytes the character takes: 0 when the trail is still to come or
    // the page is unknown, and 1 for bytes that stand for no character, even if several were
    // given.
    struct Row {
        int codePage;
        std::string bytes;
        Kind kind;
        int length;
        uint32_t character;
    };
    // Bytes after the first character must not change the result: in 932, A followed by 0x82 gives
    // A with length 1 and leaves the lead byte for the next read. The trail 0x5C is a backslash in
    // ASCII, yet after 0x95 it belongs to a two-byte character.
    const Row rows[] = {
        {1250, "\x8A", Kind::complete, 1, 0x0160},
        {1250, "\xF1", Kind::complete, 1, 0x0144},
        {1251, "\xC0", Kind::complete, 1, 0x0410},
        {1251, "\xFF", Kind::complete, 1, 0x044F},
        {1253, "\xC1", Kind::complete, 1, 0x0391},
        {1252, "\x80", Kind::complete, 1, 0x20AC},
        {874, "\xA1", Kind::complete, 1, 0x0E01},
        {10000, "\x8E", Kind::complete, 1, 0x00E9},
        {1251, "\x41", Kind::complete, 1, 0x0041},
        // Letters the converter holds back for a combining mark that may follow.
        {1255, "\xF9\xEC", Kind::complete, 1, 0x05E9},
        {1255, "\xE0", Kind::complete, 1, 0x05D0},
        {1258, "\xEA\xEC", Kind::complete, 1, 0x00EA},
        {1258, "\xEC", Kind::complete, 1, 0x0301},
        {1258, "a", Kind::complete, 1, 0x0061},
        // A lead byte and its trail are one character; a lead alone needs its trail.
        {932, "\x82\xA0", Kind::complete, 2, 0x3042},
        {932, "\x95\x5C", Kind::complete, 2, 0x8868},
        {932, "\x82", Kind::incomplete, 0, 0},
        {932, "\xB1", Kind::complete, 1, 0xFF71},
        {932, "A\x82", Kind::complete, 1, 0x0041},
        {936, "\xD6\xD0", Kind::complete, 2, 0x4E2D},
        {949, "\xC7\xD1", Kind::complete, 2, 0xD55C},
        {950, "\xA4\xA4", Kind::complete, 2, 0x4E2D},
        {65001, "\xE2\x82\xAC!", Kind::complete, 3, 0x20AC},
        {65001, "\xF0\x9F\x98\x8A", Kind::complete, 4, 0x1F60A},
        {65001, "\xE2\x82", Kind::incomplete, 0, 0},
        // Bytes that stand for no character: undefined ones, a lead with a
        // trail it cannot take, a stray trail.
        {1251, "\x98", Kind::noCharacter, 1, 0},
        {1252, "\x81", Kind::noCharacter, 1, 0},
        {932, "\x82\x20", Kind::noCharacter, 1, 0},
        {65001, "\x80", Kind::noCharacter, 1, 0},
        {65001, "\xC0\xAF", Kind::noCharacter, 1, 0},
        {65001, "\xED\xA0\x80", Kind::noCharacter, 1, 0},
        // No such code page.
        {4242, "\xC0", Kind::unknownPage, 0, 0},
        {-1, "\xC0", Kind::unknownPage, 0, 0},
        {0x10000, "\xC0", Kind::unknownPage, 0, 0},
    };
    for (const Row& row : rows) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(row.bytes.data());
        // The size leaves out the string's terminating zero, so the lone 0x82 in 932 is passed as
        // one byte and reads as incomplete, not as a lead with a wrong trail.
        const plat::CodePageCharacter read = plat::readCodePageCharacter(row.codePage, bytes, row.bytes.size());
        const std::string where = std::to_string(row.codePage) + " " + row.bytes;
        EXPECT_EQ(read.kind, row.kind) << where;
        EXPECT_EQ(read.length, row.length) << where;
        // Only a complete read has a character to compare; the 0 in the other rows just fills the
        // column.
        if (row.kind == Kind::complete) {
            EXPECT_EQ(read.character, row.character) << where;
        }
    }
}

}  // namespace
}  // namespace code_pages_test
