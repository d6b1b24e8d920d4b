/*
 * Works on NUL-terminated byte texts: bounded copying, cutting, replacing, number conversion and a
 * record sort. Functions that write into a caller's buffer keep one byte of size for the NUL and
 * cut what does not fit, while the CharString functions measure first and then fill a result of
 * that length. Public functions share private helpers: splitInto serves both split forms,
 * writeDigits the plain integer writers, and parseFloat both float parsers. replaceAll relies on
 * sortPairs to order its matches, and expandEnvironment repeatedly calls replaceString. The "C"
 * locale object is created on first use and then kept between calls.
 */
#include "utility/text.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <utility>

#include "platform/environment.h"

namespace KUtils {

namespace {

// Digit values 0 to 15 index this table, which is why integerToText refuses a base above 16.
const char kDigits[] = "0123456789ABCDEF";

int lengthOrZero(const char* text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool isAsciiAlnum(char c) { return isDecimalDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The strict parsers take only a digit or a sign as their first byte.
bool startsLikeNumber(const char* text) { return isDecimalDigit(text[0]) || text[0] == '-' || text[0] == '+'; }

// The toolkit may switch the process locale; numbers in files are always written with '.'.
locale_t cLocale() {
    // The static is initialised once, and a failed newlocale is remembered as null, so later calls
    // throw again instead of retrying.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!locale) throw std::bad_alloc();
    return locale;
}

// A text of len bytes that stays non-null when len is 0.
CharString piece(const char* text, int len) {
    if (len <= 0) return CharString("");
    return CharString::fromChars(text, len);
}

int lastIndexOf(const char* text, int len, char c) {
    for (int i = len - 1; i >= 0; --i) {
        if (text[i] == c) return i;
    }
    return -1;
}

int firstIndexOf(const char* text, int len, char c) {
    const void* found = std::memchr(text, c, static_cast<size_t>(len));
    return found ? static_cast<int>(static_cast<const char*>(found) - text) : -1;
}

// The cut of copyTextBetween as [start, end); false when the close mark lies before the open one.
bool findBetween(const char* text, char open, char close, int& start, int& end) {
    const int len = lengthOrZero(text);
    const int openAt = firstIndexOf(text, len, open);
    const int closeAt = lastIndexOf(text, len, close);
    // A missing mark widens the cut to that end of the text. With '(' and ')', "a(b)c(d)" gives
    // start 2 and end 7, so the cut is "b)c(d" and inner marks stay in it.
    start = openAt < 0 ? 0 : openAt + 1;
    end = closeAt < 0 ? len : closeAt;
    // An empty cut such as "()" still succeeds with start equal to end. When open and close are
    // the same char and it occurs once, end is start - 1 and the result is false.
    return end >= start;
}

template <typename Item, typename Store>
int splitInto(const char* text, char separator, PArray<Item>& list, Store store) {
    const int len = lengthOrZero(text);
    // This return must stay ahead of resize, because an empty text has to leave the caller's list
    // as it was.
    if (len == 0) return 0;
    list.resize(0);
    int pos = 0;
    while (pos < len) {
        int end = firstIndexOf(text + pos, len - pos, separator);
        end = end < 0 ? len : pos + end;
        store(*list.appendSlot(), text + pos, end - pos);
        pos = end + 1;
    }
    // After a last piece without a separator pos is len + 1, so pos == len only happens behind a
    // trailing separator. "a,b," ends with pos 4 and adds an empty third item, while "a,b" ends
    // with pos 4 against len 3 and adds none.
    if (pos == len) store(*list.appendSlot(), text + len, 0);
    return list.getCount();
}

// Writes digits from the least significant one while fewer than size - 1 bytes
// are used, then the sign, then turns them round. Value 0 is handled by callers.
template <typename Int>
char* writeDigits(Int value, char* buffer, int base, int size, bool sign) {
    const int room = size - 1;
    int n = 0;
    while (n < room && value != 0) {
        const Int digit = value % base;
        // The remainder is negated rather than the whole value, because the smallest Int has no
        // positive counterpart.
        buffer[n++] = kDigits[digit < 0 ? -digit : digit];
        value /= base;
    }
    // The sign only goes in when the digits left room. -12345 with size 5 fills all four bytes
    // with digits and comes out as "2345".
    if (sign && n < room) buffer[n++] = '-';
    buffer[n] = '\0';
    std::reverse(buffer, buffer + n);
    return buffer;
}

template <typename Int>
char* integerToText(Int value, char* buffer, int base, int size) {
    if (!buffer || size <= 0) return buffer;
    buffer[0] = '\0';
    if (base < 2 || base > 16) return buffer;
    if (value == 0) {
        if (size >= 2) copyText(buffer, "0", size);
        return buffer;
    }
    return writeDigits(value, buffer, base, size, base == 10 && value < 0);
}

template <typename Int>
Int parseStrict(const char* text) {
    using Unsigned = std::make_unsigned_t<Int>;
    if (!text) return 0;
    while (isWhiteSpace(*text)) ++text;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    // A '+' behind a '-' clears the negative flag, so "-+5" gives 5.
    if (*text == '+') {
        negative = false;
        ++text;
    }
    Unsigned value = 0;
    for (; *text; ++text) {
        // Any other byte discards the digits read so far, so "12 " gives 0 just like "0" does.
        // Callers that must tell a bad text from a zero need tryParseInt.
        if (!isDecimalDigit(*text)) return 0;
        value = value * 10 + static_cast<Unsigned>(*text - '0');
    }
    // Accumulating and negating in the unsigned type avoids signed overflow: "-2147483648" reaches
    // INT_MIN as an int, and "4294967297" wraps to 1.
    return static_cast<Int>(negative ? Unsigned(0) - value : value);
}

// strtod in the "C" locale, narrowed to float; a value beyond the float range
// is a range error like one beyond the double range.
float parseFloat(const char* text, char** end, bool& rangeError) {
    errno = 0;
    const double parsed = strtod_l(text, end, cLocale());
    rangeError = errno == ERANGE;
    // 1e39 fits a double but not a float, so strtod_l reports nothing and the range has to be
    // checked here. An infinity spelled out in the text, such as "+inf", is not finite and passes
    // without a range error.
    if (std::isfinite(parsed) && std::fabs(parsed) > FLT_MAX) {
        rangeError = true;
        return parsed < 0 ? -HUGE_VALF : HUGE_VALF;
    }
    return static_cast<float>(parsed);
}

// Sorts records[lo..hi] with both ends included. Ranges of up to ten records use a selection sort;
// longer ones are partitioned around the middle record's key.
void sortRange(SortRecord* records, int lo, int hi) {
    while (lo < hi) {
        if (hi - lo < 10) {
            for (int p = lo; p < hi; ++p) {
                int smallest = p;
                for (int j = p + 1; j <= hi; ++j) {
                    if (records[j].key < records[smallest].key) smallest = j;
                }
                std::swap(records[p], records[smallest]);
            }
            return;
        }
        // Parking the pivot record at hi keeps it out of the partition loop. Taking it from the
        // middle splits input that is already sorted evenly.
        std::swap(records[(lo + hi) / 2], records[hi]);
        const uint64_t pivot = records[hi].key;
        int s = lo;
        for (int j = lo; j < hi; ++j) {
            if (records[j].key < pivot) std::swap(records[j], records[s++]);
        }
        // Everything in [lo, s) is now below the pivot and everything from s on is not, so the
        // pivot lands on its final place and both sides can leave it out.
        std::swap(records[s], records[hi]);
        // Only the smaller side is sorted by recursion and the larger one by the loop, so the
        // recursion depth grows with the logarithm of the count even for unlucky pivots.
        if (s - lo < hi - s) {
            sortRange(records, lo, s - 1);
            lo = s + 1;
        } else {
            sortRange(records, s + 1, hi);
            hi = s - 1;
        }
    }
}

}  // namespace

// --- bounded copy, compare and format -----------------------------------------

int copyText(char* buffer, const char* text, int size) {
    if (!buffer || size <= 0) return 0;
    int n = 0;
    if (text) {
        while (n < size - 1 && text[n] != '\0') {
            buffer[n] = text[n];
            ++n;
        }
    }
    buffer[n] = '\0';
    // The NUL is counted, so a cut copy returns size, and so does an exact fit: "abc" and "abcdef"
    // both return 4 with size 4.
    return n + 1;
}

int appendText(char* buffer, const char* text, int size) {
    if (!buffer || size <= 0) return 0;
    // The search for the NUL is bounded by size, so a buffer without one is refused instead of
    // being read past its end.
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(size));
    if (!nul) return 0;
    const int own = static_cast<int>(static_cast<const char*>(nul) - buffer);
    if (own >= size - 1) return 0;
    return copyText(buffer + own, text, size - own);
}

int compareText(const char* a, const char* b, int n) {
    if (!a) a = "";
    if (!b) b = "";
    for (int i = 0; i < n; ++i) {
        // Bytes from 0x80 up compare as negative: 0xE9 is -23 and sorts before 'a'.
        // compareTextNoCase compares unsigned values and puts it after.
        const auto ca = static_cast<signed char>(a[i]);
        const auto cb = static_cast<signed char>(b[i]);
        if (ca != cb) return ca - cb;
        if (ca == '\0') return 0;
    }
    return 0;
}

int compareTextNoCase(const char* a, const char* b) {
    const auto fold = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    if (!a) a = "";
    if (!b) b = "";
    // The loop needs no test for the end of b: there the NUL differs from the current byte of a,
    // which stops it.
    for (; *a != '\0' && fold(*a) == fold(*b); ++a, ++b) {
    }
    return fold(*a) - fold(*b);
}

int formatText(char* buffer, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = formatTextV(buffer, size, format, args);
    va_end(args);
    return result;
}

int formatTextV(char* buffer, int size, const char* format, va_list args) {
    if (!buffer || size <= 0) return 0;
    if (!format) {
        buffer[0] = '\0';
        return -1;
    }
    const int written = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    // Touches the buffer's last byte even when the text is short, so size must not exceed the real
    // buffer. It also ends the text if vsnprintf fails.
    buffer[size - 1] = '\0';
    // vsnprintf returns the length the full text needs. "12345" with size 4 gives 5, so the buffer
    // holds "123" and the result is -1.
    if (written < 0 || written >= size) return -1;
    return written;
}

// --- cutting and splitting -----------------------------------------------------

int copyTextBetween(const char* text, char open, char close, char* buffer, int size) {
    if (!text || !buffer || size <= 0) return 0;
    int start = 0;
    int end = 0;
    if (!findBetween(text, open, close, start, end)) return 0;
    // A cut that is too long for the buffer is shortened but still reported as 1.
    const int n = end - start < size - 1 ? end - start : size - 1;
    std::memcpy(buffer, text + start, static_cast<size_t>(n));
    buffer[n] = '\0';
    return 1;
}

CharString textBetween(const char* text, char open, char close) {
    int start = 0;
    int end = 0;
    if (!text || !findBetween(text, open, close, start, end)) return CharString("");
    return piece(text + start, end - start);
}

CharString textBetweenStrings(const char* text, const char* start, const char* end) {
    if (!text) return CharString();
    const char* begin = text;
    if (start) {
        begin = std::strstr(text, start);
        if (!begin) return CharString("");
        begin += std::strlen(start);
    }
    if (!end) return CharString(begin);
    // The search begins behind the start text, so earlier end texts do not count: "]x[y]" with "["
    // and "]" gives "y".
    const char* stop = std::strstr(begin, end);
    if (!stop) return CharString("");
    return piece(begin, static_cast<int>(stop - begin));
}

int split(const char* text, char separator, TextList& list) {
    return splitInto(text, separator, list,
                     [](CharString& item, const char* from, int len) { item = piece(from, len); });
}

int splitWithLengths(const char* text, char separator, TextLengthList& list) {
    return splitInto(text, separator, list, [](PPair<CharString, int>& item, const char* from, int len) {
        item.first = piece(from, len);
        item.second = len;
    });
}

// --- replacing and editing -------------------------------------------------------

CharString replaceAll(const char* text, const ReplacementList& pairs) {
    if (!text) return CharString();
    const int textLen = lengthOrZero(text);

    PArray<PPair<int, int>> lengths(100);  // {search length, replacement length} per pair
    PArray<SortRecord> occurrences(100);
    for (int i = 0; i < pairs.getCount(); ++i) {
        const char* search = pairs[i].first.c_str();
        const int searchLen = lengthOrZero(search);
        // Appended before empty search texts are skipped, so that index i in lengths keeps
        // matching index i in pairs.
        lengths.append(PPair<int, int>(searchLen, pairs[i].second.length()));
        if (searchLen == 0) continue;
        for (const char* at = std::strstr(text, search); at; at = std::strstr(at + searchLen, search)) {
            // The pair index below the position makes ties go to the earlier pair.
            const auto pos = static_cast<uint64_t>(at - text);
            // The position fills the upper 32 bits, so sorting by key orders by position first. A
            // match of pair 1 at position 3 gets the key 0x300000001.
            occurrences.append(SortRecord{pos << 32 | static_cast<uint32_t>(i), static_cast<uint64_t>(i)});
        }
    }
    if (occurrences.getCount() == 0) return CharString(text);
    sortPairs(occurrences.getItems(), occurrences.getCount());

    // Drop occurrences that start inside a kept one; mark them with an impossible pair index.
    const uint64_t dropped = UINT64_MAX;
    int resultLen = textLen;
    int keptEnd = 0;
    for (SortRecord& occurrence : occurrences) {
        const int pos = static_cast<int>(occurrence.key >> 32);
        const PPair<int, int>& len = lengths[static_cast<int>(occurrence.value)];
        // Comparing with the last kept end is enough because the matches are in position order. In
        // "abcd" with "bc" to "X" and "cd" to "YY", the match at 1 sets keptEnd to 3, the one at 2
        // is dropped, resultLen becomes 3 and the result is "aXd".
        if (pos < keptEnd) {
            occurrence.value = dropped;
            continue;
        }
        keptEnd = pos + len.first;
        resultLen += len.second - len.first;
    }

    CharString result;
    // The loop below must write exactly resultLen bytes, so it has to skip the same dropped
    // matches as the loop that computed the length.
    char* out = result.reserve(resultLen, false);
    int from = 0;
    for (const SortRecord& occurrence : occurrences) {
        if (occurrence.value == dropped) continue;
        const int pos = static_cast<int>(occurrence.key >> 32);
        const int pair = static_cast<int>(occurrence.value);
        std::memcpy(out, text + from, static_cast<size_t>(pos - from));
        out += pos - from;
        if (lengths[pair].second > 0) {
            std::memcpy(out, pairs[pair].second.c_str(), static_cast<size_t>(lengths[pair].second));
            out += lengths[pair].second;
        }
        from = pos + lengths[pair].first;
    }
    std::memcpy(out, text + from, static_cast<size_t>(textLen - from));
    out[textLen - from] = '\0';
    return result;
}

namespace {

// The occurrences of search (searchLen > 0 bytes) in text that do not overlap.
int countOccurrences(const char* text, const char* search, int searchLen) {
    int count = 0;
    // An empty search text would match at the same place forever, hence the demand for searchLen >
    // 0. replaceString returns early for one, and a reference in expandEnvironment has at least
    // three bytes.
    for (const char* at = std::strstr(text, search); at; at = std::strstr(at + searchLen, search)) ++count;
    return count;
}

}  // namespace

void replaceString(CharString& text, const CharString& search, const CharString& replacement) {
    const char* source = text.c_str();
    const char* find = search.c_str();
    const int searchLen = search.length();
    if (!source || searchLen == 0) return;
    const char* with = replacement.c_str() ? replacement.c_str() : "";
    const int withLen = replacement.length();

    const int count = countOccurrences(source, find, searchLen);
    if (count == 0) return;

    const int sourceLen = text.length();
    CharString result;
    // Counting first gives the exact length: "a-b-c" with "-" to "::" needs 5 + 2 * (2 - 1) = 7
    // bytes.
    char* out = result.reserve(sourceLen + count * (withLen - searchLen), false);
    const char* from = source;
    for (const char* at = std::strstr(source, find); at; at = std::strstr(at + searchLen, find)) {
        std::memcpy(out, from, static_cast<size_t>(at - from));
        out += at - from;
        std::memcpy(out, with, static_cast<size_t>(withLen));
        out += withLen;
        from = at + searchLen;
    }
    std::strcpy(out, from);
    // The result is built apart and moved in last, because source points into text until the final
    // copy is done.
    text = std::move(result);
}

void replaceText(char* buffer, int size, const char* search, const char* replacement) {
    if (!buffer || size <= 0 || !search || search[0] == '\0') return;
    const void* nul = std::memchr(buffer, '\0', static_cast<size_t>(size));
    if (!nul) return;
    if (!replacement) replacement = "";
    int len = static_cast<int>(static_cast<const char*>(nul) - buffer);
    const int searchLen = lengthOrZero(search);
    const int withLen = lengthOrZero(replacement);
    const int room = size - 1;

    int pos = 0;
    while (pos < len) {
        const char* found = std::strstr(buffer + pos, search);
        if (!found) return;
        const int at = static_cast<int>(found - buffer);
        // The replacement reaches the end of the buffer, so nothing behind it can survive. With
        // size 6, replacing "d" in "abcde" by "XYZ" copies only two bytes and leaves "abcXY".
        if (at + withLen >= room) {
            std::memcpy(buffer + at, replacement, static_cast<size_t>(room - at));
            buffer[room] = '\0';
            return;
        }
        const int tail = at + searchLen;
        int tailLen = len - tail;
        if (at + withLen + tailLen > room) tailLen = room - at - withLen;
        // The tail must move before the replacement is written, since a longer replacement would
        // overwrite its first bytes. The ranges can overlap, hence memmove.
        std::memmove(buffer + at + withLen, buffer + tail, static_cast<size_t>(tailLen));
        std::memcpy(buffer + at, replacement, static_cast<size_t>(withLen));
        len = at + withLen + tailLen;
        buffer[len] = '\0';
        // Continuing behind the inserted text lets a replacement contain the search text, such as
        // "a" to "aa", without looping forever.
        pos = at + withLen;
    }
}

int replaceToken(char* output, int size, const char* text, const char* name, const char* value, bool dotFlag) {
    if (!output || size <= 0) return 0;
    if (!text) text = "";
    if (!name || name[0] == '\0') {
        copyText(output, text, size);
        return 0;
    }
    if (!value) value = "";
    const int nameLen = lengthOrZero(name);
    const int room = size - 1;
    int n = 0;
    int replaced = 0;
    bool cut = false;
    // False once the output is full and the byte did not fit.
    auto put = [&](char c) {
        if (n >= room) return false;
        output[n++] = c;
        return true;
    };
    for (int i = 0; text[i] != '\0' && !cut;) {
        if (std::strncmp(text + i, name, static_cast<size_t>(nameLen)) != 0) {
            cut = !put(text[i++]);
            continue;
        }
        replaced = 1;
        // The previous byte is taken from the source text, not from the output. With name "b" and
        // value "c", "a+b" becomes "a+.c" and "bb" becomes "c.c".
        if (dotFlag && i > 0 && text[i - 1] != '.' && !put('.')) {
            cut = true;
            break;
        }
        const char* v = value;
        while (*v && put(*v)) ++v;
        // A value that fits only in part stays in the output up to the last byte that fitted, and
        // the unfinished rest ends the outer loop.
        cut = *v != '\0';
        i += nameLen;
    }
    output[n] = '\0';
    return replaced || cut ? 1 : 0;
}

CharString escapeChar(const char* text, char c, char escape) {
    if (!text) return CharString("");
    if (c == '\0') return CharString(text);
    const int len = lengthOrZero(text);
    int count = 0;
    for (int i = 0; i < len; ++i) count += text[i] == c;
    CharString result;
    char* out = result.reserve(len + count, false);
    for (int i = 0; i < len; ++i) {
        if (text[i] == c) *out++ = escape;
        *out++ = text[i];
    }
    *out = '\0';
    return result;
}

int unescape(char* buffer, char escape, const char* set) {
    if (!buffer || !set) return -1;
    int count = 0;
    int w = 0;
    for (int r = 0; buffer[r] != '\0';) {
        const char next = buffer[r + 1];
        // The test for NUL is needed because strchr also finds the terminator of set; without it
        // an escape at the end of the text would be counted and dropped.
        if (buffer[r] == escape && next != '\0' && std::strchr(set, next)) {
            ++count;
            // Both bytes of an escaped escape are consumed together, so the second cannot start
            // another pair. With '%' and the set "%,", the text "a%%b%,c%" becomes "a%b,c%" and
            // the result is 2.
            if (next == escape) {
                buffer[w++] = escape;
                r += 2;
            } else {
                ++r;
            }
            continue;
        }
        buffer[w++] = buffer[r++];
    }
    buffer[w] = '\0';
    return count;
}

int removeChar(char* buffer, char c, int limit) {
    if (!buffer) return -1;
    if (c == '\0') return 0;
    int removed = 0;
    int w = 0;
    for (int r = 0; buffer[r] != '\0'; ++r) {
        // A limit of 0 removes nothing. With limit 1, "a-b-c" loses only its first '-' and becomes
        // "ab-c".
        if (buffer[r] == c && (limit < 0 || removed < limit)) {
            ++removed;
            continue;
        }
        buffer[w++] = buffer[r];
    }
    buffer[w] = '\0';
    return removed;
}

int trim(char* buffer) {
    if (!buffer) return 0;
    int lead = 0;
    while (isWhiteSpace(buffer[lead])) ++lead;
    int len = lengthOrZero(buffer + lead);
    while (len > 0 && isWhiteSpace(buffer[lead + len - 1])) --len;
    // Source and target overlap when there is leading space, hence memmove. For "  ab " lead and
    // len are both 2; a text of white space alone ends with len 0 and becomes "".
    std::memmove(buffer, buffer + lead, static_cast<size_t>(len));
    buffer[len] = '\0';
    return lead;
}

int makeIdentifier(const char* text, char* output, int size) {
    if (!output || size <= 0) return 0;
    int n = 0;
    // Works byte by byte, so a character of two bytes in UTF-8 becomes "__". A leading digit is
    // kept.
    for (; text && text[n] != '\0' && n < size - 1; ++n) output[n] = isAsciiAlnum(text[n]) ? text[n] : '_';
    output[n] = '\0';
    return n;
}

// A variable whose value refers to itself would be expanded forever (and may
// double the text on every pass), so the expansion stops after a fixed number
// of passes, or before a replacement that would grow the text beyond a fixed
// amount, leaving what remains as written. A '}' with no "${" before it is skipped.
void expandEnvironment(CharString& text) {
    constexpr int kMaxPasses = 1024;
    constexpr int64_t kMaxGrowth = 64 * 1024;
    const int64_t lengthLimit = text.length() + kMaxGrowth;
    int from = 0;
    int passes = 0;
    while (passes < kMaxPasses) {
        const char* data = text.c_str();
        if (!data) return;
        const char* closeAt = std::strchr(data + from, '}');
        if (!closeAt) return;
        const int close = static_cast<int>(closeAt - data);
        int open = -1;
        for (int i = from; i + 1 < close; ++i) {
            // Overwriting open keeps the last "${" before the first '}', which is the innermost
            // reference. "${A${B}}" resolves "${B}" first, and if B is "X" the next pass sees
            // "${AX}".
            if (data[i] == '$' && data[i + 1] == '{') open = i;
        }
        if (open < 0) {
            // Only stretches without "${" are passed over, so no replacement changes the text
            // before from and the index stays valid. After a replacement from stays put, so the
            // inserted value is scanned too.
            from = close + 1;
            continue;
        }
        const int referenceLength = close - open + 1;
        const CharString reference = CharString::fromChars(data + open, referenceLength);
        const CharString name = piece(data + open + 2, close - open - 2);
        std::string value;
        if (plat::getEnvironmentVariable(name.c_str(), value) != 0) value.clear();
        // replaceString handles all equal references at once, so the growth counts each of them:
        // two "${A}" with a value of 10 bytes add 2 * (10 - 4) = 12.
        const int64_t growth = static_cast<int64_t>(countOccurrences(data, reference.c_str(), referenceLength)) *
                               (static_cast<int64_t>(value.size()) - referenceLength);
        // If X is "${X}${X}", the text "${X}" doubles with each pass. It reaches 65536 bytes after
        // 14 passes, and the next would exceed the limit of 65540, so it stops there.
        if (text.length() + growth > lengthLimit) return;
        replaceString(text, reference, CharString(value.c_str()));
        ++passes;
    }
}

int findVariableReference(const char* text, int* start, int* end) {
    if (!text) return 0;
    const char* closeAt = std::strchr(text, '}');
    if (!closeAt) return 0;
    const int close = static_cast<int>(closeAt - text);
    // Starts two bytes before the '}', the closest place for a "${". Only the first '}' is
    // considered, so "}${A}" gives 0 here although expandEnvironment would go on to the reference.
    for (int i = close - 2; i >= 0; --i) {
        if (text[i] == '$' && text[i + 1] == '{') {
            if (start) *start = i;
            if (end) *end = close;
            return 1;
        }
    }
    return 0;
}

// --- number parsing ------------------------------------------------------------------

int parseInt(const char* text) { return parseStrict<int>(text); }

int64_t parseInt64(const char* text) { return parseStrict<int64_t>(text); }

int tryParseInt(int& value, const char* text) {
    if (!text || !startsLikeNumber(text)) return 0;
    char* end = nullptr;
    errno = 0;
    const long parsed = strtol_l(text, &end, 10, cLocale());
    // A lone sign converts nothing and leaves end at the sign, so the *end test rejects it. The
    // INT limits matter where long is wider than int.
    if (errno == ERANGE || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return 0;
    value = static_cast<int>(parsed);
    return 1;
}

int tryParseFloat(float& value, const char* text) {
    if (!text || !startsLikeNumber(text)) return 0;
    char* end = nullptr;
    bool rangeError = false;
    // The value changes even when the result is 0: "1.5x" stores 1.5, and "1e39" stores infinity.
    value = parseFloat(text, &end, rangeError);
    return !rangeError && *end == '\0' ? 1 : 0;
}

int tryParseFloatPrefix(float& value, const char* text, int n) {
    if (!text || !startsLikeNumber(text)) return 0;
    char* end = nullptr;
    bool rangeError = false;
    value = parseFloat(text, &end, rangeError);
    if (rangeError) return 0;
    const auto used = end - text;
    // The parse itself does not stop at n, so the end is checked afterwards. "1.5,2" passes with n
    // = 3, "1.55" fails with it because 4 bytes were used, and "1.5" passes with n = 10.
    return used == n || (*end == '\0' && used <= n) ? 1 : 0;
}

int parseUnsigned(uint32_t& value, const char* text, int base) {
    if (!text || text[0] == '\0' || base < 0 || base == 1 || base > 36) return 0;
    // Base 0 and bases up to 10 therefore refuse leading space and signs, while higher bases
    // accept both: "-1" fails in base 10 but gives 4294967295 in base 16.
    if (base <= 10 && !isDecimalDigit(text[0])) return 0;
    // strtoul with a 32-bit unsigned long: the sign is taken here so the
    // magnitude can be checked against 32 bits before a '-' wraps it.
    const char* digits = text;
    while (isWhiteSpace(*digits)) ++digits;
    const bool negative = *digits == '-';
    if (*digits == '-' || *digits == '+') ++digits;
    // strtoull_l would itself take more white space or a second sign, so texts like "--1" have to
    // be refused before the call.
    if (*digits == '-' || *digits == '+' || isWhiteSpace(*digits)) return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = strtoull_l(digits, &end, base, cLocale());
    if (errno != 0 || end == digits || *end != '\0' || magnitude > UINT32_MAX) return 0;
    const auto result = static_cast<uint32_t>(magnitude);
    value = negative ? 0u - result : result;
    return 1;
}

// --- number writing -----------------------------------------------------------------------

char* intToText(int value, char* buffer, int base, int size) { return integerToText(value, buffer, base, size); }

char* int64ToText(int64_t value, char* buffer, int base, int size) { return integerToText(value, buffer, base, size); }

char* int64ToDecimal(int64_t value, char* buffer, int size) { return integerToText(value, buffer, 10, size); }

char* uint64ToDecimal(uint64_t value, char* buffer, int size) { return integerToText(value, buffer, 10, size); }

char* int64ToGroupedText(int64_t value, char* buffer, int size) {
    if (!buffer || size <= 0) return buffer;
    if (value == 0) {
        copyText(buffer, "0", size);
        return buffer;
    }
    const bool negative = value < 0;
    const int room = size - 1;
    int n = 0;
    int digits = 0;
    while (n < room && value != 0) {
        // A ',' goes in only together with the digit it stands before.
        if (digits > 0 && digits % 3 == 0) {
            // Stopping here keeps a cut text from starting with ','. 1234567 with size 9 ends as
            // "234,567" and leaves one byte unused.
            if (n + 2 > room) break;
            buffer[n++] = ',';
        }
        const int64_t digit = value % 10;
        buffer[n++] = kDigits[digit < 0 ? -digit : digit];
        ++digits;
        value /= 10;
    }
    // The break above can leave a free byte while digits are missing, so value == 0 is tested too.
    // Otherwise -1234567 with size 9 would read "-234,567".
    if (negative && value == 0 && n < room) buffer[n++] = '-';
    buffer[n] = '\0';
    std::reverse(buffer, buffer + n);
    return buffer;
}

int localizeDecimalPoint(const char* text, char* output, int size) {
    if (!output || size <= 0) return 0;
    if (!text) text = "";
    const int head = static_cast<int>(std::strcspn(text, ".,"));
    // If the head alone fills the buffer, both appends below find no room and add nothing.
    const int headLen = head < size - 1 ? head : size - 1;
    std::memcpy(output, text, static_cast<size_t>(headLen));
    output[headLen] = '\0';
    if (text[head] != '\0') {
        // Follows the process locale, unlike the parsers with their fixed "C" locale, so the
        // output may not parse back with tryParseFloat. With a ',' locale "3.14" becomes "3,14".
        appendText(output, std::localeconv()->decimal_point, size);
        appendText(output, text + head + 1, size);
    }
    return lengthOrZero(output);
}

// --- sorting ------------------------------------------------------------------------------

void sortPairs(SortRecord* records, int count) {
    if (!records || count < 2) return;
    sortRange(records, 0, count - 1);
}

}  // namespace KUtils
