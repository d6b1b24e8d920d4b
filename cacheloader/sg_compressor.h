#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cacheloader/iarray.h"
#include "cacheloader/jobs.h"
#include "cacheloader/prefix_coder.h"

// The SGCompressor stream of compressed float arrays (little-endian):
//   0xFC01 single block: u8 mode, then
//     mode 0 raw:       i32 count, count floats
//     mode 1 constant:  i32 count, one float
//     mode 2 quantised: i32 size[N] (axis 0 first and fastest), f32 scale,
//                       f32 minimum, i32 base, u8 passes, prefix-coded integers
//   0xFC02 zoned: u16 Z, i32 output offset[Z] (in values), i32 input offset[Z]
//                 (in bytes from the end of the two tables), then Z complete
//                 single-block streams.
// SGCompressor<3> handles the 3-D grids, SGCompressor<1> 1-D arrays. Zones
// are decoded by the set's workers, each zone by its worker's own coder.
template <int N>
class SGCompressor : public MTJobs {
public:
    class Zone;

    // A coder keeps the storage of its code tables from one decode to the
    // next, so that grid after grid decodes without allocating it anew, up to
    // this much (a 16-bit grid of 2^21 noisy cells takes under 8 MiB); larger
    // storage is freed after its decode.
    static constexpr size_t kKeptTableBytes = size_t{16} << 20;

    SGCompressor();
    ~SGCompressor() override;

    // Decodes one stream of sourceLength bytes into out, which has room for
    // outCapacity values: 1 on success, 0 for a stream that is malformed or
    // does not fit (nothing is read or written outside the two bounds). The
    // source is memory, or a FILE* at the stream when fromFile is nonzero;
    // zoned streams are accepted from memory only, and not inside a zone.
    // Streams of 0 values decode to nothing.
    [[nodiscard]] int Decompress(const void* source, int64_t sourceLength, float* out, int64_t outCapacity,
                                 int fromFile = 0);
    // After a successful Decompress: the values it set at the start of out;
    // the rest of out is left as it was. A zoned stream sets every value up
    // to the end of its last zone, gaps between zones to 0.
    int64_t DecodedCount() const { return decodedCount; }
    // The number of values a stream in memory decodes to, having made every
    // check its headers and the fixed fields of its code tables allow without
    // reading the tables; -1 for a stream that fails one. Nothing of the
    // stream's value count is allocated.
    static int64_t ValueCount(const void* source, int64_t sourceLength);
    // Frees the storage kept for code tables, for an owner that decodes no more for a while.
    void ReleaseDecodeTables();

    // Encodes size[0] · ... · size[N-1] values as a single-block stream into
    // output and returns its length: raw with bits of 20 or more, else
    // quantised into 2^bits steps (bits > 0) or steps of step, after passes
    // difference passes (held to 0..255). An array of one value, or one that
    // holds a value that is not finite, is stored as a constant (0 for the
    // latter). Arrays the quantised form cannot carry (ranges that overflow,
    // steps too fine for int32) are stored raw, and no values give a raw
    // stream of count 0. 0 when the work array cannot be allocated or the
    // sizes are negative or too large for one stream.
    int Compress(const float* values, const int32_t* size, int bits, float step, int passes);

    // Takes length bytes from the source; false, having taken none from
    // memory, when fewer are left.
    [[nodiscard]] bool ReadBytes(void* dest, int64_t length);

    void Run(Job* worker) override;
    const char* GetName() override { return "SGCompressor"; }
    Job* CreateWorker() override;
    virtual void AppendOutput(const void* data, int32_t length);

    const uint8_t* memoryCursor = nullptr;
    int32_t* quantised = nullptr;
    FILE* file = nullptr;
    iArray<char> output;
    const uint8_t* memoryEnd = nullptr;
    int64_t fileBudget = 0;

private:
    // A zone's own coder: it decodes single blocks only, and its zone worker
    // owns it, so it is no job set of the registry.
    explicit SGCompressor(Embedded);

    struct ZoneSpan {
        int32_t outOffset;
        int32_t inOffset;
        float* out;
        int64_t capacity;
        const uint8_t* in;
        int64_t inLength;
        int64_t decoded;
    };

    bool readInt32(int32_t& value);
    bool readFloat(float& value);
    int decodeQuantised(float* out, int64_t outCapacity);
    int decodeZones(float* out, int64_t outCapacity);
    int32_t zoneWorkersFor(int32_t zones);
    void appendInt32(int32_t value);
    void appendFloat(float value);
    int32_t writeRawStream(const float* values, int32_t count);
    int32_t writeConstantStream(int32_t count, float value);

    PrefixCoder decoder;
    bool acceptsZones = true;
    std::unique_ptr<ZoneSpan[]> zones;
    int32_t zoneFailures = 0;
    int64_t decodedCount = 0;
};

template <int N>
class SGCompressor<N>::Zone : public Job {
public:
    Zone() : coder(Embedded{}) {}

    SGCompressor<N> coder;
    float* values = nullptr;
    const uint8_t* input = nullptr;
    int32_t size[N] = {};
    int32_t bits = 0;
    float step = 0;
    int32_t passes = 0;
};

extern template class SGCompressor<1>;
extern template class SGCompressor<3>;
