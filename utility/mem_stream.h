#pragma once

#include <cstdint>

#include "utility/stream.h"

// A growing stream in memory, kept as a chain of chunks of a fixed size so
// that written bytes never move. The content is [0, size), size being the
// highest position ever written; it survives close and reopen. Writing does
// not need the stream to be open. seekFromEnd(o) positions o bytes before the
// end.
class PMemStream : public PStream {
public:
    // A chunk size below 1 counts as 1.
    explicit PMemStream(int64_t chunkSize);
    ~PMemStream() override;

    // -1 when already open; else position 0.
    [[nodiscard]] int open() override;
    [[nodiscard]] int close() override;
    [[nodiscard]] int flush() override;
    // Writes all bytes, adding chunks as needed: -1 for a negative length or
    // when a chunk cannot be had (the bytes before it are written).
    [[nodiscard]] int write(const void* data, int length, int* written) override;
    // Reads what is left up to length; at the end 0 with nothing read. -1 for
    // a negative length or a chain that ends early.
    [[nodiscard]] int read(void* buffer, int length, int* read) override;
    // -1 outside [0, size]; -2 when the chain is too short for the position.
    [[nodiscard]] int seek(int64_t position) override;
    [[nodiscard]] int seekRelative(int64_t offset) override;
    [[nodiscard]] int seekFromEnd(int64_t offset) override;
    int64_t getSize() override;
    int64_t tell() override;
    int isEof() override;
    // 1 while open.
    int getOpenCount() override;

    // Size and position 0. With freeChain the chunks are freed, otherwise
    // kept for reuse. 0.
    int reset(bool freeChain);
    // Writes the content to target, one write per piece of a chunk, whatever
    // the position; the target's results are not looked at. 0, or -1 when the
    // chain ends early.
    int writeTo(PStream* target);

private:
    struct Chunk {
        unsigned char* data;
        Chunk* next;
    };

    Chunk* newChunk();
    // Makes the chunk of the position current, adding the chunks missing on
    // the way; false when one cannot be had.
    bool findChunkToWrite();
    void freeChunks();
    int64_t offsetInChunk() const { return position_ % chunkSize_; }

    Chunk* first_ = nullptr;
    int64_t size_ = 0;
    Chunk* current_ = nullptr;
    int64_t position_ = 0;
    int open_ = 0;
    int64_t chunkSize_;
};
