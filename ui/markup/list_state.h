#pragma once

#include "utility/array.h"
#include "utility/str_buf.h"

// The lists open during a markdown walk, innermost last, and the marker that
// starts each of their items: "- " (the bullet character and a blank), "3. "
// or "c. ". The plain-text and the rich-text translators number alike.
class ListState {
public:
    explicit ListState(char bulletChar) : bulletChar_(bulletChar) {}

    // kind: 0 bullets, 1 numbers, 2 letters.
    void Push(int kind);
    // Nothing when no list is open.
    void Pop();
    int GetDepth() const { return depth_; }

    // Writes the innermost list's marker for its next item and counts the
    // item; nothing outside a list.
    void AppendMarker(PStrBuf& output);
    // Columns of the marker written last by the innermost list; a list must be open.
    int MarkerWidth() const;

private:
    struct Entry {
        int counter = 0;  // items begun so far
        int kind = 0;
    };

    char bulletChar_;
    int depth_ = 0;
    PArray<Entry> entries_{16};
};
