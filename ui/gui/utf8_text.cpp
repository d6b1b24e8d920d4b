#include "ui/gui/utf8_text.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The code point of the sequence at text[0] and its length, or length 0 when
// the byte there starts no valid sequence.
uint32_t DecodeSequence(const unsigned char* text, size_t available, size_t& length) {
    length = 0;
    const unsigned char lead = text[0];
    size_t continuation;
    uint32_t codePoint;
    uint32_t smallest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        continuation = 2;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    if (continuation >= available) return 0;
    for (size_t i = 1; i <= continuation; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    length = continuation + 1;
    return codePoint;
}

}  // namespace

wxString LenientFromUtf8(const char* text, size_t length) {
    static_assert(sizeof(wchar_t) == 4, "the toolkit's strings hold whole code points");
    std::wstring decoded;
    decoded.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; at < length;) {
        if (bytes[at] < 0x80) {
            decoded += static_cast<wchar_t>(bytes[at++]);
            continue;
        }
        size_t sequence;
        const uint32_t codePoint = DecodeSequence(bytes + at, length - at, sequence);
        if (sequence == 0) {
            decoded += kReplacement;
            ++at;
        } else {
            decoded += static_cast<wchar_t>(codePoint);
            at += sequence;
        }
    }
    return wxString(decoded);
}

wxString LenientFromUtf8(const char* text) { return text ? LenientFromUtf8(text, std::strlen(text)) : wxString(); }
