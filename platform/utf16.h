#pragma once

#include <string>

// Strict conversions between UTF-8 and UTF-16 for the stores, which keep
// Windows' UTF-16 data in UTF-8 text files. Unlike the utility library's
// lossless pair, these refuse what is not valid in its encoding, so that a
// store writes as text only what comes back unchanged.

namespace plat {

// False for bytes that are not valid UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included).
bool isValidUtf8(const std::string& text);
// False, with wide unchanged, for a text that is not valid UTF-8.
bool utf8ToUtf16(const std::string& text, std::u16string& wide);
// False, with text unchanged, for units with an unpaired surrogate.
bool utf16ToUtf8(const std::u16string& wide, std::string& text);

}  // namespace plat
