#include "platform/code_pages.h"

#include <gtest/gtest.h>

namespace code_pages_test {
namespace {

TEST(CodePages, BytesOfSingleByteCodePagesAreTheirCharacters) {
    struct Row {
        int codePage;
        unsigned char byte;
        int result;
        uint32_t character;
    };
    const Row rows[] = {
        {1250, 0x8A, 1, 0x0160},
        {1250, 0xF1, 1, 0x0144},
        {1251, 0xC0, 1, 0x0410},
        {1251, 0xFF, 1, 0x044F},
        {1253, 0xC1, 1, 0x0391},
        {1252, 0x80, 1, 0x20AC},
        {874, 0xA1, 1, 0x0E01},
        {10000, 0x8E, 1, 0x00E9},
        {1251, 0x41, 1, 0x0041},
        // Bytes that stand for no character.
        {1251, 0x98, 0, 0},
        {1252, 0x81, 0, 0},
        // No such code page, and a double-byte one.
        {4242, 0xC0, -1, 0},
        {932, 0x82, -1, 0},
        {-1, 0xC0, -1, 0},
    };
    for (const Row& row : rows) {
        uint32_t character = 0;
        EXPECT_EQ(plat::codePageCharacter(row.codePage, row.byte, character), row.result)
            << row.codePage << " " << static_cast<int>(row.byte);
        if (row.result == 1) {
            EXPECT_EQ(character, row.character) << row.codePage << " " << static_cast<int>(row.byte);
        }
    }
}

}  // namespace
}  // namespace code_pages_test
