#pragma once

#include "utility/char_string.h"

// UTF-8 and UTF-16 (in char16_t units). The two converters are a lossless
// pair for 8-bit texts: a byte that is not part of valid UTF-8 travels through
// UTF-16 as the code point U+100000 + byte (the surrogates 0xDBC0, 0xDC00 +
// byte) and comes back as that byte, so a name in any 8-bit code page
// survives the trip. Valid 4-byte sequences for U+100000..U+1000FF are
// escaped byte by byte for the same reason.
//
// Two inputs do not come back unchanged: the 6-byte UTF-8 form of a surrogate
// pair (ED A0..AF xx ED B0..BF xx) returns as the 4-byte form of its code
// point, and a genuine UTF-16 character U+100000..U+1000FF becomes one raw
// byte.

namespace KUtils {

// Converts a NUL-terminated text. With a null output, returns the units the
// text needs (without the NUL). Otherwise writes at most max - 1 units, never
// splitting a surrogate pair, always followed by a NUL, and returns the units
// written; max <= 0 writes nothing. A null text counts as empty.
int utf8ToWide(const char* text, char16_t* output, int max);
// The same in the other direction, counting bytes; a character's bytes are
// written whole or not at all.
int wideToUtf8(const char16_t* text, char* output, int max);

}  // namespace KUtils

// One text in UTF-8 and UTF-16: the form it was built from is borrowed (and
// must outlive the holder), the other one converted on first request and kept.
class DualString {
public:
    // Borrows a UTF-8 text; null gives a holder with neither form.
    explicit DualString(const char* utf8);
    DualString(const DualString& other) { copy(other); }
    DualString& operator=(const DualString& other) {
        assign(other);
        return *this;
    }
    ~DualString() { release(); }

    // Borrows a UTF-16 text.
    static DualString fromWide(const char16_t* wide);
    // Borrows the handle's text (none for a null handle); the handle must
    // outlive the holder.
    static DualString fromCharString(const CharString& text);

    // The forms; null when the holder has neither.
    const char16_t* getWide();
    const char* getUtf8();
    // Lengths in units or bytes with the NUL; 0 when the holder has neither.
    int getWideLength();
    int getUtf8Length();

    // Writes the form into a buffer of size units or bytes: at most size - 1
    // and a NUL, cut at a character boundary; the rest of the buffer is
    // zero-filled. Nothing is written when the holder has neither form.
    void copyUtf8(char* buffer, int size);
    void copyWide(char16_t* buffer, int size);

    // The UTF-8 form as a new string; a null handle when there is none.
    CharString toCharString();

    // Borrows what other borrows and owns fresh copies of what other owns.
    void copy(const DualString& other);
    void assign(const DualString& other);

private:
    DualString() = default;
    void release();

    const char* utf8_ = nullptr;
    char* ownedUtf8_ = nullptr;
    int utf8Length_ = 0;
    const char16_t* wide_ = nullptr;
    char16_t* ownedWide_ = nullptr;
    int wideLength_ = 0;
};
