#pragma once

#include <cstddef>
#include <cstdint>

#include "cacheloader/frame_data.h"
#include "cacheloader/geometry.h"
#include "cacheloader/iarray.h"
#include "cacheloader/istring.h"
#include "cacheloader/jobs.h"
#include "cacheloader/mrvloader.h"

// Particle channel ids with a role in the library.
namespace PrtChannel {
constexpr int32_t Position = 0;  // three floats, in grid cells of the frame
constexpr int32_t Velocity = 1;  // three floats
constexpr int32_t Id = 10;       // signed 64-bit
}  // namespace PrtChannel

// How a channel's packed bytes hold its values.
namespace PrtCompression {
constexpr int32_t Raw = 0;
constexpr int32_t Zlib = 1;
constexpr int32_t SGC = 2;        // one SGCompressor<1> stream, particle after particle
constexpr int32_t SGCPlanar = 3;  // the same, component after component
// One zlib stream of bit planes: plane b of component k holds bit b of every
// particle's word k, particle i at bit i mod 32 of word i / 32.
constexpr int32_t ZlibBitPlanes = 4;
}  // namespace PrtCompression

// One named group of particles with up to 32 channels, each in packed form
// (as stored) and decoded form (count · width words, particle after
// particle). The layout is fixed: groups lie inside frames that plug-ins fill.
class SolvaneFrameData::PGroup final : public ISolvaneFXPrtGroup {
public:
    static constexpr int32_t kOwnVelocity = 0x30000;  // groupType of a group whose velocity is its own

    // The group's particle numbers in ascending id order (signed); empty when
    // the stored ids already ascend.
    class IDORD : public iArray<int> {
    public:
        explicit IDORD(PGroup* owner) : iArray<int>(0, 4), group(owner) {}
        int Compare(const int* a, const int* b) const override;

        PGroup* group;
    };

    // A channel that holds packed bytes is decoded on its first read (see
    // Decoded). Once its values hold bytes they do not change, so readers
    // look at them without a lock; packed is touched only under the
    // channel's decode lock, or while the frame is being loaded.
    struct ChannelData {
        int32_t compression = PrtCompression::Raw;
        // kSettled once a decode was tried: the values are all the channel
        // will hold. Read and written atomically.
        int32_t decodeState = 0;
        iArray<char> packed;
        iArray<char> values;
    };
    static constexpr int32_t kSettled = 1;

    PGroup();
    // The copy's id order orders the copy's own particles.
    PGroup(const PGroup& other);
    PGroup& operator=(const PGroup&) = delete;

    const char* GetName() override;
    int32_t GetParticleCount() override;
    bool GetParticleChannel(int32_t particle, int32_t channel, void* out) override;
    bool HasChannel(int32_t channel) override;
    int32_t GetChannelSize(int32_t channel) override;
    int32_t FindParticleById(int64_t id) override;

    // Words per particle of a channel: 3, 3, 1, 1, 3, 1, 0, 0, 0, 1, 2, 1, 1
    // for ids 0..12, 1 for any other id.
    static int32_t ChannelWidth(int32_t channel);

    // Whether the channel holds decoded values, decoding its packed bytes on
    // the first call (once, whichever thread comes first; the others wait
    // for it) and freeing them after. A group whose positions hold nothing
    // decodes no channel: none of its particles can be read. Decoding the
    // ids also orders the particles by id.
    bool Decoded(int32_t channel);
    // Decodes the packed bytes into values now; the decoded size must be
    // exactly count · width · 4 bytes, and one the process's memory cannot
    // hold is refused. On failure the channel is left without data. With
    // freePacked the packed bytes are freed afterwards. A channel already
    // decoded is left as it is.
    [[nodiscard]] bool DecompressChannel(int32_t channel, bool freePacked);
    // Empties the channel and sizes its packed bytes, for the caller to fill,
    // to be decoded on the first read.
    char* SetPacked(int32_t channel, int32_t compression, int32_t length);
    // Sizes values to count · width · 4 bytes, for the caller to fill; the
    // packed bytes go, as they no longer hold the channel. Null when count is
    // negative or the size does not fit.
    void* ResizeChannel(int32_t channel);
    // The particle's value, null when the channel is not decoded or the
    // particle is outside it.
    float* GetChannelData(int32_t particle, int32_t channel);
    // Copies byteCount bytes (-1: as many as values holds) into values,
    // sizing it first when empty. False when count is negative, no storage
    // results, or byteCount differs from the size of values.
    [[nodiscard]] bool SetChannelData(int32_t channel, const void* data, int32_t byteCount = -1);
    // Orders the particles by id when the decoded ids do not ascend, and
    // empties the order when they do.
    void RebuildIdOrder();

    IDORD idOrder;
    iString name;
    int32_t channelMask = 0;  // as listed in the file; not used for reading
    int32_t groupType = 0;
    int32_t count = 0;
    alignas(8) uint8_t extra[8] = {};  // carried from file to file
    ChannelData channels[SolvaneFrameData::kChannelCount];
    SolvaneFrameData* frame = nullptr;

private:
    bool isDecoded(int32_t channel) const {
        return __atomic_load_n(&channels[channel].values.count, __ATOMIC_ACQUIRE) > 0;
    }
    // DecompressChannel with the channel's decode lock held.
    bool decodeHeld(int32_t channel, bool freePacked, bool logEmpty);
    // The decoded id of a particle, false when there is none.
    bool idOf(int32_t particle, int64_t& id) const;
    // Orders the particles by the decoded ids in ids.
    void orderIds(const iArray<char>& ids);
    // TooLarge: the packed bytes hold what they claim, but the process cannot
    // hold what decoding them takes beside the held bytes decoded already.
    enum class DecodeResult { Decoded, Broken, TooLarge };
    DecodeResult decode(int32_t channel, int64_t expectedBytes, int64_t held, iArray<char>& out);
    DecodeResult decodeBitPlanes(int32_t channel, int64_t expectedBytes, int64_t held, iArray<char>& out);
};

// Particle numbers ordered by the value of channel 3 (equal values by number;
// a NaN compares as equal). Nothing in the library creates one.
class SolvaneFrameData::SORT : public iArray<int> {
public:
    explicit SORT(PGroup* owner = nullptr) : iArray<int>(0, 4), group(owner) {}
    int Compare(const int* a, const int* b) const override;

    PGroup* group;
};

// Rebuilds a bit-plane channel's values from its inflated planes; each
// worker rebuilds its own particles.
class SolvaneFrameData::PRTIN : public MTJobs {
public:
    const char* GetName() override { return "MT PRTIN"; }
    static void RebuildParticles(void* context, Job* worker);

    iArray<char>* values = nullptr;
    const iArray<char>* planes = nullptr;
    int32_t channel = 0;
};

// The box of a group's particle positions; each worker measures its own
// particles into its own box and count of bad positions (a coordinate sum
// that is not finite or at least 100000 in size).
class SolvaneFrameData::MTComputeParticlesBbox : public MTJobs {
public:
    const char* GetName() override { return "MTComputeParticlesBbox"; }
    void Run(Job* worker) override;

    // Includes the valid positions of particles 0 .. count - 1 into box and
    // returns the number of bad ones, on the one process-wide job (whose
    // users take turns).
    static int32_t MeasureGroup(ISolvaneFXPrtGroup* group, int32_t count, Box& box);

    ISolvaneFXPrtGroup* group = nullptr;
    Box* boxes = nullptr;       // one per worker, or null
    int32_t* counts = nullptr;  // one per worker, or null
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(SolvaneFrameData::PGroup::IDORD) == 40, "an id order is an array and its group");
static_assert(sizeof(SolvaneFrameData::PGroup::ChannelData) == 72 &&
                  offsetof(SolvaneFrameData::PGroup::ChannelData, packed) == 8 &&
                  offsetof(SolvaneFrameData::PGroup::ChannelData, values) == 40,
              "plug-ins fill channel records of 72 bytes");
static_assert(sizeof(SolvaneFrameData::PGroup) == 2392, "plug-ins fill groups of 2392 bytes");
static_assert(offsetof(SolvaneFrameData::PGroup, idOrder) == 8 && offsetof(SolvaneFrameData::PGroup, name) == 48 &&
                  offsetof(SolvaneFrameData::PGroup, channelMask) == 56 &&
                  offsetof(SolvaneFrameData::PGroup, groupType) == 60 &&
                  offsetof(SolvaneFrameData::PGroup, count) == 64 && offsetof(SolvaneFrameData::PGroup, extra) == 72 &&
                  offsetof(SolvaneFrameData::PGroup, channels) == 80 &&
                  offsetof(SolvaneFrameData::PGroup, frame) == 2384,
              "plug-ins find the group fields at these offsets");
#pragma GCC diagnostic pop

// Appends the zlib stream (level 9) of length bytes to out, in pieces of 512
// KiB. False, with out as it was, when zlib fails.
[[nodiscard]] bool DeflateBuffer(const void* data, int32_t length, iArray<char>& out);
// Inflates one zlib stream into out (outSize bytes): true when the stream
// ends within out. produced, when given, receives the bytes written.
[[nodiscard]] bool InflateBuffer(const void* data, int32_t length, void* out, int32_t outSize,
                                 int32_t* produced = nullptr);
