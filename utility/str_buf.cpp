/*
 * Builds up text in one heap buffer that is replaced by a larger one when it runs out of room. The
 * append methods filter out empty input and, except for appendRepeated, end up in appendBytes,
 * which calls makeRoom, copies the bytes and writes the NUL again. makeRoom asks capacityFor for a
 * size and replaceBuffer for the move, and the old buffer is handed back so that text from the
 * builder itself can be appended.
 */
#include "utility/str_buf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "utility/text.h"

namespace {

constexpr int64_t kMinBlockSize = 16;
constexpr float kMaxGrowthFactor = 1024.0f;
// 2^63: the first double that no longer fits into int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

float normalisedGrowthFactor(float growthFactor) {
    if (!(growthFactor > 1.0f)) return 0.0f;  // also turns NaN into "no factor"
    return std::min(growthFactor, kMaxGrowthFactor);
}

// The smallest multiple of block that is at least n (n >= 0). A capacity that
// cannot even be expressed can never be allocated.
int64_t roundUpToBlock(int64_t n, int64_t block) {
    int64_t padded = 0;
    if (__builtin_add_overflow(n, block - 1, &padded)) throw std::bad_alloc();
    // With block 16, n = 17 gives 32 / 16 * 16 = 32, while n = 16 gives 31 / 16 * 16 = 16.
    return padded / block * block;
}

}  // namespace

PStrBuf::PStrBuf(int64_t blockSize, float growthFactor)
    : blockSize_(std::max(blockSize, kMinBlockSize)), growthFactor_(normalisedGrowthFactor(growthFactor)) {}

PStrBuf::PStrBuf(const PStrBuf& other) : blockSize_(other.blockSize_), growthFactor_(other.growthFactor_) {
    copy(other);
}

PStrBuf& PStrBuf::assign(const PStrBuf& other) {
    // Without this check release() would free the text that is about to be copied.
    if (this == &other) return *this;
    release();
    if (other.buffer_) copy(other);
    return *this;
}

// Expects this builder to have no buffer, since buffer_ is overwritten without being freed; the
// constructor starts with none and assign releases first.
void PStrBuf::copy(const PStrBuf& other) {
    blockSize_ = other.blockSize_;
    growthFactor_ = other.growthFactor_;
    if (!other.buffer_) return;
    // other's capacity need not be a multiple of its present block size, because setBlockSize
    // leaves the buffer alone: capacity 32 with block size 24 gives 48 here.
    int64_t capacity = roundUpToBlock(other.capacity_, blockSize_);
    buffer_ = new char[static_cast<size_t>(capacity)];
    capacity_ = capacity;
    std::memcpy(buffer_, other.buffer_, static_cast<size_t>(other.length_));
    length_ = other.length_;
    buffer_[length_] = '\0';
}

void PStrBuf::release() {
    delete[] buffer_;
    buffer_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

int64_t PStrBuf::setBlockSize(int64_t blockSize) {
    blockSize_ = std::max(blockSize, kMinBlockSize);
    return blockSize_;
}

void PStrBuf::setGrowthFactor(float growthFactor) { growthFactor_ = normalisedGrowthFactor(growthFactor); }

// Takes the larger of the rounded request and the grown capacity. With block 16, factor 2 and
// capacity 32, a request of 33 rounds to 48, but growth gives 64. Without a buffer capacity_ is 0,
// so a first allocation is just rounded.
int64_t PStrBuf::capacityFor(int64_t request) const {
    int64_t capacity = roundUpToBlock(request, blockSize_);
    if (growthFactor_ <= 1.0f) return capacity;
    double grown = static_cast<double>(growthFactor_) * static_cast<double>(capacity_);
    if (grown >= kInt64Limit) throw std::bad_alloc();
    auto grownCapacity = static_cast<int64_t>(grown);
    if (grownCapacity > capacity) capacity = roundUpToBlock(grownCapacity, blockSize_);
    return capacity;
}

std::unique_ptr<char[]> PStrBuf::replaceBuffer(int64_t capacity) {
    // Allocating before any member changes keeps the old text intact if new throws. The capacity
    // must be at least length_ + 1, as the copy below includes the NUL.
    char* fresh = new char[static_cast<size_t>(capacity)];
    if (buffer_) {
        std::memcpy(fresh, buffer_, static_cast<size_t>(length_ + 1));
    } else {
        fresh[0] = '\0';
    }
    std::unique_ptr<char[]> old(buffer_);
    buffer_ = fresh;
    capacity_ = capacity;
    return old;
}

std::unique_ptr<char[]> PStrBuf::makeRoom(int64_t extra) {
    // The strict comparison keeps a byte for the NUL: with capacity 16 and length 10, 5 more bytes
    // fit and 6 cause growth.
    if (buffer_ && length_ + extra < capacity_) return nullptr;
    return replaceBuffer(capacityFor(length_ + extra + 1));
}

void PStrBuf::appendBytes(const char* bytes, int64_t count, int64_t room) {
    std::unique_ptr<char[]> old = makeRoom(room);  // bytes may lie in the old buffer
    std::memmove(buffer_ + length_, bytes, static_cast<size_t>(count));
    length_ += count;
    buffer_[length_] = '\0';
}

PStrBuf& PStrBuf::append(const char* text) {
    if (!text || text[0] == '\0') return *this;
    auto count = static_cast<int64_t>(std::strlen(text));
    appendBytes(text, count, count);
    return *this;
}

PStrBuf& PStrBuf::appendChars(const char* text, int n) {
    if (!text || text[0] == '\0' || n <= 0) return *this;
    // strnlen stops at n, so text needs no NUL within its first n bytes. Room still follows n:
    // "abc" with n = 20 in a new builder of block size 16 requests 21 bytes and gets 32.
    auto count = static_cast<int64_t>(strnlen(text, static_cast<size_t>(n)));
    appendBytes(text, count, n);
    return *this;
}

PStrBuf& PStrBuf::appendString(const CharString& text) {
    if (text.isNull()) return *this;
    return append(text.c_str());
}

PStrBuf& PStrBuf::appendChar(char c) {
    if (c == '\0') return *this;
    appendBytes(&c, 1, 1);
    return *this;
}

PStrBuf& PStrBuf::appendRepeated(char c, unsigned count) {
    if (c == '\0' || count == 0) return *this;
    // The returned old buffer is freed at once, which is fine because the fill value is not read
    // from it.
    makeRoom(count);
    std::memset(buffer_ + length_, c, count);
    length_ += count;
    buffer_[length_] = '\0';
    return *this;
}

PStrBuf& PStrBuf::appendStrBuf(const PStrBuf& other) {
    if (!other.buffer_ || other.length_ == 0) return *this;
    // Appending a builder to itself works: pointer and length are passed by value before any
    // growth, and appendBytes holds the old buffer until the copy is done.
    appendBytes(other.buffer_, other.length_, other.length_);
    return *this;
}

PStrBuf& PStrBuf::appendInt(int value, int base) {
    // Room for 32 binary digits, a sign and the NUL; appendInt64 needs 66 for 64 digits.
    char scratch[34];
    return append(KUtils::intToText(value, scratch, base, static_cast<int>(sizeof scratch)));
}

PStrBuf& PStrBuf::appendInt64(int64_t value, int base) {
    char scratch[66];
    return append(KUtils::int64ToText(value, scratch, base, static_cast<int>(sizeof scratch)));
}

void PStrBuf::toCharString(CharString& out) const {
    if (!buffer_) {
        out.release();
        return;
    }
    out.assignText(buffer_);
}

char* PStrBuf::clear() {
    if (!buffer_) reserve(blockSize_);
    length_ = 0;
    buffer_[0] = '\0';
    return buffer_;
}

// Reallocates even if n already fits, so without a growth factor it can shrink the buffer:
// capacity 64, length 3 and block 16 give 16 for reserve(10).
void PStrBuf::reserve(int64_t n) {
    // The text and its NUL always move along, whatever smaller n was asked for.
    replaceBuffer(capacityFor(std::max(n, length_ + 1)));
}

void PStrBuf::resize(int64_t n) {
    if (!buffer_ || capacity_ < n) {
        reserve(n);
        return;
    }
    // A negative n, or one from the length up to the capacity, leaves an existing buffer and its
    // text unchanged.
    if (n >= 0 && n < length_) {
        length_ = n;
        buffer_[n] = '\0';
    }
}
