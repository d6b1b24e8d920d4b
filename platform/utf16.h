#pragma once

#include <string>
#include <string_view>

// Strict conversions between UTF-8 and UTF-16 for the stores, which keep
// Windows' UTF-16 data in UTF-8 text files. Unlike the utility library's
// lossless pair, these refuse what is not valid in its encoding, so that a
// store writes as text only what comes back unchanged.

namespace plat {

// Decodes the character at text[at] (at < text.size()) and moves at past
// it; false, with at unchanged, for bytes that begin no valid UTF-8
// character: a stray or cut-off byte, an overlong form, a surrogate or a code
// point above U+10FFFF.
bool decodeUtf8(std::string_view text, size_t& at, char32_t& code);
// False for bytes that are not valid UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included).
bool isValidUtf8(const std::string& text);
// False, with wide unchanged, for a text that is not valid UTF-8.
bool utf8ToUtf16(const std::string& text, std::u16string& wide);
// False, with text unchanged, for units with an unpaired surrogate.
bool utf16ToUtf8(const std::u16string& wide, std::string& text);

}  // namespace plat
