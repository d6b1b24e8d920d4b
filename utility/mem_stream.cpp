/*
 * Keeps a byte stream in memory as a linked chain of blocks of chunkSize_ bytes, added as writes
 * reach them. position_ is the place in the whole stream and current_ the block for it, so reads,
 * writes and seeks move both. size_ is the end of the written data and bounds reads and seeks.
 * While nothing is allocated current_ is null, and the first write starts the chain.
 */
#include "utility/mem_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "utility/count_out.h"

// At least 1, since positions are divided by it.
PMemStream::PMemStream(int64_t chunkSize) : chunkSize_(std::max<int64_t>(chunkSize, 1)) {}

PMemStream::~PMemStream() { freeChunks(); }

// Gives null when either allocation fails, keeping neither part.
PMemStream::Chunk* PMemStream::newChunk() {
    auto* data = new (std::nothrow) unsigned char[static_cast<size_t>(chunkSize_)];
    if (data == nullptr) return nullptr;
    auto* chunk = new (std::nothrow) Chunk{data, nullptr};
    if (chunk == nullptr) delete[] data;
    return chunk;
}

void PMemStream::freeChunks() {
    while (first_ != nullptr) {
        Chunk* next = first_->next;
        delete[] first_->data;
        delete first_;
        first_ = next;
    }
    current_ = nullptr;
}

// Starts at position 0 with the stored bytes kept; a second open without a close between gives -1.
int PMemStream::open() {
    if (open_ != 0) return -1;
    current_ = first_;
    position_ = 0;
    open_ = 1;
    return 0;
}

int PMemStream::close() {
    open_ = 0;
    return 0;
}

int PMemStream::flush() { return 0; }

int PMemStream::write(const void* data, int length, int* written) {
    KUtils::setCount(written, 0);
    if (length < 0) return -1;
    if (length == 0) return 0;
    if (current_ == nullptr && !findChunkToWrite()) return -1;
    const auto* bytes = static_cast<const unsigned char*>(data);
    int done = 0;
    while (done < length) {
        const int64_t offset = offsetInChunk();
        // A piece stops at the block's end: with blocks of 8, 5 bytes written at position 6 go as
        // 2 and 3.
        const int piece = static_cast<int>(std::min<int64_t>(chunkSize_ - offset, length - done));
        std::memcpy(current_->data + offset, bytes + done, static_cast<size_t>(piece));
        done += piece;
        position_ += piece;
        size_ = std::max(size_, position_);
        KUtils::setCount(written, done);
        if (offsetInChunk() != 0) continue;
        // Keep a chunk for the position, so that reads and writes find one.
        if (current_->next == nullptr) {
            current_->next = newChunk();
            if (current_->next == nullptr) return -1;
        }
        current_ = current_->next;
    }
    return 0;
}

bool PMemStream::findChunkToWrite() {
    if (first_ == nullptr) first_ = newChunk();
    Chunk* chunk = first_;
    // Follows position_ / chunkSize_ links and adds blocks that are missing: position 20 with
    // blocks of 8 lies two links past the first.
    for (int64_t links = position_ / chunkSize_; chunk != nullptr && links > 0; --links) {
        if (chunk->next == nullptr) chunk->next = newChunk();
        chunk = chunk->next;
    }
    current_ = chunk;
    return chunk != nullptr;
}

int PMemStream::read(void* buffer, int length, int* read) {
    KUtils::setCount(read, 0);
    if (length < 0) return -1;
    // Cut to what is left before size_, so a read at the end succeeds with a count of 0.
    const int count = static_cast<int>(std::min<int64_t>(length, size_ - position_));
    auto* bytes = static_cast<unsigned char*>(buffer);
    int done = 0;
    while (done < count) {
        if (current_ == nullptr) return -1;
        const int64_t offset = offsetInChunk();
        const int piece = static_cast<int>(std::min<int64_t>(chunkSize_ - offset, count - done));
        std::memcpy(bytes + done, current_->data + offset, static_cast<size_t>(piece));
        done += piece;
        position_ += piece;
        KUtils::setCount(read, done);
        if (offsetInChunk() == 0) current_ = current_->next;
    }
    return 0;
}

int PMemStream::seek(int64_t position) {
    if (position < 0 || position > size_) return -1;
    position_ = position;
    Chunk* chunk = first_;
    for (int64_t links = position / chunkSize_; links > 0; --links) {
        if (chunk == nullptr) return -2;
        chunk = chunk->next;
    }
    current_ = chunk;
    return 0;
}

int PMemStream::seekRelative(int64_t offset) {
    // Compared with the room on either side before adding, so a huge offset cannot overflow the
    // sum.
    if (offset < -position_ || offset > size_ - position_) return -1;
    return seek(position_ + offset);
}

// offset counts backwards: 0 is the end, size_ the start.
int PMemStream::seekFromEnd(int64_t offset) {
    if (offset < 0 || offset > size_) return -1;
    return seek(size_ - offset);
}

int64_t PMemStream::getSize() { return size_; }

int64_t PMemStream::tell() { return position_; }

int PMemStream::isEof() { return position_ == size_ ? 1 : 0; }

int PMemStream::getOpenCount() { return open_; }

int PMemStream::reset(bool freeChain) {
    size_ = 0;
    position_ = 0;
    if (freeChain) {
        freeChunks();
    } else {
        // The kept blocks are filled again from the first; with size_ at 0 their old bytes cannot
        // be read.
        current_ = first_;
    }
    return 0;
}

int PMemStream::writeTo(PStream* target) {
    Chunk* chunk = first_;
    for (int64_t done = 0; done < size_; done += chunkSize_) {
        if (chunk == nullptr) return -1;
        // The last block counts only up to size_: 20 bytes in blocks of 8 go out as 8, 8 and 4.
        const int piece = static_cast<int>(std::min(chunkSize_, size_ - done));
        int ignored = 0;
        (void)target->write(chunk->data, piece, &ignored);
        chunk = chunk->next;
    }
    return 0;
}
