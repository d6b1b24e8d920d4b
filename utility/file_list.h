#pragma once

// The entries of a folder that match a wildcard pattern ("C:\x\*.txt"), each
// held as the pattern's folder part (through its last separator) followed by
// the entry's name, in the order the folder lists them. "." and names that
// start with ".." are left out; folders are listed like files. The cache
// loader's flavour takes the pattern as a Linux path (files.h).
class PFileList {
public:
    PFileList() = default;
    explicit PFileList(const char* pattern) { list(pattern); }
    ~PFileList() { clear(); }
    PFileList(const PFileList&) = delete;
    PFileList& operator=(const PFileList&) = delete;

    // An empty list.
    void init() { clear(); }
    // Lists the pattern in place of the earlier names: 1, or 0 with the list
    // unchanged when nothing matches or the folder cannot be read.
    int list(const char* pattern);
    // Empties the list, then lists: 1, or 0 with an empty list.
    int fill(const char* pattern);
    void clear();

    bool isEmpty() const { return count_ == 0; }
    int getCount() const { return count_; }
    // Null outside 0 .. count - 1.
    const char* getItem(int index) const;
    // The item at the cursor, moving it on; null at the end.
    const char* next();
    void rewind() { cursor_ = 0; }

private:
    char** items_ = nullptr;
    int count_ = 0;
    int cursor_ = 0;
};
