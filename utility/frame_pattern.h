#pragma once

#include "utility/char_string.h"

// Names of numbered cache files are written as one pattern holding a frame
// number: printf style ("%d", "%04d", "%i", "%u"), a tag ("<frame>",
// "<frame04>": optional zero flag and width), or '#' characters. Widths are
// clamped to 12.

namespace KUtils {

// Bytes that any number written by formatFrameNumber or formatFrameUnsigned fits in.
constexpr int kFrameNumberSize = 16;

// The pattern with each printf-style number and each tag replaced by the
// frame number. "%%" stays as it is and protects what follows; a '%' or '<'
// that starts nothing recognised is copied. A null pattern gives "".
CharString expandFramePattern(const char* pattern, int frame);

// Each printf-style number becomes a tag with the same digits ("%04d" gives
// "<frame04>"); "%%" and any other '%' are copied. A null handle for a null or
// empty pattern.
CharString printfToFrameTag(const char* pattern);

// Writes into output (at most size - 1 bytes and a NUL) the pattern with every
// '#' replaced by the frame as "%0<width>i", so a run of n '#' gives n copies.
// A pattern without '#' gets the number inserted before its extension as
// insertBeforeExtension inserts a suffix (appended without an extension). With
// width < 1 the '#' characters are removed and no number is written. Nothing
// is written for a null output; a null pattern gives "".
void expandHashPattern(const char* pattern, int width, int frame, char* output, int size, bool dotFlag);

// Writes value into buffer (kFrameNumberSize bytes). width < 1: the plain
// number. Otherwise the digits are right-aligned in width places, keeping the
// lowest width digits of a longer number, and padded with '0' (zeroFlag) or
// ' '. A negative value gets '-' in the first place when zero-padded, else
// right before its digits; when its digits fill the width, the field grows by
// one place for the '-'.
void formatFrameNumber(int value, char* buffer, int width, bool zeroFlag);
// The same for the value read as unsigned, without sign; width < 1 writes the
// plain number.
void formatFrameUnsigned(int value, char* buffer, int width, bool zeroFlag);

}  // namespace KUtils
