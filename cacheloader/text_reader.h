#pragma once

#include <cstdint>

#include "cacheloader/istring.h"

// A cursor that reads tokens, numbers and lines out of a text. Blanks are the
// bytes iString counts as blanks; passing a line feed counts a line. The text
// ends at its length or at a zero character, whichever comes first.
struct iTextReader {
    iString text;
    int32_t line = 0;      // line feeds passed
    int32_t position = 0;  // index of the next character

    // Passes blanks and characters of extra (may be null); returns the position.
    int32_t SkipBlanks(const char* extra = nullptr);
    // Passes blanks and delimiters, then takes characters that are neither;
    // the character that ends the token stays. True when out is not empty.
    bool ReadToken(iString& out, const char* delimiters = nullptr);
    // A token read as a float ("C" locale); true when it starts with a number.
    bool ReadFloat(float& out);
    // Passes blanks and takes the next character: whether it is c.
    bool Expect(char c);
    // Three floats with separator between them; false at the first part that fails.
    bool ReadVector(float out[3], char separator);
    // Passes blanks, '=' and ','; an optional '-' and decimal digits (held at
    // the int32 limits). False and 0 when no digit follows.
    bool ReadInt(int32_t& out);
    // Characters up to a ',' (passed, not kept) or the end, leading and
    // trailing blanks cut. True when the field is not empty.
    bool ReadField(iString& out);
    // Characters up to a zero, line feed or carriage return; then passes every
    // line feed and carriage return that follows. True when the line is not empty.
    bool ReadLine(iString& out);

private:
    char peek() const;
    bool atEnd() const { return peek() == '\0'; }
    void advance();
};
