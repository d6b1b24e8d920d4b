/*
 * Keeps a stack of the open lists and writes item markers from the innermost list's own counter,
 * so that an outer list goes on counting where it stood once the inner one is popped.
 */
#include "ui/markup/list_state.h"

#include <algorithm>

namespace {

int decimalDigits(int value) {
    int digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

}  // namespace

void ListState::Push(int kind) {
    Entry* entry = entries_.appendSlot();
    entry->counter = 0;
    entry->kind = kind;
    depth_ = entries_.getCount();
}

void ListState::Pop() {
    entries_.resize(std::max(0, entries_.getCount() - 1));
    depth_ = entries_.getCount();
}

void ListState::AppendMarker(PStrBuf& output) {
    if (depth_ == 0) return;
    Entry& list = entries_[depth_ - 1];
    if (list.kind == 0) {
        output.appendChar(bulletChar_).appendChar(' ');
    } else if (list.kind == 1) {
        output.appendInt(list.counter + 1).append(". ");
    } else {
        output.appendChar(static_cast<char>('a' + list.counter)).append(". ");
    }
    ++list.counter;
}

int ListState::MarkerWidth() const {
    const Entry& list = entries_[depth_ - 1];
    if (list.kind == 0) return 2;
    if (list.kind == 2) return 3;
    // The counter already includes the item just marked: after "10. " it is 10, and the width is
    // 4.
    return decimalDigits(list.counter) + 2;
}
