/*
 * Walks a text one character at a time and cuts it into tokens, numbers, fields and lines.
 * Characters are read through peek, which gives a zero outside the text, so a loop that stops on
 * zero cannot run past the end. The cursor moves through advance, which keeps the line count in
 * step with the position. A read that fails may still have moved the cursor, since nothing is put
 * back.
 */
#include "cacheloader/text_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <limits>
#include <new>

namespace {

bool inSet(char c, const char* set) { return set && c != '\0' && std::strchr(set, c) != nullptr; }

locale_t cLocale() {
    // Made once and kept, so that '.' is the decimal point whatever locale the process has set.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!locale) throw std::bad_alloc();
    return locale;
}

}  // namespace

char iTextReader::peek() const { return position >= 0 && position < text.Length() ? text.Text()[position] : '\0'; }

void iTextReader::advance() {
    if (peek() == '\n') ++line;
    ++position;
}

int32_t iTextReader::SkipBlanks(const char* extra) {
    while (!atEnd() && (iString::IsBlank(peek()) || inSet(peek(), extra))) advance();
    return position;
}

bool iTextReader::ReadToken(iString& out, const char* delimiters) {
    if (atEnd()) return false;
    out.Clear();
    SkipBlanks(delimiters);
    while (!atEnd() && !iString::IsBlank(peek()) && !inSet(peek(), delimiters)) {
        out.AppendChar(peek());
        advance();
    }
    return !out.IsEmpty();
}

bool iTextReader::ReadFloat(float& out) {
    iString token;
    if (!ReadToken(token)) return false;
    char* end = nullptr;
    const float value = strtof_l(token.Text(), &end, cLocale());
    // Only a token with no number at its start fails; "1.5x" gives 1.5 and the x is dropped with
    // the token.
    if (end == token.Text()) return false;
    out = value;
    return true;
}

bool iTextReader::Expect(char c) {
    if (atEnd()) return false;
    SkipBlanks();
    if (atEnd()) return false;
    const char next = peek();
    // The character is taken even when it does not match, so a caller cannot test it again for
    // another one.
    advance();
    return next == c;
}

bool iTextReader::ReadVector(float out[3], char separator) {
    return ReadFloat(out[0]) && Expect(separator) && ReadFloat(out[1]) && Expect(separator) && ReadFloat(out[2]);
}

bool iTextReader::ReadInt(int32_t& out) {
    out = 0;
    SkipBlanks("=,");
    const bool negative = peek() == '-';
    if (negative) advance();
    if (peek() < '0' || peek() > '9') return false;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    while (peek() >= '0' && peek() <= '9') {
        // Digits past the limit are taken but no longer added, which keeps value within int64:
        // 99999999999 stops growing at 9999999999 and is then held at 2147483647.
        if (value <= kLimit) value = value * 10 + (peek() - '0');
        advance();
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
    out = static_cast<int32_t>(value);
    return true;
}

bool iTextReader::ReadField(iString& out) {
    if (atEnd()) return false;
    out.Clear();
    SkipBlanks();
    while (!atEnd() && peek() != ',') {
        out.AppendChar(peek());
        advance();
    }
    // An empty field gives false although more may follow: in "a,,b" the second call fails and the
    // third gives b.
    if (peek() == ',') advance();
    out.TrimRight();
    return !out.IsEmpty();
}

bool iTextReader::ReadLine(iString& out) {
    if (atEnd()) return false;
    out.Clear();
    while (!atEnd() && peek() != '\n' && peek() != '\r') {
        out.AppendChar(peek());
        advance();
    }
    while (peek() == '\n' || peek() == '\r') advance();
    return !out.IsEmpty();
}
