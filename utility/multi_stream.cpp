/*
 * Presents several streams as one by mapping a single position onto them in the order they were
 * added. Sizes are asked for anew on each read and getSize, so a member that grows shifts the ones
 * behind it. The position belongs to this class, and read seeks a member before taking bytes from
 * it, so the members' own positions do not matter.
 */
#include "utility/multi_stream.h"

#include <algorithm>
#include <limits>

#include "utility/count_out.h"

void PMultiStream::addStream(PStream* stream) { members_.append(stream); }

int PMultiStream::open() {
    position_ = 0;
    for (int i = members_.getCount() - 1; i >= 0; --i) {
        if (const int error = members_.getItems()[i]->open()) return error;
    }
    // Counted only when all members opened; a failed call leaves the count as it was.
    ++openCount_;
    return 0;
}

int PMultiStream::close() {
    for (int i = members_.getCount() - 1; i >= 0; --i) {
        if (const int error = members_.getItems()[i]->close()) return error;
    }
    --openCount_;
    return 0;
}

int PMultiStream::flush() { return 0; }

int PMultiStream::write(const void*, int, int* written) {
    KUtils::setCount(written, 0);
    return 0;
}

int PMultiStream::writeString(const char*) { return 0; }

int PMultiStream::read(void* buffer, int length, int* read) {
    KUtils::setCount(read, 0);
    if (length < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int done = 0;
    int64_t memberStart = 0;
    for (int i = 0; i < members_.getCount() && done < length; ++i) {
        PStream* member = members_.getItems()[i];
        const int64_t memberSize = member->getSize();
        if (memberSize < 0) return -1;
        const int64_t memberEnd = memberStart + memberSize;
        if (position_ < memberEnd) {
            // With members of 10 and 20 bytes, position 8 and length 5, the first gives 2 bytes
            // from its offset 8 and the second 3 from its offset 0, leaving position 13.
            const int wanted = static_cast<int>(std::min<int64_t>(length - done, memberEnd - position_));
            if (const int error = member->seek(position_ - memberStart)) return error;
            int got = 0;
            const int error = member->read(bytes + done, wanted, &got);
            done += got;
            position_ += got;
            KUtils::setCount(read, done);
            if (error != 0) return error;
            // A member that gives less than its size claims ends the concatenation.
            if (got < wanted) break;
        }
        memberStart = memberEnd;
    }
    return 0;
}

int PMultiStream::seek(int64_t position) {
    if (position < 0) return -1;
    position_ = position;
    return 0;
}

int PMultiStream::seekRelative(int64_t offset) {
    // position_ is never negative, so the subtraction cannot overflow.
    if (offset > std::numeric_limits<int64_t>::max() - position_) return -1;
    position_ = offset < -position_ ? 0 : position_ + offset;
    return 0;
}

int PMultiStream::seekFromEnd(int64_t offset) {
    const int64_t size = getSize();
    // An unknown size of -1 refuses every offset here, since one that is not negative exceeds it.
    if (offset < 0 || offset > size) return -1;
    position_ = size - offset;
    return 0;
}

int64_t PMultiStream::getSize() {
    int64_t total = 0;
    for (int i = 0; i < members_.getCount(); ++i) {
        const int64_t size = members_.getItems()[i]->getSize();
        if (size < 0) return -1;
        total += size;
    }
    return total;
}

int64_t PMultiStream::tell() { return position_; }

int PMultiStream::isEof() { return position_ >= getSize() ? 1 : 0; }
