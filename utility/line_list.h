#pragma once

#include <cstdio>
#include <string>

#include "utility/array.h"

// The lines of a text file, without their line ends, each of any length and
// holding any bytes (NUL and 0x1A included).
class PLineList {
public:
    PLineList() : lines_(100) {}
    PLineList(const PLineList&) = delete;
    PLineList& operator=(const PLineList&) = delete;

    // Replaces the list by the stream's lines, one '\n' taken off each.
    // False on a read error (the lines read so far stay).
    [[nodiscard]] bool read(FILE* stream);
    // Every line followed by "\n"; false on a write error.
    [[nodiscard]] bool write(FILE* stream) const;
    // Replaces the list by the lines of bytes, split at each '\n' with one CR
    // before it taken off; a last line without an end counts too.
    void split(const std::string& bytes);
    // Every line followed by lineEnd.
    std::string joined(const char* lineEnd) const;

    // Store a copy ("" for null) and return it. insert places it before line
    // index (0..count); another index stores nothing and gives null.
    const char* append(const char* text);
    const char* insert(int index, const char* text);
    // Nothing happens for an index out of range.
    void replace(int index, const char* text);
    void remove(int index);
    void clear() { lines_.clear(); }

    int getCount() const { return lines_.getCount(); }
    // The line up to its first NUL; line() gives all of it.
    const char* get(int index) const { return lines_[index].c_str(); }
    const std::string& line(int index) const { return lines_[index]; }

private:
    PArray<std::string> lines_;
};
