/*
 * Implements the operations that streams share on top of the virtual read and write, and a stream
 * over a fixed block of memory. Block and string reads first take the 2-byte length through
 * readBlockLength, check it against the caller's buffer, and then read the body. copyFrom moves
 * data between two streams through a temporary buffer. In PBufStream, position_, size_ and owns_
 * describe the current block, and attach and allocate replace it through freeBlock.
 */
#include "utility/stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/errors.h"
#include "utility/count_out.h"

namespace {

constexpr int kDefaultCopyChunk = 32768;
constexpr int kMaxCopyChunk = 32 * 1048576;

}  // namespace

int PStream::writeString(const char* text) {
    if (text == nullptr) return write("", 0, nullptr);
    return write(text, static_cast<int>(std::strlen(text)), nullptr);
}

// written is updated after each stage, so a caller can see how far a failed block got. A body cut
// short is not an error in itself: with 4 bytes left in a PBufStream, a 10-byte block returns 0
// with written 4, so compare written with length + 2.
int PStream::writeBlock(const void* data, uint16_t length, int* written) {
    KUtils::setCount(written, 0);
    const unsigned char prefix[2] = {static_cast<unsigned char>(length & 0xFF),
                                     static_cast<unsigned char>(length >> 8)};
    int count = 0;
    if (const int error = write(prefix, 2, &count)) return error;
    if (count < 2) return -1;
    KUtils::setCount(written, 2);
    if (length == 0) return 0;
    const int result = write(data, length, &count);
    KUtils::setCount(written, count + 2);
    return result;
}

int PStream::readBlockLength(uint16_t& length) {
    unsigned char prefix[2];
    int count = 0;
    if (const int error = read(prefix, 2, &count)) return error;
    if (count < 2) return -1;
    // Low byte first, as writeBlock stores it: the bytes 2 and 1 give 2 + 256 = 258. length is
    // left untouched on the error paths.
    length = static_cast<uint16_t>(prefix[0] | (prefix[1] << 8));
    return 0;
}

int PStream::readBlock(void* buffer, int bufferSize, uint16_t* length, int* read) {
    KUtils::setCount(read, 0);
    if (length != nullptr) *length = 0;
    uint16_t n = 0;
    if (const int error = readBlockLength(n)) return error;
    KUtils::setCount(read, 2);
    if (n == 0) return 0;
    if (n > bufferSize) return -1;
    int count = 0;
    // The parameter read hides the method of that name, hence this->.
    const int result = this->read(buffer, n, &count);
    KUtils::setCount(read, count + 2);
    // This is the stored length, even if the body came in short or failed; the bytes that really
    // arrived show in read.
    if (length != nullptr) *length = n;
    return result;
}

int PStream::readString(char* buffer, uint16_t* maxLength, int* read) {
    KUtils::setCount(read, 0);
    if (buffer == nullptr || maxLength == nullptr) return -1;
    uint16_t n = 0;
    if (const int error = readBlockLength(n)) return error;
    KUtils::setCount(read, 2);
    if (n == 0) {
        // With a maxLength of 0 there is no room even for the NUL, so the buffer stays untouched.
        if (*maxLength > 0) buffer[0] = '\0';
        *maxLength = 0;
        return 0;
    }
    // Equality is refused too, because the NUL needs a byte: a maxLength of 8 takes texts of up to
    // 7 bytes.
    if (n >= *maxLength) return -1;
    int count = 0;
    const int result = this->read(buffer, n, &count);
    buffer[n] = '\0';
    KUtils::setCount(read, count + 2);
    *maxLength = n;
    return result;
}

int PStream::truncate() { return -1; }

int PStream::getOpenCount() { return openCount_; }

int PStream::copyFrom(PStream* source, int64_t count, int64_t* totalRead, int64_t* totalWritten, int chunk) {
    int64_t readSum = 0;
    int64_t writtenSum = 0;
    // Passing each exit through this fills in the totals on errors as well, with what was moved
    // until then.
    auto report = [&](int result) {
        if (totalRead != nullptr) *totalRead = readSum;
        if (totalWritten != nullptr) *totalWritten = writtenSum;
        return result;
    };
    if (count <= 0) return report(0);
    if (chunk <= 0) chunk = kDefaultCopyChunk;
    chunk = std::min(chunk, kMaxCopyChunk);
    // A small copy gets a small buffer: count 100 with the default chunk allocates 100 bytes.
    const int bufferSize = static_cast<int>(std::min<int64_t>(chunk, count));
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<size_t>(bufferSize)]);
    if (!buffer) return report(plat::kErrorNotEnoughMemory);

    int64_t remaining = count;
    while (remaining > 0) {
        const int asked = static_cast<int>(std::min<int64_t>(bufferSize, remaining));
        int got = 0;
        if (const int error = source->read(buffer.get(), asked, &got)) return report(error);
        readSum += got;
        int put = 0;
        if (const int error = write(buffer.get(), got, &put)) return report(error);
        writtenSum += put;
        remaining -= put;
        // With chunk 40 and 60 bytes in the source, a count of 100 reads 40 and then 20; the short
        // second read ends the copy with result 0.
        if (got < asked) break;
    }
    return report(0);
}

PBufStream::~PBufStream() { freeBlock(); }

// A borrowed block is just forgotten. owns_ and position_ are left for the caller to set.
void PBufStream::freeBlock() {
    if (owns_ != 0) delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

int PBufStream::attach(void* data, int size) {
    if (size < 0) return -1;
    // Must run before owns_ becomes 0, since freeBlock uses the flag to decide whether the old
    // block is deleted.
    freeBlock();
    data_ = static_cast<unsigned char*>(data);
    size_ = size;
    owns_ = 0;
    return 0;
}

int PBufStream::allocate(int size) {
    freeBlock();
    owns_ = 1;
    position_ = 0;
    if (size < 0) return -1;
    data_ = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (data_ == nullptr) return -1;
    size_ = size;
    return 0;
}

int PBufStream::open() {
    position_ = 0;
    ++openCount_;
    return 0;
}

int PBufStream::close() {
    --openCount_;
    return 0;
}

int PBufStream::flush() { return 0; }

int PBufStream::write(const void* data, int length, int* written) {
    KUtils::setCount(written, 0);
    if (length < 0) return -1;
    // With size 10 and position 8, a write of 5 bytes stores 2. The lower bound of 0 matters after
    // attach, which can leave the position beyond the end of a smaller block.
    const int count = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(size_ - position_, length)));
    if (count > 0) std::memcpy(data_ + position_, data, static_cast<size_t>(count));
    position_ += count;
    KUtils::setCount(written, count);
    return 0;
}

int PBufStream::read(void* buffer, int length, int* read) {
    KUtils::setCount(read, 0);
    // Once isEof has been ruled out, size_ - position_ is positive, so the count below cannot be
    // negative. A read of 0 bytes at the end also gives -1.
    if (length < 0 || isEof()) return -1;
    const int count = static_cast<int>(std::min<int64_t>(size_ - position_, length));
    if (count > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(count));
    position_ += count;
    KUtils::setCount(read, count);
    return 0;
}

int PBufStream::seek(int64_t position) {
    if (position < 0 || position > size_) return -1;
    position_ = position;
    return 0;
}

int PBufStream::seekRelative(int64_t offset) {
    // Comparing the offset with the distances to both ends avoids adding first, so a huge offset
    // cannot overflow. With size 10 and position 4, offsets from -4 to 6 pass.
    if (offset < -position_ || offset > size_ - position_) return -1;
    return seek(position_ + offset);
}

int PBufStream::seekFromEnd(int64_t offset) {
    if (offset < 0 || offset > size_) return -1;
    position_ = size_ - offset;
    return 0;
}

int64_t PBufStream::getSize() { return size_; }

int64_t PBufStream::tell() { return position_; }

int PBufStream::isEof() { return tell() >= size_ ? 1 : 0; }
