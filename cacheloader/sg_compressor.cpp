#include "cacheloader/sg_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "cacheloader/log_message.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "floats are copied between streams and arrays as they are");

namespace {

constexpr uint16_t kSingleSignature = 0xFC01;
constexpr uint16_t kZonedSignature = 0xFC02;
constexpr uint8_t kModeRaw = 0;
constexpr uint8_t kModeConstant = 1;
constexpr uint8_t kModeQuantised = 2;
constexpr int kRawBits = 20;
constexpr int kMaxPasses = 255;
constexpr int32_t kRunThreshold = 4;
constexpr int32_t kReservedOutput = 100000;
constexpr float kTinyMinimum = 1e-20f;
// The largest array whose raw stream (7 + 4n bytes) an output array can hold.
constexpr int64_t kMaxValues = (std::numeric_limits<int32_t>::max() - 7) / 4;

int megabytes(int64_t values) { return static_cast<int>(values * 4 / 1048576); }

// Lines along axis a of an array of the given sizes: outer blocks of size[a]
// rows, each row inner (= stride[a]) values long.
struct AxisLayout {
    int64_t inner;
    int64_t length;
    int64_t outer;
};

template <int N>
AxisLayout axisLayout(const int64_t* size, int axis) {
    AxisLayout layout{1, size[axis], 1};
    for (int k = 0; k < axis; ++k) layout.inner *= size[k];
    for (int k = axis + 1; k < N; ++k) layout.outer *= size[k];
    return layout;
}

uint32_t wrapSubtract(int32_t a, int32_t b) { return static_cast<uint32_t>(a) - static_cast<uint32_t>(b); }

// Encoder pass p replaces each element from position p + 1 on by its
// difference to its predecessor; the decoder's pass p + 1 undoes it.
template <int N>
void applyPasses(int32_t* work, const int64_t* size, int passes) {
    for (int p = 0; p < passes; ++p) {
        for (int axis = 0; axis < N; ++axis) {
            const AxisLayout line = axisLayout<N>(size, axis);
            for (int64_t block = 0; block < line.outer; ++block) {
                int32_t* first = work + block * line.inner * line.length;
                for (int64_t i = line.length - 1; i >= p + 1; --i) {
                    int32_t* row = first + i * line.inner;
                    const int32_t* previous = row - line.inner;
                    for (int64_t j = 0; j < line.inner; ++j) {
                        row[j] = static_cast<int32_t>(wrapSubtract(row[j], previous[j]));
                    }
                }
            }
        }
    }
}

// Four lanes of wrapping 32-bit integers, the width every x86-64 has.
using Lanes = uint32_t __attribute__((vector_size(16)));
constexpr int64_t kLanes = sizeof(Lanes) / sizeof(uint32_t);

// row[x] = combine(back) for x < length, a vector of lanes at a time, where
// back(e) reads the row e strides back.
template <typename Combine>
void combineRows(AliasedInt32* row, int64_t stride, int64_t length, Combine combine) {
    int64_t x = 0;
    for (; x + kLanes <= length; x += kLanes) {
        const Lanes result = combine([&](int64_t e) {
            Lanes lanes;
            std::memcpy(&lanes, row + x - e * stride, sizeof lanes);
            return lanes;
        });
        std::memcpy(row + x, &result, sizeof result);
    }
    for (; x < length; ++x) {
        row[x] = static_cast<int32_t>(combine([&](int64_t e) { return static_cast<uint32_t>(row[x - e * stride]); }));
    }
}

// Binomial coefficients C(m, j) for m up to an order, wrapping at 2^32.
class Binomials {
public:
    bool Build(int order) {
        width_ = order + 1;
        table_.reset(new (std::nothrow) uint32_t[static_cast<size_t>(width_) * width_]());
        if (!table_) return false;
        for (int m = 0; m < width_; ++m) {
            uint32_t* at = table_.get() + m * width_;
            at[0] = 1;
            for (int j = 1; j <= m; ++j) at[j] = at[j - width_] + at[j - 1 - width_];
        }
        return true;
    }
    const uint32_t* Row(int m) const { return table_.get() + m * width_; }

private:
    std::unique_ptr<uint32_t[]> table_;
    int width_ = 0;
};

// (float)w · reciprocal + minimum for every integer w, in place.
void dequantise(AliasedInt32* values, int64_t length, float reciprocal, float minimum) {
    using IntLanes = int32_t __attribute__((vector_size(sizeof(Lanes))));
    using FloatLanes = float __attribute__((vector_size(sizeof(Lanes))));
    auto* out = reinterpret_cast<float*>(values);
    int64_t x = 0;
    for (; x + kLanes <= length; x += kLanes) {
        IntLanes integers;
        std::memcpy(&integers, values + x, sizeof integers);
        const FloatLanes floats = __builtin_convertvector(integers, FloatLanes) * reciprocal + minimum;
        std::memcpy(out + x, &floats, sizeof floats);
    }
    for (; x < length; ++x) out[x] = static_cast<float>(values[x]) * reciprocal + minimum;
}

// The running sums of four lanes: lane k becomes the sum of lanes 0 .. k.
Lanes runningSums(Lanes v) {
    const Lanes zero = {0, 0, 0, 0};
    v += __builtin_shufflevector(zero, v, 0, 4, 5, 6);
    return v + __builtin_shufflevector(zero, v, 0, 1, 4, 5);
}

// Undoes the passes along axis 0 of one line and dequantises it, in place.
// Level c holds the line as pass c leaves it, so every pass is undone in the
// one sweep. Passes is fixed for the common counts, else 0 and given at run
// time; fixed, the sweep runs four values at a time, each level a carry
// added to the running sums of its lanes, and dequantises them as it goes.
template <int FixedPasses>
void dequantiseLine(AliasedInt32* line, int64_t length, int runtimePasses, float reciprocal, float minimum) {
    const int passes = FixedPasses ? FixedPasses : runtimePasses;
    uint32_t level[kMaxPasses + 1];
    int64_t i = 0;
    // Pass c begins at element c: up to there its level starts anew.
    const int64_t head = FixedPasses ? kLanes : passes;
    for (; i < length && i < head; ++i) {
        uint32_t carry = static_cast<uint32_t>(line[i]);
        for (int c = passes; c >= 1; --c) {
            level[c] = i >= c ? level[c] + carry : carry;
            carry = level[c];
        }
        line[i] = static_cast<int32_t>(carry);
    }
    const int64_t headEnd = i;
    if (FixedPasses) {
        using IntLanes = int32_t __attribute__((vector_size(sizeof(Lanes))));
        using FloatLanes = float __attribute__((vector_size(sizeof(Lanes))));
        auto* out = reinterpret_cast<float*>(line);
        Lanes carries[FixedPasses + 1];
        for (int c = 1; c <= FixedPasses; ++c) carries[c] = Lanes{level[c], level[c], level[c], level[c]};
        for (; i + kLanes <= length; i += kLanes) {
            Lanes sums;
            std::memcpy(&sums, line + i, sizeof sums);
            for (int c = FixedPasses; c >= 1; --c) {
                sums = runningSums(sums) + carries[c];
                carries[c] = __builtin_shufflevector(sums, sums, 3, 3, 3, 3);
            }
            const FloatLanes floats =
                __builtin_convertvector(reinterpret_cast<IntLanes>(sums), FloatLanes) * reciprocal + minimum;
            std::memcpy(out + i, &floats, sizeof floats);
        }
        for (int c = 1; c <= FixedPasses; ++c) level[c] = carries[c][0];
    }
    const int64_t tailStart = i;
    for (; i < length; ++i) {
        uint32_t carry = static_cast<uint32_t>(line[i]);
        for (int c = passes; c >= 1; --c) {
            level[c] += carry;
            carry = level[c];
        }
        line[i] = static_cast<int32_t>(carry);
    }
    dequantise(line, headEnd, reciprocal, minimum);
    dequantise(line + tailStart, length - tailStart, reciprocal, minimum);
}

// Undoes the difference passes (at least one) of a quantised array and
// dequantises it, in the array its integers are decoded into, one slice
// (the rows of one axis-2 position) at a time as the decoder completes them,
// while they are still in the cache. Passes along different axes commute,
// so all passes along one axis are undone at once: along axes 1 and 2 by
// v[i] = e[i] + sum over j = 1..m of (-1)^(j+1) C(m, j) v[i-j], m = min(i, passes),
// the inverse of the m-th difference; along axis 0 fused with the
// dequantisation. The integers wrap as they do pass by pass, so every value
// comes out the same. A slice stays integers until the slices that read it
// are done.
class PassUndo final : public DecodedValuesSink {
public:
    PassUndo(AliasedInt32* work, const int64_t (&shape)[3], int passes, float reciprocal, float minimum)
        : work_(work),
          rowLength_(shape[0]),
          rows_(shape[1]),
          slices_(shape[2]),
          sliceLength_(shape[0] * shape[1]),
          passes_(passes),
          reciprocal_(reciprocal),
          minimum_(minimum) {
        switch (passes) {
            case 1:
                dequantise_ = dequantiseLine<1>;
                break;
            case 2:
                dequantise_ = dequantiseLine<2>;
                break;
            default:
                dequantise_ = dequantiseLine<0>;
        }
    }

    // False when the coefficients cannot be allocated.
    bool Prepare() {
        return binomials_.Build(static_cast<int>(std::min<int64_t>(passes_, std::max(rows_, slices_) - 1)));
    }
    int64_t SliceLength() const { return sliceLength_; }

    void ValuesDecoded(int64_t count) override {
        while (integrated_ < slices_ && (integrated_ + 1) * sliceLength_ <= count) integrateSlice(integrated_++);
        if (integrated_ < slices_ || finished_) return;
        finished_ = true;
        for (int64_t k = std::max<int64_t>(0, slices_ - passes_); k < slices_; ++k) {
            for (int64_t j = 0; j < rows_; ++j) dequantiseRow(k, j);
        }
    }

private:
    AliasedInt32* row(int64_t slice, int64_t j) const { return work_ + slice * sliceLength_ + j * rowLength_; }

    // Adds to the row at `at` the earlier rows stride apart, so that `order`
    // passes along their axis are undone there. Orders 1 and 2 have the
    // coefficients 1, and 2 and -1.
    void undoAlong(AliasedInt32* at, int64_t stride, int64_t order) const {
        if (order == 1) {
            combineRows(at, stride, rowLength_, [](auto back) { return back(0) + back(1); });
            return;
        }
        if (order == 2) {
            combineRows(at, stride, rowLength_, [](auto back) { return back(0) + (back(1) << 1) - back(2); });
            return;
        }
        const uint32_t* binomial = binomials_.Row(static_cast<int>(order));
        for (int64_t j = 1; j <= order; ++j) {
            const uint32_t coefficient = j % 2 ? binomial[j] : 0u - binomial[j];
            combineRows(at, stride, rowLength_,
                        [j, coefficient](auto back) { return back(0) + back(j) * coefficient; });
        }
    }

    // The rows up to j + passes read row j as its passes along axis 1 leave
    // it, so its passes along axis 2 wait for them; after those, the row
    // `passes` slices back has been read for the last time.
    void integrateSlice(int64_t k) {
        const auto finishRow = [&](int64_t j) {
            undoAlong(row(k, j), sliceLength_, std::min<int64_t>(k, passes_));
            if (k >= passes_) dequantiseRow(k - passes_, j);
        };
        for (int64_t j = 0; j < rows_; ++j) {
            undoAlong(row(k, j), rowLength_, std::min<int64_t>(j, passes_));
            if (j >= passes_) finishRow(j - passes_);
        }
        for (int64_t j = std::max<int64_t>(0, rows_ - passes_); j < rows_; ++j) finishRow(j);
    }

    void dequantiseRow(int64_t slice, int64_t j) const {
        dequantise_(row(slice, j), rowLength_, passes_, reciprocal_, minimum_);
    }

    AliasedInt32* work_;
    int64_t rowLength_;
    int64_t rows_;
    int64_t slices_;
    int64_t sliceLength_;
    int passes_;
    float reciprocal_;
    float minimum_;
    void (*dequantise_)(AliasedInt32*, int64_t, int, float, float);
    Binomials binomials_;
    int64_t integrated_ = 0;
    bool finished_ = false;
};

// Whether floor((v - minimum) · scale + 0.5) fits an int32 for every v up to maximum.
bool quantisable(float minimum, float maximum, float scale) {
    if (!std::isfinite(scale) || scale == 0.0f) return false;
    const float highest = std::floor((maximum - minimum) * scale + 0.5f);
    return highest > -2147483648.0f && highest < 2147483648.0f;
}

}  // namespace

template <int N>
SGCompressor<N>::SGCompressor() : MTJobs(nullptr), output(0, 4) {}

template <int N>
SGCompressor<N>::SGCompressor(Embedded) : MTJobs(Embedded{}), output(0, 4), acceptsZones(false) {}

template <int N>
SGCompressor<N>::~SGCompressor() {
    // The zone workers run this set's Run: they stop before its members go.
    Retire();
    delete[] quantised;
}

template <int N>
Job* SGCompressor<N>::CreateWorker() {
    return new Zone();
}

template <int N>
void SGCompressor<N>::AppendOutput(const void* data, int32_t length) {
    if (length <= 0) return;
    const int32_t at = output.count;
    output.SetCount(CacheCapacity::fit(int64_t{at} + length));
    std::memcpy(output.items + at, data, static_cast<size_t>(length));
}

template <int N>
bool SGCompressor<N>::ReadBytes(void* dest, int64_t length) {
    if (length < 0) return false;
    if (length == 0) return true;
    if (file) {
        if (length > fileBudget) return false;
        const size_t got = std::fread(dest, 1, static_cast<size_t>(length), file);
        fileBudget -= static_cast<int64_t>(got);
        return got == static_cast<size_t>(length);
    }
    if (!memoryCursor || memoryEnd - memoryCursor < length) return false;
    std::memcpy(dest, memoryCursor, static_cast<size_t>(length));
    memoryCursor += length;
    return true;
}

template <int N>
bool SGCompressor<N>::readInt32(int32_t& value) {
    return ReadBytes(&value, sizeof value);
}

template <int N>
bool SGCompressor<N>::readFloat(float& value) {
    return ReadBytes(&value, sizeof value);
}

template <int N>
int SGCompressor<N>::Decompress(const void* source, int64_t sourceLength, float* out, int64_t outCapacity,
                                int fromFile) {
    decodedCount = 0;
    if (!source || sourceLength < 0 || outCapacity < 0 || (!out && outCapacity > 0)) return 0;
    if (fromFile) {
        file = static_cast<FILE*>(const_cast<void*>(source));
        fileBudget = sourceLength;
        memoryCursor = memoryEnd = nullptr;
    } else {
        file = nullptr;
        memoryCursor = static_cast<const uint8_t*>(source);
        memoryEnd = memoryCursor + sourceLength;
    }

    uint16_t signature = 0;
    if (!ReadBytes(&signature, sizeof signature)) return 0;
    if (signature == kZonedSignature) return decodeZones(out, outCapacity);
    if (signature != kSingleSignature) return 0;

    uint8_t mode = 0;
    if (!ReadBytes(&mode, sizeof mode)) return 0;
    if (mode == kModeQuantised) {
        const int decoded = decodeQuantised(out, outCapacity);
        if (decoder.TableBytes() > kKeptTableBytes) decoder.FreeTables();
        return decoded;
    }
    if (mode != kModeRaw && mode != kModeConstant) return 0;

    int32_t count = 0;
    if (!readInt32(count) || count < 0 || count > outCapacity) return 0;
    if (mode == kModeRaw) {
        if (!ReadBytes(out, int64_t{count} * 4)) return 0;
    } else {
        float value = 0;
        if (!readFloat(value)) return 0;
        std::fill(out, out + count, value);
    }
    decodedCount = count;
    return 1;
}

namespace {

// Reads the fixed fields of streams in memory without copying them.
class StreamCursor {
public:
    StreamCursor(const uint8_t* at, int64_t length) : at_(at), end_(at + length) {}

    template <typename T>
    bool read(T& value) {
        if (end_ - at_ < static_cast<int64_t>(sizeof value)) return false;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    bool skip(int64_t length) {
        if (end_ - at_ < length) return false;
        at_ += length;
        return true;
    }
    const uint8_t* at() const { return at_; }
    int64_t left() const { return end_ - at_; }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

// The value count of one single-block stream, or -1.
template <int N>
int64_t singleValueCount(const uint8_t* stream, int64_t length) {
    StreamCursor cursor(stream, length);
    uint16_t signature = 0;
    uint8_t mode = 0;
    if (!cursor.read(signature) || signature != kSingleSignature || !cursor.read(mode)) return -1;
    if (mode == kModeRaw || mode == kModeConstant) {
        int32_t count = 0;
        if (!cursor.read(count) || count < 0) return -1;
        return cursor.skip(mode == kModeRaw ? int64_t{count} * 4 : 4) ? count : -1;
    }
    if (mode != kModeQuantised) return -1;
    int64_t n = 1;
    for (int a = 0; a < N; ++a) {
        int32_t size = 0;
        if (!cursor.read(size) || size < 1 || size > kMaxValues / n) return -1;
        n *= size;
    }
    // scale, minimum, base and passes
    if (!cursor.skip(4 + 4 + 4 + 1)) return -1;
    // The code table is built once, by the decoder.
    return PrefixCoder::TableHeadFits(cursor.at(), cursor.left(), n) ? n : -1;
}

}  // namespace

template <int N>
int64_t SGCompressor<N>::ValueCount(const void* source, int64_t sourceLength) {
    if (!source || sourceLength < 0) return -1;
    StreamCursor cursor(static_cast<const uint8_t*>(source), sourceLength);
    uint16_t signature = 0;
    if (!cursor.read(signature)) return -1;
    if (signature != kZonedSignature) return singleValueCount<N>(static_cast<const uint8_t*>(source), sourceLength);

    uint16_t zoneCount = 0;
    if (!cursor.read(zoneCount)) return -1;
    const uint8_t* offsets = cursor.at();
    if (!cursor.skip(int64_t{zoneCount} * 8)) return -1;
    const uint8_t* streams = cursor.at();
    const int64_t streamsLength = cursor.left();
    std::unique_ptr<std::pair<int32_t, int64_t>[]> extents(new (std::nothrow) std::pair<int32_t, int64_t>[zoneCount]);
    if (!extents && zoneCount > 0) return -1;
    for (int32_t k = 0; k < zoneCount; ++k) {
        int32_t outOffset;
        int32_t inOffset;
        std::memcpy(&outOffset, offsets + 4 * k, 4);
        std::memcpy(&inOffset, offsets + 4 * (zoneCount + k), 4);
        if (outOffset < 0 || inOffset < 0 || inOffset > streamsLength) return -1;
        const int64_t count = singleValueCount<N>(streams + inOffset, streamsLength - inOffset);
        if (count < 0) return -1;
        extents[k] = {outOffset, outOffset + count};
    }
    // A zone may not run into the next one.
    std::stable_sort(extents.get(), extents.get() + zoneCount,
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t end = 0;
    for (int32_t k = 0; k < zoneCount; ++k) {
        if (k + 1 < zoneCount && extents[k].second > extents[k + 1].first) return -1;
        end = std::max(end, extents[k].second);
    }
    return end;
}

template <int N>
void SGCompressor<N>::ReleaseDecodeTables() {
    decoder.FreeTables();
}

template <int N>
int SGCompressor<N>::decodeQuantised(float* out, int64_t outCapacity) {
    int32_t axes[N];
    int64_t size[N];
    int64_t n = 1;
    for (int a = 0; a < N; ++a) {
        if (!readInt32(axes[a]) || axes[a] < 1) return 0;
        size[a] = axes[a];
        if (size[a] > outCapacity / n) return 0;  // also keeps the product from overflowing
        n *= size[a];
    }
    float scale = 0;
    float minimum = 0;
    int32_t base = 0;
    if (!readFloat(scale) || !readFloat(minimum) || !readInt32(base)) return 0;
    if (minimum > 0.0f && minimum < kTinyMinimum) minimum = 0.0f;

    uint8_t passes = 0;
    if (!ReadBytes(&passes, sizeof passes)) return 0;
    const void* rest = file ? static_cast<const void*>(file) : memoryCursor;
    const int64_t restLength = file ? fileBudget : memoryEnd - memoryCursor;
    if (!decoder.ReadTable(rest, restLength, file != nullptr, n)) return 0;

    const float reciprocal = 1.0f / scale;
    if (passes == 0) {
        if (!decoder.DecodeDequantised(out, n, base, reciprocal, minimum)) return 0;
    } else {
        // The integers take the floats' place, so no second array is needed.
        auto* work = reinterpret_cast<AliasedInt32*>(out);
        int64_t shape[3] = {1, 1, 1};
        std::copy(size, size + N, shape);
        PassUndo undo(work, shape, passes, reciprocal, minimum);
        if (!undo.Prepare() || !decoder.DecodeValues(work, n, base, undo.SliceLength(), undo)) return 0;
    }
    decodedCount = n;
    return 1;
}

template <int N>
int32_t SGCompressor<N>::zoneWorkersFor(int32_t zoneCount) {
    // One worker per zone would occupy as many pool threads; the pool's default count is enough.
    KUtils::ThreadManager* manager = threadManager ? threadManager : GetThreadManager();
    if (!manager) return 1;
    return std::min(zoneCount, std::max(1, GetDefaultThreadCount()));
}

template <int N>
int SGCompressor<N>::decodeZones(float* out, int64_t outCapacity) {
    // Offsets are relative to a block in memory; a zone holding zones would recurse without end.
    if (file || !acceptsZones) return 0;
    uint16_t zoneCount = 0;
    if (!ReadBytes(&zoneCount, sizeof zoneCount)) return 0;
    if (zoneCount == 0) return 1;
    zones.reset(new (std::nothrow) ZoneSpan[zoneCount]);
    if (!zones) return 0;
    for (int32_t k = 0; k < zoneCount; ++k) {
        if (!readInt32(zones[k].outOffset)) return 0;
    }
    for (int32_t k = 0; k < zoneCount; ++k) {
        if (!readInt32(zones[k].inOffset)) return 0;
    }
    const uint8_t* streams = memoryCursor;
    const int64_t streamsLength = memoryEnd - memoryCursor;
    for (int32_t k = 0; k < zoneCount; ++k) {
        const ZoneSpan& zone = zones[k];
        if (zone.outOffset < 0 || zone.outOffset > outCapacity) return 0;
        if (zone.inOffset < 0 || zone.inOffset > streamsLength) return 0;
    }

    // Each zone may fill the output up to the next zone's start, so zones
    // never write over each other whatever order their offsets come in.
    std::stable_sort(zones.get(), zones.get() + zoneCount,
                     [](const ZoneSpan& a, const ZoneSpan& b) { return a.outOffset < b.outOffset; });
    for (int32_t k = 0; k < zoneCount; ++k) {
        ZoneSpan& zone = zones[k];
        const int64_t end = k + 1 < zoneCount ? zones[k + 1].outOffset : outCapacity;
        zone.out = out + zone.outOffset;
        zone.capacity = end - zone.outOffset;
        zone.in = streams + zone.inOffset;
        zone.inLength = streamsLength - zone.inOffset;
        zone.decoded = 0;
    }

    const int32_t wanted = zoneWorkersFor(zoneCount);
    if (!workers || workerCount != wanted) {
        ReleaseWorkers();
        Init(wanted);
    }
    zoneFailures = 0;
    SplitRange(zoneCount);
    RunAll(1, nullptr);
    if (__atomic_load_n(&zoneFailures, __ATOMIC_ACQUIRE) != 0) return 0;

    // What no zone set reads as 0, up to the end of the last zone's values.
    int64_t setUpTo = 0;
    for (int32_t k = 0; k < zoneCount; ++k) {
        const ZoneSpan& zone = zones[k];
        if (zone.decoded == 0) continue;
        std::fill(out + setUpTo, out + std::max<int64_t>(setUpTo, zone.outOffset), 0.0f);
        setUpTo = zone.outOffset + zone.decoded;
    }
    decodedCount = setUpTo;
    return 1;
}

template <int N>
void SGCompressor<N>::Run(Job* worker) {
    auto* zone = static_cast<Zone*>(worker);
    if (worker->param == 0) {
        zone->coder.Compress(zone->values, zone->size, zone->bits, zone->step, zone->passes);
        return;
    }
    for (int64_t k = worker->first; k < worker->first + worker->count; ++k) {
        ZoneSpan& span = zones[k];
        zone->values = span.out;
        zone->input = span.in;
        if (zone->coder.Decompress(span.in, span.inLength, span.out, span.capacity)) {
            span.decoded = zone->coder.DecodedCount();
        } else {
            __atomic_add_fetch(&zoneFailures, 1, __ATOMIC_ACQ_REL);
        }
    }
    // Every worker would otherwise keep tables for a stream that may not come again.
    zone->coder.ReleaseDecodeTables();
}

// --- encoding -----------------------------------------------------------------

template <int N>
void SGCompressor<N>::appendInt32(int32_t value) {
    AppendOutput(&value, sizeof value);
}

template <int N>
void SGCompressor<N>::appendFloat(float value) {
    AppendOutput(&value, sizeof value);
}

template <int N>
int32_t SGCompressor<N>::writeRawStream(const float* values, int32_t count) {
    output.SetCount(0);
    const uint16_t signature = kSingleSignature;
    AppendOutput(&signature, sizeof signature);
    const uint8_t mode = kModeRaw;
    AppendOutput(&mode, sizeof mode);
    appendInt32(count);
    AppendOutput(values, count * 4);
    return output.count;
}

template <int N>
int32_t SGCompressor<N>::writeConstantStream(int32_t count, float value) {
    const uint8_t mode = kModeConstant;
    AppendOutput(&mode, sizeof mode);
    appendInt32(count);
    appendFloat(value);
    return output.count;
}

template <int N>
int SGCompressor<N>::Compress(const float* values, const int32_t* size, int bits, float step, int passes) {
    output.SetCount(kReservedOutput);
    output.SetCount(0);
    int64_t sizes[N];
    int64_t n = 1;
    for (int a = 0; a < N; ++a) {
        if (size[a] < 0) return 0;
        sizes[a] = size[a];
        n *= sizes[a];
        if (n > kMaxValues) return 0;
    }
    const int32_t count = static_cast<int32_t>(n);
    passes = std::clamp(passes, 0, kMaxPasses);
    if (count == 0 || bits >= kRawBits) return writeRawStream(values, count);

    const uint16_t signature = kSingleSignature;
    AppendOutput(&signature, sizeof signature);
    float minimum = values[0];
    float maximum = values[0];
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            minimum = maximum = 0.0f;
            break;
        }
        minimum = std::min(minimum, values[i]);
        maximum = std::max(maximum, values[i]);
    }
    if (std::fabs(minimum - maximum) < kTinyMinimum) return writeConstantStream(count, minimum);

    delete[] quantised;
    quantised = new (std::nothrow) int32_t[static_cast<size_t>(count)];
    if (!quantised) {
        LogMessage("Can't allocate %d MB for compression", megabytes(count));
        return 0;
    }
    const float scale = bits > 0 ? static_cast<float>(1 << bits) / (maximum - minimum) : 1.0f / step;
    int32_t length = 0;
    if (quantisable(minimum, maximum, scale)) {
        for (int32_t i = 0; i < count; ++i) {
            quantised[i] = static_cast<int32_t>(std::floor((values[i] - minimum) * scale + 0.5f));
        }
        const uint8_t mode = kModeQuantised;
        AppendOutput(&mode, sizeof mode);
        for (int a = 0; a < N; ++a) appendInt32(size[a]);
        appendFloat(scale);
        appendFloat(minimum);
        applyPasses<N>(quantised, sizes, passes);

        const auto bounds = std::minmax_element(quantised, quantised + count);
        const int32_t base = *bounds.first;
        // The packed values must stay below 2^31 - 1 for the prefix code.
        if (int64_t{*bounds.second} - base < std::numeric_limits<int32_t>::max()) {
            appendInt32(base);
            const uint8_t passByte = static_cast<uint8_t>(passes);
            AppendOutput(&passByte, sizeof passByte);
            for (int32_t i = 0; i < count; ++i) quantised[i] = static_cast<int32_t>(wrapSubtract(quantised[i], base));
            const int32_t packed = RunLengthPack(quantised, quantised, count, kRunThreshold);
            PrefixCoder coder;
            if (coder.Encode(quantised, packed) > 0) {
                AppendOutput(coder.output.items, coder.output.count);
                length = output.count;
            }
        }
    }
    delete[] quantised;
    quantised = nullptr;
    return length > 0 ? length : writeRawStream(values, count);
}

template class SGCompressor<1>;
template class SGCompressor<3>;
