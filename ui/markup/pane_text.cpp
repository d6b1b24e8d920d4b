#include "ui/markup/pane_text.h"

#include <algorithm>
#include <initializer_list>

#include "platform/utf16.h"

namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

bool isHighHalf(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool isLowHalf(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// UTF-16 in the byte order its mark gives, the mark left out, as UTF-8.
std::string Utf16Text(const unsigned char* bytes, size_t size, bool bigEndian) {
    std::u16string units;
    units.reserve(size / 2 + 1);
    for (size_t at = 2; at + 1 < size; at += 2) {
        units += static_cast<char16_t>(bigEndian ? bytes[at] << 8 | bytes[at + 1] : bytes[at + 1] << 8 | bytes[at]);
    }
    if (size % 2 != 0) units += kReplacementCharacter;
    for (size_t at = 0; at < units.size(); ++at) {
        if (isHighHalf(units[at]) && at + 1 < units.size() && isLowHalf(units[at + 1])) {
            ++at;
        } else if (isHighHalf(units[at]) || isLowHalf(units[at])) {
            units[at] = kReplacementCharacter;
        }
    }
    std::string text;
    // Every surrogate is paired by now.
    plat::utf16ToUtf8(units, text);
    return text;
}

bool startsWith(const unsigned char* bytes, size_t size, std::initializer_list<unsigned char> mark) {
    return size >= mark.size() && std::equal(mark.begin(), mark.end(), bytes);
}

bool isControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
}

}  // namespace

std::string DecodePaneText(const unsigned char* bytes, size_t size) {
    std::string text;
    if (startsWith(bytes, size, {0xFF, 0xFE})) {
        text = Utf16Text(bytes, size, false);
    } else if (startsWith(bytes, size, {0xFE, 0xFF})) {
        text = Utf16Text(bytes, size, true);
    } else if (startsWith(bytes, size, {0xEF, 0xBB, 0xBF})) {
        text.assign(reinterpret_cast<const char*>(bytes) + 3, size - 3);
    } else if (size > 0) {
        text.assign(reinterpret_cast<const char*>(bytes), size);
    }
    // No byte of a character beyond ASCII is below 0x80 in UTF-8.
    std::replace_if(text.begin(), text.end(), isControlByte, ' ');
    return text;
}

std::string TerminalText(std::string_view text) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        size_t next = at;
        if (!plat::decodeUtf8(text, next, code)) {
            shown += kReplacement;
            ++at;
        } else if (code == '\r') {
            shown += '\n';
            at += at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        } else {
            const bool control = (code < 0x20 && code != '\t' && code != '\n') || (code >= 0x7F && code < 0xA0);
            if (control) {
                shown += ' ';
            } else {
                shown.append(text, at, next - at);
            }
            at = next;
        }
    }
    return shown;
}

bool ShowsAnything(const char* text, size_t length) {
    return std::any_of(text, text + length, [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

std::string UnreadablePaneTextMessage(const char* fileName, const char* problem) {
    return std::string("The text \"") + (fileName ? fileName : "") + "\" cannot be shown: " + problem + ".";
}

std::string HeldPageReason(const char* pageName) {
    return std::string("the page \"") + (pageName ? pageName : "") +
           "\" asks about a text that cannot be shown, and cannot be passed";
}
