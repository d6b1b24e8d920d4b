/*
 * Deflates one long zlib stream on several threads and frames it. PiecePipeline moves numbered
 * pieces around a ring of slots: the filler claims a slot and submits it, workers checksum and
 * deflate it, and the taker receives it in order before the slot is free again. Each worker owns
 * one PieceDeflater, whose zlib state is reset for each piece. The head and trailer functions
 * write and read the bytes around the raw deflate data. The relay orders all access to the slots,
 * so the mutex guards nothing but the first problem's text.
 */
#include "operations/payload/piece_deflate.h"

#include <climits>
#include <new>

namespace {

// Raw deflate: the pieces carry no head or trailer of their own.
constexpr int kRawWindowBits = -15;
constexpr int kDefaultMemoryLevel = 8;
// A sync flush adds an empty stored block (5 bytes) and up to a byte of
// padding that the bound for a finished stream does not count.
constexpr size_t kSyncFlushBytes = 8;

}  // namespace

void WriteZlibHead(int level, uint8_t head[kZlibHeadSize]) {
    // What deflate itself writes: method 8 with a 32 KiB window, the level's
    // class, and a check making the pair a multiple of 31.
    const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    // Level 6 gives 0x7880, which leaves 3 modulo 31, so 28 is added and the head becomes 78 9c.
    unsigned pair = (0x78u << 8) | (levelClass << 6);
    // The low six bits are still clear and 1 to 31 is added, so the sum cannot reach the
    // dictionary bit 0x20 or the level's class above it.
    pair += 31 - pair % 31;
    head[0] = static_cast<uint8_t>(pair >> 8);
    head[1] = static_cast<uint8_t>(pair);
}

void WriteZlibTrailer(uint32_t adler, uint8_t trailer[kZlibTrailerSize]) {
    // Highest byte first, as zlib stores its check: the shifts run 24, 16, 8, 0.
    for (size_t i = 0; i < kZlibTrailerSize; ++i) trailer[i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
}

bool OpensZlibStream(const uint8_t head[kZlibHeadSize]) {
    constexpr unsigned kLargestWindowCode = 7;
    constexpr unsigned kPresetDictionary = 0x20;
    constexpr unsigned kHeadCheck = 31;
    // The low four bits name the method and the high four the window, where 7 means 32 KiB. 78 9c
    // passes: 0x789c is 30876, or 31 times 996.
    return (head[0] & 0x0fu) == Z_DEFLATED && (head[0] >> 4) <= kLargestWindowCode &&
           (head[1] & kPresetDictionary) == 0 && (head[0] * 256u + head[1]) % kHeadCheck == 0;
}

uint32_t ReadZlibTrailer(const uint8_t trailer[kZlibTrailerSize]) {
    uint32_t adler = 0;
    for (size_t i = 0; i < kZlibTrailerSize; ++i) adler = adler << 8 | trailer[i];
    return adler;
}

PieceDeflater::PieceDeflater(int level) {
    // When this fails, ready_ stays false: Deflate then answers Z_MEM_ERROR and the destructor has
    // no state to end.
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, kRawWindowBits, kDefaultMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

PieceDeflater::~PieceDeflater() {
    if (ready_) deflateEnd(&stream_);
}

// A piece of 1 MiB gets 1048576 + 256 + 64 + 0 + 13 + 8 = 1048917 bytes. The pipeline's output
// buffers and avail_out both rely on this figure, so they must change together.
size_t PieceDeflater::Bound(size_t length) {
    // deflateBound's own formula for a stream of stored blocks, which holds at
    // every level and needs no state.
    return length + (length >> 12) + (length >> 14) + (length >> 25) + 13 + kSyncFlushBytes;
}

int PieceDeflater::Deflate(const uint8_t* input, size_t dictionaryLength, size_t length, bool last, uint8_t* output,
                           size_t& outputLength) {
    outputLength = 0;
    if (!ready_) return Z_MEM_ERROR;
    // zlib counts input and output room in uInt, so a larger length would be cut short by the
    // casts below.
    if (length > UINT_MAX || Bound(length) > UINT_MAX) return Z_BUF_ERROR;
    // The reset drops the history of the piece before but keeps the memory, so a worker may
    // deflate pieces from anywhere in the stream. The dictionary has to follow it, before any
    // input.
    int result = deflateReset(&stream_);
    if (result == Z_OK && dictionaryLength > 0)
        result = deflateSetDictionary(&stream_, input - dictionaryLength, static_cast<uInt>(dictionaryLength));
    if (result != Z_OK) return result;
    stream_.next_in = const_cast<Bytef*>(input);
    stream_.avail_in = static_cast<uInt>(length);
    stream_.next_out = output;
    stream_.avail_out = static_cast<uInt>(Bound(length));
    result = deflate(&stream_, last ? Z_FINISH : Z_SYNC_FLUSH);
    // All the input went in and the room sufficed: the flush is complete.
    const bool complete = last ? result == Z_STREAM_END : result == Z_OK && stream_.avail_out > 0;
    // An incomplete piece must not look like a success, so Z_OK and Z_STREAM_END become
    // Z_BUF_ERROR here.
    if (!complete || stream_.avail_in != 0) return result == Z_OK || result == Z_STREAM_END ? Z_BUF_ERROR : result;
    outputLength = Bound(length) - stream_.avail_out;
    return Z_OK;
}

PiecePipeline::PiecePipeline(size_t slots, size_t pieceSize)
    : slots_(slots), pieceSize_(pieceSize), ready_(slots > 0), relay_(slots, kTakers, Relay::Takers::inTurn) {
    for (DeflatePiece& slot : slots_) {
        // A failed allocation leaves a null pointer and clears ready_ for good, so ready() must be
        // asked before the ring is used.
        slot.input.reset(new (std::nothrow) uint8_t[kDeflateWindow + pieceSize]);
        slot.output.reset(new (std::nothrow) uint8_t[PieceDeflater::Bound(pieceSize)]);
        ready_ = ready_ && slot.input && slot.output;
    }
}

DeflatePiece* PiecePipeline::nextEmpty() {
    // filling_ keeps the claimed number until submit hands it over, so each claim needs its submit
    // before the next.
    if (!relay_.claim(filling_)) return nullptr;
    return &slots_[filling_ % slots_.size()];
}

void PiecePipeline::submit() { relay_.made(filling_); }

void PiecePipeline::finish() { relay_.finish(); }

void PiecePipeline::deflatePieces(int level) {
    PieceDeflater deflater(level);
    uint64_t item = 0;
    while (relay_.take(kWorkers, item)) {
        DeflatePiece& piece = slots_[item % slots_.size()];
        // Starting from 1 makes the checksum independent of the other pieces; adler32_combine can
        // join such values in stream order.
        piece.adler = static_cast<uint32_t>(adler32(1, piece.bytes(), static_cast<uInt>(piece.length)));
        const int result = deflater.Deflate(piece.bytes(), piece.dictionaryLength, piece.length, piece.last,
                                            piece.output.get(), piece.outputLength);
        if (result != Z_OK) {
            fail("zlib failed with code " + std::to_string(result));
            // Leaves without done, so the taker never gets the failed piece.
            return;
        }
        relay_.done(kWorkers, item);
    }
}

void PiecePipeline::takePieces(const std::function<std::string(const DeflatePiece&)>& take) {
    uint64_t item = 0;
    while (relay_.take(kTaker, item)) {
        const std::string problem = take(slots_[item % slots_.size()]);
        if (!problem.empty()) {
            fail(problem);
            return;
        }
        // From here the slot may be filled again, so take must not keep pointers into the piece.
        relay_.done(kTaker, item);
    }
}

void PiecePipeline::fail(const std::string& problem) {
    {
        // The text is stored before the relay stops, so a side that sees the stop can already read
        // the reason.
        const std::lock_guard<std::mutex> hold(lock_);
        if (problem_.empty()) problem_ = problem;
    }
    relay_.stop();
}

std::string PiecePipeline::problem() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return problem_;
}
