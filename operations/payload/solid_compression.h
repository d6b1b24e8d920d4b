#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "utility/thread_pool.h"

// "SolidHD": one block of data compressed with zlib in independent stripes.
// A blob is a 20-byte head, one 16-byte record per stripe and one complete
// zlib stream per stripe; all integers little-endian.

struct SolidHDHeader {
    char magic[8];  // "SolidHD" and a NUL
    int32_t method;
    int32_t version;
    int32_t stripeCount;
};
static_assert(sizeof(SolidHDHeader) == 20);

struct SolidHDStripe {
    int32_t uncompressedOffset;  // in the inflated data
    int32_t uncompressedSize;
    int32_t compressedOffset;  // from the start of the blob
    int32_t compressedSize;
};
static_assert(sizeof(SolidHDStripe) == 16);

constexpr int32_t kSolidMethodZlib = 100;
constexpr int32_t kSolidVersion = 0x20121111;
constexpr int32_t kSolidMaxStripes = 256;
// The most input a compressor takes, and so the most a blob may inflate to.
constexpr int32_t kSolidMaxInput = 1073741824;
// No deflate stream inflates to more than about 1032 times its own size, so a
// claimed size beyond that marks damaged input before anything is allocated.
constexpr int64_t kMaxInflateRatio = 1032;

class SolidCompressor {
public:
    virtual ~SolidCompressor() = default;
    // 0; -1 when the input buffer could not be had; -2 for a stripe count
    // outside 1..256 (the level is then not stored).
    virtual int configure(int32_t stripeCount, int32_t level) = 0;
    // No option exists: every compressor answers -1.
    virtual int setOption(int32_t option, int32_t value);
    // Adds bytes at the end of the input: 0, -1 (no memory) or -2 (the
    // input would pass its cap; nothing is added).
    virtual int append(const void* data, int32_t length) = 0;
    // The blob (the caller's, freed with delete[]) and its length, and the
    // input's length: 0, -1 (no memory), -3 (no thread manager) or -5 (a
    // stripe failed).
    virtual int compress(uint8_t** blob, int32_t* blobLength, int32_t* uncompressedLength) = 0;
};

class CommonSolidCompressor : public SolidCompressor {
public:
    // inputCap: the most input append takes (tests lower it).
    explicit CommonSolidCompressor(int32_t inputCap = kSolidMaxInput);
    int configure(int32_t stripeCount, int32_t level) override;
    int append(const void* data, int32_t length) override;

protected:
    static constexpr int32_t kInitialCapacity = 4194304;

    std::unique_ptr<uint8_t[]> input_;
    int32_t capacity_ = kInitialCapacity;
    int32_t used_ = 0;
    int32_t stripeCount_ = 0;
    int32_t level_ = 0;
    int32_t inputCap_;
};

class StripedSolidCompressor : public CommonSolidCompressor {
public:
    using CommonSolidCompressor::CommonSolidCompressor;
    ~StripedSolidCompressor() override;
    // Compresses every stripe without building a blob: 0, -3 or -5.
    int compress(uint8_t** blob, int32_t* blobLength, int32_t* uncompressedLength) override;
    // A zlib result; destinationLength holds the room on entry and the
    // bytes written on return.
    virtual int compressStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                               int32_t sourceLength) = 0;
    // The work of one worker: stripe index.
    void compressStripeAt(int32_t index);

protected:
    void cutStripes();
    void freeOutputs();

    std::vector<SolidHDStripe> stripes_;
    std::vector<uint8_t*> outputs_;  // null where a stripe has no output
};

class ZlibSolidCompressor : public StripedSolidCompressor {
public:
    using StripedSolidCompressor::StripedSolidCompressor;
    int compress(uint8_t** blob, int32_t* blobLength, int32_t* uncompressedLength) override;
    int compressStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                       int32_t sourceLength) override;
};

// Runs on each worker the stripe whose index is the worker's.
class StripedCompressWorker : public KUtils::MultiThreaded {
public:
    explicit StripedCompressWorker(StripedSolidCompressor& owner) : owner_(owner) {}
    void run(int32_t* abortFlag, int32_t* progress, int32_t threadIndex, int32_t threadCount) override;

private:
    StripedSolidCompressor& owner_;
};

class SolidDecompressor {
public:
    virtual ~SolidDecompressor() = default;
    // Inflates a blob of length bytes into out (the caller's, freed with
    // delete[]) of outLength bytes: 0, or
    //   -11 head or stripe table shorter than stated
    //   -21 wrong version or stripe count outside 1..256
    //   -22 a stream starts inside the head or the stripe table
    //   -23 a negative uncompressed offset or size
    //   -24 two stripes overlap in the blob or in the inflated data
    //   -25 the stripes do not tile the inflated data, or it passes 1 GiB
    //   -26 no memory for the inflated data
    //   -27 a stream starts outside the blob
    //   -28 a negative compressed size, or a stream running past the blob
    //   -29 a zlib failure or a wrong inflated size
    // The stripes are checked in order and the first failing one decides.
    // On failure out is left null.
    virtual int decompress(const uint8_t* blob, int64_t length, uint8_t** out, int32_t* outLength) = 0;
};

class StripedSolidDecompressor : public SolidDecompressor {
public:
    // A zlib result; destinationLength holds the room on entry and the
    // bytes written on return.
    virtual int inflateStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                              int32_t sourceLength) = 0;
};

class ZlibSolidDecompressor : public StripedSolidDecompressor {
public:
    int decompress(const uint8_t* blob, int64_t length, uint8_t** out, int32_t* outLength) override;
    int inflateStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                      int32_t sourceLength) override;
};

// count bytes of a blob from position into `into`: false when they cannot
// all be read.
using SolidBlobRead = std::function<bool(int64_t position, uint8_t* into, int64_t count)>;

// A blob's stripe table, checked.
struct SolidTable {
    std::vector<SolidHDStripe> stripes;
    int64_t inflatedLength = 0;
    // The first stripe whose stream lies outside the blob or claims more than
    // it could inflate to, with its code (-27 to -29); the stripe count and 0
    // when every stream is in place.
    size_t firstFaultyStream = 0;
    int streamFault = 0;
};

// Reads the head and the stripe table of a blob of blobLength bytes and
// checks them as decompress does: 0, or -11 or -21 to -25.
int ReadSolidTable(const SolidBlobRead& read, int64_t blobLength, SolidTable& table);

// The stripes a blob of total input bytes is cut into, in order: their
// inflated ranges, with the compressed fields -1 until the streams are made.
std::vector<SolidHDStripe> CutSolidStripes(int64_t total, int32_t stripeCount);
// The head and the stripe table that open a zlib blob of these stripes.
std::vector<uint8_t> SolidHeadAndTable(const std::vector<SolidHDStripe>& stripes);

// A compressor for the method (100: zlib), or null.
SolidCompressor* CreateSolidCompressor(int32_t method);
// A decompressor when the 20 bytes at blob are a SolidHD head it can read,
// or null. The caller makes sure 20 bytes can be read.
SolidDecompressor* CreateSolidDecompressor(const void* blob);
void DeleteSolidCompressor(SolidCompressor* compressor);
void DeleteSolidDecompressor(SolidDecompressor* decompressor);

// Marks the process as one that reads zlib blobs; the decompressor factory
// calls it. The mark is solidZlibSupport.
void RegisterSolidZlibSupport();
const char* solidZlibSupport();
