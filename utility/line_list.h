#pragma once

#include <cstdio>

#include "utility/array.h"
#include "utility/char_string.h"

// The lines of a text file, without their line ends, each of any length.
class PLineList {
public:
    PLineList() : lines_(100) {}
    PLineList(const PLineList&) = delete;
    PLineList& operator=(const PLineList&) = delete;

    // Replaces the list by the stream's lines, one '\n' taken off each.
    // False on a read error (the lines read so far stay).
    [[nodiscard]] bool read(FILE* stream);
    // Every non-null line followed by "\n"; false on a write error.
    [[nodiscard]] bool write(FILE* stream) const;

    // Store a copy ("" for null) and return it. insert places it before line
    // index (0..count); another index stores nothing and gives null.
    const char* append(const char* text);
    const char* insert(int index, const char* text);
    // Nothing happens for an index out of range.
    void replace(int index, const char* text);
    void remove(int index);
    void clear() { lines_.clear(); }

    int getCount() const { return lines_.getCount(); }
    // Null for a null line.
    const char* get(int index) const { return lines_[index].c_str(); }

private:
    PArray<CharString> lines_;
};
