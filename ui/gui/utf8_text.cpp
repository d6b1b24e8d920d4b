/*
 * Decodes UTF-8 into a toolkit string one code point at a time, marking what cannot be decoded
 * instead of giving up the text.
 */
#include "ui/gui/utf8_text.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

wxString LenientFromUtf8(const char* text, size_t length) {
    static_assert(sizeof(wchar_t) == 4, "the toolkit's strings hold whole code points");
    std::wstring decoded;
    decoded.reserve(length);
    const std::string_view bytes(text, length);
    for (size_t at = 0; at < length;) {
        char32_t codePoint = 0;
        if (plat::decodeUtf8(bytes, at, codePoint)) {
            decoded += static_cast<wchar_t>(codePoint);
        } else {
            // Only one byte is skipped, so decoding resumes at the next: 'a', 0xFF, 'b' gives a,
            // U+FFFD, b.
            decoded += kReplacement;
            ++at;
        }
    }
    return wxString(decoded);
}

wxString LenientFromUtf8(const char* text) { return text ? LenientFromUtf8(text, std::strlen(text)) : wxString(); }
