#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cacheloader/geometry.h"
#include "cacheloader/iarray.h"
#include "cacheloader/istring.h"
#include "cacheloader/mrvloader.h"
#include "utility/critical_section.h"

template <int N>
class SGCompressor;

// Grid channel ids with a role in the library; bit n of a channel mask is id n.
namespace GridChannel {
constexpr int32_t Temperature = 1;
constexpr int32_t Smoke = 2;
constexpr int32_t Speed = 3;
constexpr int32_t VelocityX = 4;
constexpr int32_t VelocityY = 5;
constexpr int32_t VelocityZ = 6;
constexpr int32_t ColorR = 7;
constexpr int32_t ColorG = 8;
constexpr int32_t ColorB = 9;
constexpr int32_t Fuel = 10;
}  // namespace GridChannel

// The result of every load and save of the library; any other value is a
// status an import plug-in reported.
namespace LoadStatus {
constexpr int Loaded = 0;
constexpr int NoFrame = 1;          // LoadHeader was given no frame
constexpr int PluginNotLoaded = 2;  // the plug-in of the file's format is not usable
constexpr int CannotOpen = 3;       // no path, the file cannot be opened, or an unknown extension
constexpr int Broken = 4;           // a broken cache file, or memory ran out reading it
constexpr int NoMapping = 7;        // a Field3D or OpenVDB import without a mapping
constexpr int WriteFailed = 8;      // a cache file could not be written
}  // namespace LoadStatus

namespace SolvaneFrame {

// A cache file that cannot be read: a failed seek, a short read or a
// content that contradicts itself.
struct IOErrException {};

}  // namespace SolvaneFrame

// One loaded frame of a simulation cache. Import plug-ins are built separately
// and fill it in place, so its layout is fixed (see the assertions below).
//
// Grid channels come compressed as a list of blocks ({id, n words, n words
// of an SGCompressor<3> stream}) and are decoded on first request, each under
// its own lock, so that host threads may read one frame at the same time.
// Everything else expects the frame not to change while it is read.
class SolvaneFrameData final : public IMrv {
public:
    class PGroup;
    class SORT;
    class PRTIN;
    class MTComputeParticlesBbox;

    static constexpr int kChannelCount = 32;
    static constexpr int kSettingsSize = 392;
    // flags
    static constexpr uint8_t kMaskTopBit = 1;  // the stored channel mask had bit 31 set
    static constexpr uint8_t kHeadOnly = 4;    // only the head was loaded

    SolvaneFrameData();
    ~SolvaneFrameData();
    SolvaneFrameData(const SolvaneFrameData&) = delete;
    SolvaneFrameData& operator=(const SolvaneFrameData&) = delete;

    const float* GetChannel(int32_t id) override;
    bool HasChannel(int32_t id) override;
    void GetResolution(int32_t out[3]) override;
    void GetTransform(float out[12]) override;
    int32_t GetPrtGroupCount() override;
    ISolvaneFXPrtGroup* GetPrtGroup(int32_t index) override;
    ISolvaneFXPrtGroup* FindPrtGroup(const char* name) override;

    // Frees the block list and the groups and empties extraText (before a reload).
    void Clear();
    void FreeChannels();
    void FreeBlendSources();
    // The head defaults every load starts from. Frees nothing: the channel
    // pointers are only set to null.
    void ResetHeader(bool headOnly);
    // Empties path and mapping and frees blocks, groups, extraText, the decoded
    // channels and the blend sources; decoders, head values and locks stay.
    void ClearAll();
    // Frees one decoded channel (ids outside 0..31 are ignored); takes no lock.
    void FreeChannel(int32_t id);
    bool HasAnyChannel();
    // resX · resY · resZ; 0 when a resolution is negative or the product
    // does not fit an int32.
    int32_t CellCount() const;
    // Trilinear samples of the decoded channels first .. first + count - 1
    // (ids above 15 are never sampled) at a position in cells, clamped to the
    // grid; out[c - first] for channel c, left alone for a channel not
    // decoded. False, with count zeros, when channel first is not decoded.
    bool SampleChannels(const KUtils::Vector& position, int32_t first, int32_t count, float* out);
    // The raw 32-bit values at the nearest valid cell (0 for channels not
    // decoded). False, with count zeros, when channel first is not decoded.
    bool SampleChannelsNearest(const IntVector& cell, int32_t first, int32_t count, int32_t* out);
    // The grid's box (and the particle box) in object space; empty when the
    // box is inverted.
    void GetBoundingBox(Box& out, bool withParticles);
    // Empties the frame and makes it an empty grid of the given size.
    void InitGrid(const KUtils::Vector& size, float cellSize, bool scaleFlag);

    // Resizes groups and gives every group its own address again, which a
    // move of the array's storage leaves behind.
    void SetGroupCount(int32_t n);

    // Empties the frame and loads the file by its extension, in any case:
    // "mrv" (the own format), "f3d" and "vdb" (through the import plug-ins,
    // with the mapping text); any other gives LoadStatus::CannotOpen. With
    // headerOnly only the head is read (see LoadHeader). noRetry is passed to
    // ImportMrv. Afterwards path holds fileName on success, else nothing.
    // Defined in frame_loading.cpp.
    [[nodiscard]] int Load(const char* fileName, const char* mappingText, bool noRetry, bool headerOnly);
    // Reads the head of any supported file into frame, without emptying the
    // frame first or storing the path, and without retrying the open.
    // LoadStatus::NoFrame when frame is null.
    [[nodiscard]] static int LoadHeader(const char* fileName, SolvaneFrameData* frame, const char* mappingText);

    // Reads a cache file of the system's own format (the head only with
    // headerOnly): 0 read, 3 no path or the file cannot be opened, 4 the file
    // is broken or memory ran out. Unless noRetry is set, an open failing
    // with EINVAL (a file still being written) is tried again. The reader is
    // in mrv_reader.cpp.
    [[nodiscard]] int ImportMrv(const char* path, bool noRetry, bool headerOnly);
    // 0; a failed seek logs message and throws IOErrException.
    static int SeekOrThrow(FILE* file, int64_t offset, int origin, const char* message);
    // Reads count items of size bytes; fewer logs message (unless null) and
    // throws IOErrException.
    static void ReadOrThrow(void* buffer, size_t size, size_t count, FILE* file, const char* message);

    // Writes the frame as a cache file: 0, or 8 when it cannot be written.
    // Defined with the writer in mrv_writer.cpp.
    [[nodiscard]] int ExportMrv(const char* path, int channelMask);
    // Names the file from the sequence pattern and the frame number and
    // writes it, trying again on failure; the last ExportMrv result.
    [[nodiscard]] int SaveFrame(const char* pattern, int channelMask);

    // Frame-level particle access. A group of -1 lets the particle index run
    // across all groups in order; outside every group the default applies.
    int32_t FindPrtGroupIndex(const char* name);
    int32_t GetGroupParticleCount(int32_t group);
    // The particle's decoded value, null when there is none.
    void* GetParticleData(int32_t group, int32_t channel, int32_t particle);
    // Channel 0, mapped through transform when given; zero when absent.
    void GetParticlePosition(int32_t group, int32_t particle, KUtils::Vector& out, const Transform* transform);
    // Channel 1 (sampled from the grid velocity when the group stores none),
    // multiplied by matrix when given and by velocityScale; zero when absent.
    void GetParticleVelocity(int32_t group, int32_t particle, KUtils::Vector& out, const Matrix* matrix);
    // Channel 2 times factor; 0.1 when absent.
    float GetParticleValue2(int32_t group, int32_t particle, float factor);
    // Channel 3; 0 when absent.
    float GetParticleValue3(int32_t group, int32_t particle);
    // Channel 10; 0 when absent.
    int64_t GetParticleId(int32_t group, int32_t particle);
    // The box of every valid particle position of all groups; particleBox is
    // not changed.
    void ComputeParticlesBbox(Box& out);

    // Makes this frame the in-between frame of a and b at weight t (0: a, 1:
    // b), on a grid that covers both. The low 8 bits of flags choose the grid
    // blend (0 linear, 1 guided by a's velocity, other: none), flags >> 8 the
    // particles (0 paired by id, 1 picked by a threshold of (1 - t) ·
    // timeValue, other: none). changed 0 reuses the blendSources of the
    // previous blend. 1 blended; 2 blended, but groups found in both frames
    // without ids were left out; 0 not blended, this frame unchanged.
    // Defined with the blend jobs in blend.cpp.
    int Blend(SolvaneFrameData& a, SolvaneFrameData& b, float t, int32_t flags, int32_t changed, float timeValue);
    // Appends to output, for each group of a with a namesake in b, both with
    // ids, the particles found in both, their values blended at weight t and
    // their positions moved into output's cells by -shiftA and -shiftB.
    static void BlendGroupsById(SolvaneFrameData& output, SolvaneFrameData& a, SolvaneFrameData& b, float t,
                                const IntVector& shiftA, const IntVector& shiftB);
    // Appends to output, for each group of a with a namesake in b, both with
    // channel 3, a's particles whose channel 3 is below threshold and b's
    // whose channel 3 is not, positions moved as by BlendGroupsById. Values
    // are copied only when both groups hold ids.
    static void BlendGroupsWithoutIds(SolvaneFrameData& output, SolvaneFrameData& a, SolvaneFrameData& b,
                                      float threshold, const IntVector& shiftA, const IntVector& shiftB);

    // The number of grid blocks decoded so far in this process, so that tests
    // can see that concurrent requests decode a channel once.
    static int64_t BlockDecodeCount();

    uint8_t flags = 0;
    uint8_t flagsReserved[3] = {};
    int32_t* blocks = nullptr;  // new[]
    int32_t channelMask = 0;
    iArray<PGroup> groups;
    int32_t dataSize = 0;  // words in blocks
    int32_t resolution[3] = {};
    int32_t frameNumber = 0;
    // The raw block of head record 12. Places that are file format: a double
    // at 8, a double at 16, an int32 at 348, eight bytes at 384.
    alignas(8) uint8_t settings[kSettingsSize] = {};
    float auxValue = 0;
    Transform transform;  // object space to grid cells
    float timeStep = 0;
    Transform extraTransforms[3];
    // Decoded channels (new[]), read and written atomically: HasChannel reads
    // them without a lock while another thread decodes.
    float* channels[kChannelCount] = {};
    SGCompressor<3>* decoders[kChannelCount] = {};
    Box particleBox;                                   // in grid cells
    KUtils::Vector* blendSources[kChannelCount] = {};  // new[], one per cell
    KUtils::CriticalSection channelLocks[kChannelCount];
    iString extraText;
    iString path;
    iString mapping;
    float velocityScale = 1.0f;
    int32_t refCount = -1;

private:
    struct BlockSearch;
    BlockSearch findBlock(int32_t id) const;
    int64_t cellCount64() const;
    // Whether channel first is decoded and the grid has cells.
    bool canSample(int32_t first) const;
    float* decodeChannel(int32_t id);
    std::unique_ptr<float[]> decodeBlock(int32_t id, const BlockSearch& block, int64_t room);
    float* computeSpeed(int64_t cells);
    // Bytes of the grid channels and particle values decoded so far, which
    // every later decode is checked with.
    int64_t heldBytes() const;
    float* loadChannel(int32_t id) const { return __atomic_load_n(&channels[id], __ATOMIC_ACQUIRE); }
    void storeChannel(int32_t id, float* channel) { __atomic_store_n(&channels[id], channel, __ATOMIC_RELEASE); }
    PGroup* locateParticle(int32_t group, int32_t& particle);
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(SolvaneFrameData) == 2784, "plug-ins fill frames of 2784 bytes");
static_assert(offsetof(SolvaneFrameData, flags) == 8 && offsetof(SolvaneFrameData, blocks) == 16 &&
                  offsetof(SolvaneFrameData, channelMask) == 24 && offsetof(SolvaneFrameData, groups) == 32 &&
                  offsetof(SolvaneFrameData, dataSize) == 64 && offsetof(SolvaneFrameData, resolution) == 68 &&
                  offsetof(SolvaneFrameData, frameNumber) == 80 && offsetof(SolvaneFrameData, settings) == 88 &&
                  offsetof(SolvaneFrameData, auxValue) == 480 && offsetof(SolvaneFrameData, transform) == 484 &&
                  offsetof(SolvaneFrameData, timeStep) == 532 && offsetof(SolvaneFrameData, extraTransforms) == 536,
              "plug-ins write the head fields at these offsets");
static_assert(offsetof(SolvaneFrameData, channels) == 680 && offsetof(SolvaneFrameData, decoders) == 936 &&
                  offsetof(SolvaneFrameData, particleBox) == 1192 && offsetof(SolvaneFrameData, blendSources) == 1216 &&
                  offsetof(SolvaneFrameData, channelLocks) == 1472 &&
                  sizeof(SolvaneFrameData::channelLocks) == 32 * 40 && offsetof(SolvaneFrameData, extraText) == 2752 &&
                  offsetof(SolvaneFrameData, path) == 2760 && offsetof(SolvaneFrameData, mapping) == 2768 &&
                  offsetof(SolvaneFrameData, velocityScale) == 2776 && offsetof(SolvaneFrameData, refCount) == 2780,
              "plug-ins find the channels, the 40-byte locks and the strings at these offsets");
#pragma GCC diagnostic pop
