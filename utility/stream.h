#pragma once

#include <cstdint>

// Byte streams. Every operation returns 0 or an error code: a Win32 error
// number for files, -1 (and -2) for streams in memory. Counts of bytes moved
// go to out-parameters, which may be null when the caller does not want them.
//
// Length-prefixed block, as stored: an unsigned 16-bit little-endian length n,
// then the n bytes, with no terminator added.

class PStream {
public:
    PStream() = default;
    PStream(const PStream&) = delete;
    PStream& operator=(const PStream&) = delete;
    virtual ~PStream() = default;

    [[nodiscard]] virtual int open() = 0;
    [[nodiscard]] virtual int close() = 0;
    [[nodiscard]] virtual int flush() = 0;
    [[nodiscard]] virtual int write(const void* data, int length, int* written) = 0;
    // write(text, strlen(text)); a null text writes nothing.
    [[nodiscard]] virtual int writeString(const char* text);
    // The 2-byte length, then the bytes: -1 when the length went out short.
    // written counts both.
    [[nodiscard]] virtual int writeBlock(const void* data, uint16_t length, int* written);
    [[nodiscard]] virtual int read(void* buffer, int length, int* read) = 0;
    // Reads a block into a buffer of bufferSize bytes. -1 when the 2-byte
    // length came in short or the block does not fit (its length stays
    // consumed then). length receives the block's length, read the bytes
    // taken with the 2 of the length.
    [[nodiscard]] virtual int readBlock(void* buffer, int bufferSize, uint16_t* length, int* read);
    // Reads a block as a text into a buffer of maxLength bytes and stores the
    // text's length in maxLength. -1 when the block needs maxLength bytes or
    // more with its terminator (its length stays consumed then).
    [[nodiscard]] virtual int readString(char* buffer, uint16_t* maxLength, int* read);
    [[nodiscard]] virtual int seek(int64_t position) = 0;
    [[nodiscard]] virtual int seekRelative(int64_t offset) = 0;
    // What the offset counts from the end differs between the streams.
    [[nodiscard]] virtual int seekFromEnd(int64_t offset) = 0;
    // -1 on error.
    virtual int64_t getSize() = 0;
    // Ends the stream at the position; -1 where streams cannot.
    [[nodiscard]] virtual int truncate();
    // -1 on error.
    virtual int64_t tell() = 0;
    // 1 at or past the end, else 0.
    virtual int isEof() = 0;
    virtual int getOpenCount();

    // Copies up to count bytes from source to this stream through one buffer
    // of chunk bytes (32768 for chunk <= 0, at most 32 MiB), writing exactly
    // what each read gave. Stops when count bytes are written or a read comes
    // back short (the source's end). 0, or the first error of a read or write
    // (8 when the buffer cannot be had).
    [[nodiscard]] int copyFrom(PStream* source, int64_t count, int64_t* totalRead, int64_t* totalWritten, int chunk);

protected:
    // Successful opens minus successful closes.
    int openCount_ = 0;

private:
    // Reads the 2-byte length of a block.
    int readBlockLength(uint16_t& length);
};

// A stream over one block of memory, which it owns (allocate) or borrows
// (attach). The block never grows. seekFromEnd(o) positions o bytes before
// the end.
class PBufStream : public PStream {
public:
    PBufStream() = default;
    ~PBufStream() override;

    // Frees an owned block and borrows the caller's, which must outlive its
    // use; the position stays (open sets it to 0). -1 for a negative size,
    // changing nothing.
    int attach(void* data, int size);
    // Frees an owned block and owns a new one of size bytes; position 0.
    // -1 for a negative size or when the block cannot be had: no block then.
    int allocate(int size);
    unsigned char* getData() { return data_; }

    // Position 0, one more open.
    [[nodiscard]] int open() override;
    [[nodiscard]] int close() override;
    [[nodiscard]] int flush() override;
    // Writes what fits before the end; written counts it. -1 for a negative
    // length.
    [[nodiscard]] int write(const void* data, int length, int* written) override;
    // -1 at the end or for a negative length, with nothing read.
    [[nodiscard]] int read(void* buffer, int length, int* read) override;
    // -1 outside [0, size].
    [[nodiscard]] int seek(int64_t position) override;
    [[nodiscard]] int seekRelative(int64_t offset) override;
    // -1 outside [0, size].
    [[nodiscard]] int seekFromEnd(int64_t offset) override;
    int64_t getSize() override;
    int64_t tell() override;
    int isEof() override;

private:
    void freeBlock();

    int64_t position_ = 0;
    unsigned char* data_ = nullptr;
    int64_t size_ = 0;
    int owns_ = 1;
};
