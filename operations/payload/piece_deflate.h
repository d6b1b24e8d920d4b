#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zlib.h>

#include "utility/relay.h"

// One zlib stream deflated in pieces on several threads: every piece is raw
// deflate primed with the bytes before it and ends on a byte boundary, so the
// pieces in order, between the stream's head and the Adler-32 of all its
// bytes, make one stream that any inflater reads.

// The most bytes before a piece that its deflate can refer to.
constexpr size_t kDeflateWindow = 32768;
constexpr size_t kZlibHeadSize = 2;
constexpr size_t kZlibTrailerSize = 4;

// The two bytes that open a zlib stream deflated at level (0-9).
void WriteZlibHead(int level, uint8_t head[kZlibHeadSize]);
// The four bytes that close a stream whose bytes have this Adler-32.
void WriteZlibTrailer(uint32_t adler, uint8_t trailer[kZlibTrailerSize]);
// Whether the two bytes open a zlib stream of deflate data that needs no
// preset dictionary.
bool OpensZlibStream(const uint8_t head[kZlibHeadSize]);
// The Adler-32 that a stream's closing four bytes hold.
uint32_t ReadZlibTrailer(const uint8_t trailer[kZlibTrailerSize]);

// Deflates pieces with one zlib state kept between them.
class PieceDeflater {
public:
    explicit PieceDeflater(int level);
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater&) = delete;
    PieceDeflater& operator=(const PieceDeflater&) = delete;

    // The most bytes a piece of length bytes deflates to.
    static size_t Bound(size_t length);

    // Deflates length bytes at input, primed with the dictionaryLength bytes
    // just before them, into output (Bound(length) bytes of room); the last
    // piece of a stream closes its deflate data. A zlib result.
    int Deflate(const uint8_t* input, size_t dictionaryLength, size_t length, bool last, uint8_t* output,
                size_t& outputLength);

private:
    z_stream stream_{};
    bool ready_ = false;
};

// A piece of a stream: its input after kDeflateWindow bytes of room for the
// bytes before it, and its deflated output.
struct DeflatePiece {
    std::unique_ptr<uint8_t[]> input;
    std::unique_ptr<uint8_t[]> output;
    size_t dictionaryLength = 0;
    size_t length = 0;
    size_t outputLength = 0;
    uint32_t adler = 1;  // of the piece's own bytes
    size_t stream = 0;
    bool first = false;  // of its stream
    bool last = false;

    uint8_t* bytes() { return input.get() + kDeflateWindow; }
    const uint8_t* bytes() const { return input.get() + kDeflateWindow; }
};

// Pieces of pieceSize bytes at most flow through a fixed ring of slots: one
// thread fills them in order, the workers deflate them side by side and one
// thread takes them, deflated, in the order they were filled. A slot is
// filled again only once it was taken, so memory stays at the ring's.
class PiecePipeline {
public:
    PiecePipeline(size_t slots, size_t pieceSize);
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;
    // Whether every slot's buffers could be had.
    bool ready() const { return ready_; }
    size_t pieceSize() const { return pieceSize_; }

    // The filler's side: the next empty slot (null once the run failed), and
    // its hand-over when filled; finish says no piece follows.
    DeflatePiece* nextEmpty();
    void submit();
    void finish();

    // A worker's side: deflates pieces until the last is taken or the run fails.
    void deflatePieces(int level);
    // The taker's side: hands each deflated piece in order to take, which
    // fails the run with a problem by returning it non-empty.
    void takePieces(const std::function<std::string(const DeflatePiece&)>& take);

    // Stops every side; the first problem is the one kept.
    void fail(const std::string& problem);
    std::string problem() const;

private:
    // The takers in turn: the workers, then the one who takes them deflated.
    enum Taker : size_t { kWorkers, kTaker, kTakers };

    std::vector<DeflatePiece> slots_;
    size_t pieceSize_;
    bool ready_ = true;
    // Each piece by its number, in the slot of that number modulo their count.
    Relay relay_;
    uint64_t filling_ = 0;  // the filler's alone
    mutable std::mutex lock_;
    std::string problem_;
};
