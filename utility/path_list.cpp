/*
 * Walks a ';'-separated text one item per call: the cursor moves over the caller's text, which
 * must outlive the walk, while each item is copied into the object's own buffer.
 */
#include "utility/path_list.h"

#include <cstring>

namespace {

constexpr int kMaxListLength = 51200;
constexpr int kMaxItemLength = 1023;

}  // namespace

const char* PPathList::first(const char* text) {
    setText(text);
    return next();
}

const char* PPathList::next() {
    if (text_ == nullptr) return nullptr;
    while (cursor_ < length_) {
        const int start = cursor_;
        int end = start;
        while (end < length_ && text_[end] != ';') ++end;
        const bool separated = end < length_;
        cursor_ = separated ? end + 1 : end;
        const int length = end - start;
        // For "a;bc;d" this skips "a" and gives "bc", then "d". The cursor has already moved on,
        // so skipping cannot stall the loop.
        if (length < (separated ? 2 : 1)) continue;
        const int kept = length < kMaxItemLength ? length : kMaxItemLength;
        std::memcpy(item_, text_ + start, static_cast<size_t>(kept));
        item_[kept] = '\0';
        return item_;
    }
    return nullptr;
}

int PPathList::setText(const char* text) {
    text_ = text;
    cursor_ = 0;
    length_ = text != nullptr ? static_cast<int>(strnlen(text, kMaxListLength)) : 0;
    return length_;
}
