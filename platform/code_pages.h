#pragma once

#include <cstdint>

// The characters of the single-byte Windows code pages (874, 1250 to 1258,
// 10000 for Mac Roman, ...), as the system's converters know them.

namespace plat {

// The Unicode character that byte stands for in the code page: 1 and the
// character; 0 when the byte stands for none there; -1 when the system knows
// no single-byte code page of that number (a double-byte one included).
int codePageCharacter(int codePage, unsigned char byte, uint32_t& character);

}  // namespace plat
