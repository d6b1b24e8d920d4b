#pragma once

#include <cstdint>
#include <memory>

#include "utility/char_string.h"

// Growable text that is appended to piece by piece. The buffer grows in whole
// blocks; a growth factor above 1 makes the growth geometric instead. Once a
// buffer exists it always holds the text and a terminating NUL. Allocation
// failure throws std::bad_alloc.
class PStrBuf {
public:
    // Block sizes below 16 become 16; a growth factor of 1 or less means none.
    PStrBuf(int64_t blockSize, float growthFactor);
    // Takes other's block size and growth factor; the new buffer is rounded to
    // whole blocks but not grown by the factor.
    PStrBuf(const PStrBuf& other);
    // Assigning a builder without a buffer keeps this one's block size and factor.
    PStrBuf& operator=(const PStrBuf& other) { return assign(other); }
    ~PStrBuf() { release(); }

    PStrBuf& assign(const PStrBuf& other);
    // Frees the buffer; the builder is as new but keeps its settings.
    void release();

    int64_t setBlockSize(int64_t blockSize);
    int64_t getBlockSize() const { return blockSize_; }
    // Above 1 kept (at most 1024), anything else 0.
    void setGrowthFactor(float growthFactor);
    float getGrowthFactor() const { return growthFactor_; }

    // Null or empty inputs change nothing and allocate nothing.
    PStrBuf& append(const char* text);
    // At most n bytes, fewer when text ends earlier; room is made for all n.
    PStrBuf& appendChars(const char* text, int n);
    PStrBuf& appendString(const CharString& text);
    PStrBuf& appendChar(char c);
    PStrBuf& appendRepeated(char c, unsigned count);
    // Copies other's bytes by length, NUL bytes included.
    PStrBuf& appendStrBuf(const PStrBuf& other);
    // Bases 2 to 16; another base appends nothing.
    PStrBuf& appendInt(int value, int base = 10);
    PStrBuf& appendInt64(int64_t value, int base = 10);

    // Null until the first write; valid until the next append or release.
    const char* getText() const { return buffer_; }
    int64_t getLength() const { return length_; }
    int64_t getCapacity() const { return capacity_; }

    // A null handle without a buffer, else the text up to its first NUL.
    void toCharString(CharString& out) const;
    // Empties the text but keeps the buffer (allocating one block when there is none).
    char* clear();
    // Reallocates to n rounded up to whole blocks, never below what the text needs.
    void reserve(int64_t n);
    // Grows as reserve(n) when the capacity is below n; else cuts the text to n bytes.
    void resize(int64_t n);

private:
    void copy(const PStrBuf& other);
    int64_t capacityFor(int64_t request) const;
    // Moves the text into a buffer of the given capacity and hands back the old
    // buffer, so that a source inside it stays readable until the caller is done.
    std::unique_ptr<char[]> replaceBuffer(int64_t capacity);
    // Grows when extra more bytes and the NUL would not fit; see replaceBuffer.
    std::unique_ptr<char[]> makeRoom(int64_t extra);
    void appendBytes(const char* bytes, int64_t count, int64_t room);

    int64_t blockSize_;
    float growthFactor_;
    int64_t capacity_ = 0;
    int64_t length_ = 0;
    char* buffer_ = nullptr;
};
