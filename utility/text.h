#pragma once

#include <cstdarg>
#include <cstdint>

#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/pair.h"

// Text and number functions on NUL-terminated 8-bit texts. Fixed buffers come
// as (buffer, size) where size counts the terminating NUL; nothing is written
// beyond size. Null texts are accepted and reported through the results.

#define KUTILS_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace KUtils {

using TextList = PArray<CharString>;
using TextLengthList = PArray<PPair<CharString, int>>;
using ReplacementList = PArray<PPair<CharString, CharString>>;

// --- bounded copy, compare and format ---------------------------------------

// Copies at most size - 1 bytes and a NUL; returns the bytes copied + 1, or 0
// without writing when size <= 0.
int copyText(char* buffer, const char* text, int size);
// Appends behind the buffer's text; 0 when the buffer holds no NUL within size
// or no room is left, else the bytes appended + 1.
int appendText(char* buffer, const char* text, int size);
// Case-sensitive compare of at most n chars: 0 when equal, else the difference
// of the first differing chars as signed 8-bit values.
int compareText(const char* a, const char* b, int n);
// Compares without regard to ASCII case (the way the system compares names and
// keys); a null text counts as "". Negative, 0 or positive like strcmp.
int compareTextNoCase(const char* a, const char* b);
// Bounded printf: the text length, or -1 when it was cut or could not be
// formatted (the buffer then holds the cut text); 0 and no write for size <= 0.
int formatText(char* buffer, int size, const char* format, ...) KUTILS_PRINTF(3, 4);
int formatTextV(char* buffer, int size, const char* format, va_list args) KUTILS_PRINTF(3, 0);

// --- cutting and splitting ---------------------------------------------------

// The text after the first open char up to the last close char (either mark
// missing widens to the whole text). 1 when written; 0 when the close char lies
// before the open one, or text or buffer is null, or size is 0.
int copyTextBetween(const char* text, char open, char close, char* buffer, int size);
CharString textBetween(const char* text, char open, char close);
// After the first start text (or from the beginning for null) up to the next
// end text (or the end for null); empty when a mark is not found.
CharString textBetweenStrings(const char* text, const char* start, const char* end);

// Cuts text at every separator into list (whose count is reset); empty pieces
// are zero-length texts and a trailing separator adds one. A null or empty text
// returns 0 and leaves the list untouched.
int split(const char* text, char separator, TextList& list);
// As split; each item also carries its length.
int splitWithLengths(const char* text, char separator, TextLengthList& list);

// --- replacing and editing ---------------------------------------------------

// Every occurrence of each pair's search text replaced by its replacement, in
// one pass over the original text. Empty search texts are skipped, as are
// occurrences that start inside an earlier one.
CharString replaceAll(const char* text, const ReplacementList& pairs);
void replaceString(CharString& text, const CharString& search, const CharString& replacement);
// In place in a fixed buffer; a replacement is never searched again. What does
// not fit into size - 1 bytes is cut.
void replaceText(char* buffer, int size, const char* search, const char* replacement);
// Copies text, putting value in place of every occurrence of name (with
// dotFlag, preceded by '.' unless at the start or after a '.'). 1 when a name
// was replaced or the output was cut, else 0.
int replaceToken(char* output, int size, const char* text, const char* name, const char* value, bool dotFlag);
// A copy with escape inserted before every c; a null text gives "".
CharString escapeChar(const char* text, char c, char escape);
// Drops the escape char before a char of set (an escaped escape keeps one).
// Returns the number of escapes handled, -1 for a null buffer or set.
int unescape(char* buffer, char escape, const char* set);
// Removes up to limit occurrences of c (all for a negative limit); returns the
// number removed, -1 for a null buffer.
int removeChar(char* buffer, char c, int limit);
// Removes leading and trailing white space; returns the leading bytes removed.
int trim(char* buffer);
// Copies text with every byte other than [0-9A-Za-z] as '_', cut to size - 1;
// returns the output length.
int makeIdentifier(const char* text, char* output, int size);

// Replaces each "${NAME}" reference by the environment variable NAME ("" when
// unset), innermost first; references inside values are expanded on a later
// pass, also one that a value brings back (a variable referring to itself). So
// that the expansion always ends, it stops after 1024 passes or before a
// replacement that would make the text more than 64 KiB longer than it was,
// leaving the rest as written.
void expandEnvironment(CharString& text);
// Finds the first "}" and the last "${" before it: 1 with start at the '$' and
// end at the '}', else 0.
int findVariableReference(const char* text, int* start, int* end);

// --- number parsing ("C" locale) -----------------------------------------------

// Strict decimal: leading white space, '-' then optional '+', digits to the
// end; anything else gives 0. Wraps on overflow.
int parseInt(const char* text);
int64_t parseInt64(const char* text);
// 1 and the value when the whole text is a number in range, else 0 and the
// value untouched. The first byte must be a digit or a sign.
int tryParseInt(int& value, const char* text);
// Stores the value before the checks; 1 when the whole text was consumed.
int tryParseFloat(float& value, const char* text);
// As tryParseFloat; the number must end exactly after n bytes or at the text's end within them.
int tryParseFloatPrefix(float& value, const char* text, int n);
// A 32-bit unsigned number in base 2..36 (0: automatic) spanning the whole text.
int parseUnsigned(uint32_t& value, const char* text, int base);

// --- number writing ----------------------------------------------------------

// Bases 2..16 (another base gives ""); a short buffer keeps the least
// significant digits; only base 10 writes a sign. Returns buffer.
char* intToText(int value, char* buffer, int base, int size);
char* int64ToText(int64_t value, char* buffer, int base, int size);
// Decimal, cut to size - 1 like intToText. 21 bytes hold any value.
char* int64ToDecimal(int64_t value, char* buffer, int size);
char* uint64ToDecimal(uint64_t value, char* buffer, int size);
// Decimal with ',' between groups of three digits; 27 bytes hold any value.
char* int64ToGroupedText(int64_t value, char* buffer, int size);
// Copies text with its first '.' or ',' replaced by the current locale's
// decimal point, cut to size - 1; returns the output length.
int localizeDecimalPoint(const char* text, char* output, int size);

// --- sorting -----------------------------------------------------------------

struct SortRecord {
    uint64_t key;
    uint64_t value;
};

// Ascending by key; not stable.
void sortPairs(SortRecord* records, int count);

}  // namespace KUtils
