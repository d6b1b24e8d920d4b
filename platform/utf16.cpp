/*
 * Converts between UTF-8 and UTF-16 and refuses ill-formed input rather than replacing it.
 * decodeUtf8 holds the rules for UTF-8, and both isValidUtf8 and utf8ToUtf16 walk a text with it,
 * relying on it to move at past each character. The two conversions build their result in a local
 * string and move it out at the end, which is why a failure leaves the caller's string as it was.
 */
#include "platform/utf16.h"

namespace plat {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool decodeUtf8(std::string_view text, size_t& at, char32_t& code) {
    // char may be signed, and a negative value would upset the comparisons below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code = lead;
        ++at;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        // The smallest code point that needs this length: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        minimum = 0x80;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        code = lead & 0x07;
    } else {
        return false;
    }
    // Subtracting cannot wrap, as at is below size().
    if (text.size() - at < length) return false;
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(at + i))) return false;
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += length;
    return true;
}

bool isValidUtf8(const std::string& text) {
    char32_t code;
    for (size_t at = 0; at < text.size();) {
        if (!decodeUtf8(text, at, code)) return false;
    }
    return true;
}

bool utf8ToUtf16(const std::string& text, std::u16string& wide) {
    std::u16string converted;
    // A character never takes more UTF-16 units than UTF-8 bytes, so this is enough.
    converted.reserve(text.size());
    char32_t code;
    for (size_t at = 0; at < text.size();) {
        if (!decodeUtf8(text, at, code)) return false;
        if (code < 0x10000) {
            converted += static_cast<char16_t>(code);
        } else {
            // U+1F600 leaves 0xF600, split into D83D and DE00.
            code -= 0x10000;
            converted += static_cast<char16_t>(0xD800 + (code >> 10));
            converted += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        }
    }
    wide = std::move(converted);
    return true;
}

bool utf16ToUtf8(const std::u16string& wide, std::string& text) {
    std::string converted;
    converted.reserve(wide.size());
    for (size_t at = 0; at < wide.size(); ++at) {
        char32_t code = wide[at];
        // Pairs are consumed whole below, so a low surrogate met here has no high one before it.
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (at + 1 >= wide.size() || wide[at + 1] < 0xDC00 || wide[at + 1] > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[++at] - 0xDC00);
        }
        if (code < 0x80) {
            converted += static_cast<char>(code);
        } else if (code < 0x800) {
            converted += static_cast<char>(0xC0 | (code >> 6));
            converted += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            converted += static_cast<char>(0xE0 | (code >> 12));
            converted += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            converted += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            converted += static_cast<char>(0xF0 | (code >> 18));
            converted += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            converted += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            converted += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    text = std::move(converted);
    return true;
}

}  // namespace plat
