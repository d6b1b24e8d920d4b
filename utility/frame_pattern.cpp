/*
 * Replaces the frame placeholders in file name patterns, or rewrites printf-style ones as tags.
 * The expanders walk the pattern with a cursor and offer each '%' or '<' to a helper, which moves
 * the cursor only when it recognises a whole placeholder; otherwise the character is copied as
 * text. Numbers from both forms end in formatMagnitude, which does the padding, cutting and sign.
 * The '#' form is separate: it formats its number once with snprintf and follows different rules
 * for long numbers.
 */
#include "utility/frame_pattern.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "utility/paths.h"
#include "utility/text.h"

namespace KUtils {

namespace {

// With this limit the longest field is 12 digits, a '-' and a NUL, 14 bytes, which fits
// kFrameNumberSize. Raising it means raising that size too.
constexpr int kMaxWidth = 12;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits as a width clamped to kMaxWidth.
int readWidth(const char*& cursor) {
    int width = 0;
    for (; isDigit(*cursor); ++cursor) {
        // Stops adding once the limit is reached, so a long run cannot overflow, yet the cursor
        // still passes every digit. "999" reaches 99 and is returned as 12; no digits give 0, the
        // plain number.
        if (width < kMaxWidth) width = width * 10 + (*cursor - '0');
    }
    return width < kMaxWidth ? width : kMaxWidth;
}

void formatMagnitude(uint64_t magnitude, bool negative, char* buffer, int width, bool zeroFlag) {
    if (width < 1) {
        std::snprintf(buffer, kFrameNumberSize, "%s%llu", negative ? "-" : "",
                      static_cast<unsigned long long>(magnitude));
        return;
    }
    if (width > kMaxWidth) width = kMaxWidth;
    char digitText[24];
    int digitCount = std::snprintf(digitText, sizeof digitText, "%llu", static_cast<unsigned long long>(magnitude));
    const char* digits = digitText;
    if (digitCount > width) {
        // Drops the leading digits: 12345 in width 3 becomes "345".
        digits += digitCount - width;
        digitCount = width;
    }
    // Makes room for the sign when the digits fill the field: -123 in width 3 becomes "-123".
    if (negative && digitCount == width) ++width;

    // For -7 in width 4 the padding is 2, giving "-007" with the zero flag and "  -7" without it.
    int padding = width - digitCount - (negative ? 1 : 0);
    char* out = buffer;
    if (negative && zeroFlag) *out++ = '-';
    for (; padding > 0; --padding) *out++ = zeroFlag ? '0' : ' ';
    if (negative && !zeroFlag) *out++ = '-';
    std::memcpy(out, digits, static_cast<size_t>(digitCount));
    out[digitCount] = '\0';
}

bool isSignedConversion(char c) { return c == 'd' || c == 'D' || c == 'i' || c == 'I'; }
bool isUnsignedConversion(char c) { return c == 'u' || c == 'U'; }

// A printf-style number at cursor (just after its '%'): appends the frame and
// moves cursor past it, or returns false and leaves both alone.
bool expandPrintfNumber(const char*& cursor, int frame, std::string& out) {
    // Works on a copy, so that a failed match leaves the caller's cursor where it was and the text
    // is copied unchanged.
    const char* scan = cursor;
    const bool zeroFlag = *scan == '0';
    if (zeroFlag) ++scan;
    const int width = readWidth(scan);
    char number[kFrameNumberSize];
    if (isSignedConversion(*scan)) {
        formatFrameNumber(frame, number, width, zeroFlag);
    } else if (isUnsignedConversion(*scan)) {
        formatFrameUnsigned(frame, number, width, zeroFlag);
    } else {
        return false;
    }
    out += number;
    cursor = scan + 1;
    return true;
}

// A tag at cursor (just after its '<'), as expandPrintfNumber.
bool expandFrameTag(const char*& cursor, int frame, std::string& out) {
    static const char kTagName[] = "frame";
    if (std::strncmp(cursor, kTagName, sizeof kTagName - 1) != 0) return false;
    const char* scan = cursor + sizeof kTagName - 1;
    const bool zeroFlag = *scan == '0';
    if (zeroFlag) ++scan;
    const int width = readWidth(scan);
    if (*scan != '>') return false;
    char number[kFrameNumberSize];
    formatFrameNumber(frame, number, width, zeroFlag);
    out += number;
    cursor = scan + 1;
    return true;
}

}  // namespace

void formatFrameNumber(int value, char* buffer, int width, bool zeroFlag) {
    // Widened before the sign is changed, because the lowest int has no positive counterpart in 32
    // bits.
    const int64_t wide = value;
    formatMagnitude(static_cast<uint64_t>(wide < 0 ? -wide : wide), wide < 0, buffer, width, zeroFlag);
}

void formatFrameUnsigned(int value, char* buffer, int width, bool zeroFlag) {
    // The cast to 32 bits comes first, so -1 is written as 4294967295.
    formatMagnitude(static_cast<uint32_t>(value), false, buffer, width, zeroFlag);
}

CharString expandFramePattern(const char* pattern, int frame) {
    if (pattern == nullptr) return CharString("");
    std::string out;
    for (const char* cursor = pattern; *cursor != '\0';) {
        const char c = *cursor++;
        // Must come before the number test, or the second '%' of "%%04d" would be taken as the
        // start of a number.
        if (c == '%' && *cursor == '%') {
            out += "%%";
            ++cursor;
            continue;
        }
        if (c == '%' && expandPrintfNumber(cursor, frame, out)) continue;
        if (c == '<' && expandFrameTag(cursor, frame, out)) continue;
        out += c;
    }
    return CharString(out.c_str());
}

CharString printfToFrameTag(const char* pattern) {
    if (pattern == nullptr || *pattern == '\0') return CharString();
    std::string out;
    for (const char* cursor = pattern; *cursor != '\0';) {
        const char c = *cursor++;
        if (c == '%' && *cursor == '%') {
            out += "%%";
            ++cursor;
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        const char* digits = cursor;
        while (isDigit(*cursor)) ++cursor;
        // The tag has no place for the conversion letter, so "%04u" and "%04d" give the same
        // "<frame04>". The digits are copied as they stand; the width is clamped only when the tag
        // is expanded.
        if (isSignedConversion(*cursor) || isUnsignedConversion(*cursor)) {
            out += "<frame";
            out.append(digits, static_cast<size_t>(cursor - digits));
            out += '>';
            ++cursor;
            continue;
        }
        out += '%';
        // Goes back to the digits so that the next rounds copy them: "%12x" comes out unchanged.
        cursor = digits;
    }
    return CharString(out.c_str());
}

void expandHashPattern(const char* pattern, int width, int frame, char* output, int size, bool dotFlag) {
    if (output == nullptr || size <= 0) return;
    if (pattern == nullptr) {
        output[0] = '\0';
        return;
    }
    std::string out;
    if (width < 1) {
        for (const char* c = pattern; *c != '\0'; ++c) {
            if (*c != '#') out += *c;
        }
        copyText(output, out.c_str(), size);
        return;
    }
    char number[kFrameNumberSize];
    // The width is a minimum here and includes the sign: in width 3, frame 7 gives "007", -5 gives
    // "-05" and 12345 stays whole, where formatFrameNumber would keep "345".
    std::snprintf(number, sizeof number, "%0*i", width < kMaxWidth ? width : kMaxWidth, frame);
    if (std::strchr(pattern, '#') == nullptr) {
        insertBeforeExtension(pattern, number, output, size, dotFlag);
        return;
    }
    for (const char* c = pattern; *c != '\0'; ++c) {
        if (*c == '#') {
            out += number;
        } else {
            out += *c;
        }
    }
    copyText(output, out.c_str(), size);
}

}  // namespace KUtils
