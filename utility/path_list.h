#pragma once

// A cursor over a ';'-separated list of texts, which it borrows and never
// changes. An item followed by a ';' counts only when it has 2 chars or more
// (shorter ones, empty ones included, are skipped); the item after the last
// ';' counts when it has any. Items are cut to 1023 chars, and a list is read
// up to its first 51200 chars.
class PPathList {
public:
    // Starts on a new list and returns its first item; null when there is
    // none or the list is null.
    const char* first(const char* text);
    // The next item, valid until the next call; null when none is left.
    const char* next();
    // Starts on a new list without reading an item; returns its length.
    int setText(const char* text);

private:
    const char* text_ = nullptr;
    char item_[1028] = {};
    int cursor_ = 0;
    int length_ = 0;
};
