#pragma once

#include <cstddef>
#include <cstdint>

// The characters of the Windows code pages as the system's converters know
// them: the single-byte ones (874, 1250 to 1258, 10000 for Mac Roman, ...),
// the double-byte ones (932, 936, 949, 950, 1361), whose characters are a
// lead byte and a trail byte, and 65001, UTF-8.

namespace plat {

struct CodePageCharacter {
    enum Kind {
        complete,     // the first length bytes stand for character
        noCharacter,  // the first byte stands for none (undefined, or a trail without its lead)
        incomplete,   // the bytes only begin a character: more are needed
        unknownPage,  // the system knows no code page of that number
    };
    Kind kind = unknownPage;
    int length = 0;
    uint32_t character = 0;
};

// The character that begins bytes (count of them, at least one) in the code
// page. Each character is converted on its own, the converter's state flushed
// after it, so that no character waits for the next one to appear.
CodePageCharacter readCodePageCharacter(int codePage, const unsigned char* bytes, size_t count);

}  // namespace plat
