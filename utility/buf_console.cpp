/*
 * Keeps the latest text lines in a fixed-size ring of bytes, dropping the oldest to make room. A
 * record is tag bytes, text and a zero, in one piece: when the tail is too short, records continue
 * at 0 and wrapMark_ holds where the earlier run stopped. Iterators are offsets into this ring,
 * and lock_ guards each step that reads or moves its ends.
 */
#include "utility/buf_console.h"

#include <cstring>

namespace {

constexpr int kTagBytes = 3;
// Tag bytes and the terminating zero.
constexpr int kRecordOverhead = kTagBytes + 1;
constexpr int kWriteTag = -1;

class SectionGuard {
public:
    explicit SectionGuard(KUtils::CriticalSection& section) : section_(section) { section_.enter(); }
    ~SectionGuard() { section_.unlock(); }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;

private:
    KUtils::CriticalSection& section_;
};

}  // namespace

// The buffer starts zero-filled and records never reach its last byte, so
// every text in it, even behind a stale iterator, ends inside it.
PBufConsole::PBufConsole(int capacity)
    : buffer_(new unsigned char[capacity > 0 ? capacity : 0]()), capacity_(capacity > 0 ? capacity : 0) {
    lock_.init();
}

PBufConsole::~PBufConsole() { lock_.destroy(); }

void PBufConsole::write(const char* text, int length) {
    addLine(text, length < kMaxWrittenLength ? length : kMaxWrittenLength, kWriteTag);
}

PReadableConsole* PBufConsole::getReadable() { return this; }

// Returns 0 when the record would not fit even an empty buffer: with 32 bytes, a text of 27 is
// taken and one of 28 refused. A null text or negative length stores an empty line.
int PBufConsole::addLine(const char* text, int length, int tag) {
    if (text == nullptr || length < 0) length = 0;
    if (length >= capacity_ - kRecordOverhead) return 0;
    const int size = length + kRecordOverhead;
    SectionGuard guard(lock_);
    // Ends at the latest when evictions have emptied the buffer. With 32 bytes and three 10-byte
    // records, end_ is 30; for a fourth, two evictions bring start_ to 20, then wrapMark_ becomes
    // 30 and the record goes to 0.
    for (;;) {
        if (end_ >= start_ && end_ + size < capacity_) break;
        // Strictly less, because end_ equal to start_ means an empty buffer.
        if (end_ < start_ && end_ + size < start_) break;
        if (end_ >= start_ && size < start_) {
            wrapMark_ = end_;
            end_ = 0;
            break;
        }
        evictOldest();
    }
    store(text, length, tag);
    return 1;
}

void PBufConsole::store(const char* text, int length, int tag) {
    unsigned char* record = buffer_.get() + end_;
    // The high bit keeps tag bytes nonzero, so a record's first zero is its end; only the tag's
    // low 21 bits are kept.
    for (int i = 0; i < kTagBytes; ++i) record[i] = static_cast<unsigned char>(((tag >> (7 * i)) & 127) | 128);
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // This also blanks a zero within the text, which would end the record early.
        record[kTagBytes + i] = c <= 30 ? ' ' : c;
    }
    record[kTagBytes + length] = 0;
    end_ += length + kRecordOverhead;
    ++lineCount_;
}

// Needs at least one record, and lock_ held by the caller.
void PBufConsole::evictOldest() {
    const auto* nul = static_cast<const unsigned char*>(
        std::memchr(buffer_.get() + start_, 0, static_cast<size_t>(capacity_ - start_)));
    start_ = static_cast<int>(nul - buffer_.get()) + 1;
    --lineCount_;
    // The older run is used up, so the oldest record is now the one at 0.
    if (wrapMark_ != 0 && start_ == wrapMark_) {
        start_ = 0;
        wrapMark_ = 0;
    }
    if (start_ == end_) empty();
}

void PBufConsole::empty() { start_ = end_ = wrapMark_ = lineCount_ = 0; }

int PBufConsole::getLineCount() {
    SectionGuard guard(lock_);
    return lineCount_;
}

void PBufConsole::first(PConsoleIterator& iterator) {
    SectionGuard guard(lock_);
    iterator = {start_, 0, this};
}

void PBufConsole::last(PConsoleIterator& iterator) {
    SectionGuard guard(lock_);
    iterator = {end_, lineCount_, this};
}

void PBufConsole::release(PConsoleIterator&) {}

// The text returned lies in the buffer itself, so a later addLine may overwrite it.
const char* PBufConsole::next(PConsoleIterator& iterator) {
    SectionGuard guard(lock_);
    const int offset = iterator.offset;
    if (offset == end_ || offset < 0 || offset + kTagBytes >= capacity_) return nullptr;
    const char* text = reinterpret_cast<const char*>(buffer_.get() + offset + kTagBytes);
    int following = offset + kRecordOverhead + static_cast<int>(std::strlen(text));
    if (wrapMark_ != 0 && following == wrapMark_) following = 0;
    iterator.offset = following;
    ++iterator.index;
    return text;
}

const char* PBufConsole::previous(PConsoleIterator& iterator) {
    SectionGuard guard(lock_);
    const int offset = iterator.offset;
    if (offset == start_ || offset < 0 || offset > capacity_) return nullptr;
    // The record before offset ends at the wrap mark when offset is where the
    // records continued at 0; it begins after the zero byte before it, or at
    // the beginning of the run of records it belongs to.
    const bool wrappedRecord = wrapMark_ != 0 && offset == 0;
    const int recordEnd = wrappedRecord ? wrapMark_ : offset;
    const int runStart = (wrapMark_ != 0 && !wrappedRecord && offset <= end_) ? 0 : start_;
    if (recordEnd - kRecordOverhead < runStart) return nullptr;
    // The shortest record takes 4 bytes; starting there skips this record's own zero.
    int recordStart = recordEnd - kRecordOverhead;
    while (recordStart > runStart && buffer_[recordStart - 1] != 0) --recordStart;
    iterator.offset = recordStart;
    --iterator.index;
    return reinterpret_cast<const char*>(buffer_.get() + recordStart + kTagBytes);
}

bool PBufConsole::isFirst(const PConsoleIterator& iterator) {
    SectionGuard guard(lock_);
    return iterator.offset == start_;
}

bool PBufConsole::isLast(const PConsoleIterator& iterator) {
    SectionGuard guard(lock_);
    return iterator.offset == end_;
}
