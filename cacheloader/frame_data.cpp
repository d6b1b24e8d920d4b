/*
 * Holds one frame's compressed grid channels and turns them into plain float arrays on demand,
 * then samples and measures them. A request goes through GetChannel, which takes the channel's
 * lock, looks for its block in the block list, checks and decodes it, and publishes the array
 * through an atomic pointer that later requests return at once. Speed can instead be worked out
 * from the three velocity channels. Sampling reads only arrays decoded earlier, so GetChannel has
 * to come first. The clearing methods take no channel lock, so they must not run while another
 * thread reads the frame.
 */
#include "cacheloader/frame_data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>

#include "cacheloader/capacity.h"
#include "cacheloader/log_message.h"
#include "cacheloader/particle_group.h"
#include "cacheloader/sg_compressor.h"

using KUtils::Vector;

namespace {

// Counts attempts, not successes: decodeBlock raises it before any check, so a block that is
// refused counts as well.
std::atomic<int64_t> blockDecodes{0};

constexpr float kDefaultTimeStep = 1.0f / 30.0f;
constexpr float kDefaultAuxValue = 0.001f;
constexpr float kSmallestCellSize = 0.001f;
// Only the first 16 channels are sampled together.
constexpr int32_t kSampledChannels = 16;

Transform identityTransform() {
    Transform t{};
    t.m.column[0] = {1, 0, 0};
    t.m.column[1] = {0, 1, 0};
    t.m.column[2] = {0, 0, 1};
    return t;
}

// Holds a channel lock for one scope.
class ChannelLockHold {
public:
    // Unlocking in the destructor lets go of the lock on every way out of the scope, exceptions
    // included.
    explicit ChannelLockHold(KUtils::CriticalSection& lock) : lock_(lock) { lock_.lock(); }
    ~ChannelLockHold() { lock_.unlock(); }
    ChannelLockHold(const ChannelLockHold&) = delete;
    ChannelLockHold& operator=(const ChannelLockHold&) = delete;

private:
    KUtils::CriticalSection& lock_;
};

// One axis of a trilinear sample: the lower and upper cell and the fraction.
struct SampleAxis {
    int64_t low;
    int64_t high;
    float fraction;
};

// With resolution 4, coordinate 2.25 gives low 2, high 3 and fraction 0.25; coordinate 9 is
// clamped to 3 and gives low 3, high 3 and fraction 0, so no cell past the grid is read.
SampleAxis sampleAxis(float coordinate, int32_t resolution) {
    const float last = static_cast<float>(resolution - 1);
    // NaN is caught first because it would pass through min and max unchanged, and converting it
    // to an integer is undefined.
    float x = std::isnan(coordinate) ? 0.0f : std::min(std::max(coordinate, 0.0f), last);
    const int64_t low = static_cast<int64_t>(x);
    const int64_t high = low < resolution - 1 ? low + 1 : low;
    return {low, high, x - static_cast<float>(low)};
}

// Needs a resolution of at least 1, which canSample has established; with 0 the result would be
// -1.
int32_t clampCell(int32_t coordinate, int32_t resolution) { return std::min(std::max(coordinate, 0), resolution - 1); }

// Whether the process can hold a grid channel of cells floats beside the held
// bytes decoded already. A few bytes of a constant stream may claim any grid;
// pages promised for it end the process when they are filled.
bool affordableGrid(int64_t cells, int64_t held) {
    // The sum is done in 64 bits, so a grid near the int32 limit, about 8 GB of floats, does not
    // wrap.
    if (CacheCapacity::fitsMemory(held + cells * int64_t{sizeof(float)})) return true;
    LogMessage("SolvaneFrameData::GetChannel: %lld cells are beyond the memory the process can hold\n",
               static_cast<long long>(cells));
    return false;
}

}  // namespace

// The block of a channel in the block list, and whether a VelocityX block
// came before it (or is it).
struct SolvaneFrameData::BlockSearch {
    // Points into the frame's block list and owns nothing, so it goes stale once Clear frees the
    // list; null means the channel has no block.
    const int32_t* stream = nullptr;
    int64_t words = 0;
    bool passedVelocityX = false;
};

SolvaneFrameData::SolvaneFrameData() : groups(0, 4) {
    transform = identityTransform();
    // The locks must be ready before the first GetChannel, which takes one even for a channel
    // without a block.
    for (KUtils::CriticalSection& lock : channelLocks) lock.initSpin();
    ResetHeader(false);
}

SolvaneFrameData::~SolvaneFrameData() {
    delete[] blocks;
    FreeChannels();
    FreeBlendSources();
    for (SGCompressor<3>*& decoder : decoders) {
        delete decoder;
        decoder = nullptr;
    }
    for (KUtils::CriticalSection& lock : channelLocks) lock.destroy();
}

int64_t SolvaneFrameData::BlockDecodeCount() { return blockDecodes.load(); }

// --- the host's operations ------------------------------------------------------

SolvaneFrameData::BlockSearch SolvaneFrameData::findBlock(int32_t id) const {
    BlockSearch found;
    if (!blocks) return found;
    int64_t at = 0;
    // Both header words must lie inside the list. With dataSize 10, a block of 3 words at 0 leads
    // to the next at 5, whose 3 words end exactly at 10 and finish the walk.
    while (at < int64_t{dataSize} - 1) {
        const int32_t blockId = blocks[at];
        const int64_t words = blocks[at + 1];
        // A block that runs past the list ends it like a block of no words.
        if (words <= 0 || words > dataSize - at - 2) break;
        // Set before the id is compared, so a search for VelocityX itself reports it too. A search
        // for an absent id walks the whole list and reports a VelocityX block anywhere in it.
        if (blockId == GridChannel::VelocityX) found.passedVelocityX = true;
        if (blockId == id) {
            found.stream = blocks + at + 2;
            found.words = words;
            return found;
        }
        at += words + 2;
    }
    return found;
}

const float* SolvaneFrameData::GetChannel(int32_t id) {
    if (id < 0 || id >= kChannelCount) return nullptr;
    // Two threads asking for the same channel meet here: the second waits, then finds the pointer
    // stored by the first and decodes nothing.
    ChannelLockHold hold(channelLocks[id]);
    float* channel = loadChannel(id);
    if (!channel) {
        // No exception may reach the host: memory or threads that cannot be had give no channel.
        try {
            channel = decodeChannel(id);
        } catch (const std::exception&) {
            channel = nullptr;
        }
        // The release store comes after the array is filled, so a thread that sees the pointer
        // without the lock also sees the values. A failure stores null, and the next request tries
        // again.
        storeChannel(id, channel);
    }
    return channel;
}

float* SolvaneFrameData::decodeChannel(int32_t id) {
    // Anything but a negative count goes on: -1 stands for a negative resolution or too many
    // cells, while an empty grid gives 0.
    const int64_t cells = cellCount64();
    if (cells < 0) return nullptr;
    const BlockSearch block = findBlock(id);
    std::unique_ptr<float[]> channel;
    // The array gets four floats more than the grid has cells; a 10 x 10 x 10 grid has room for
    // 1004 values.
    if (block.stream) channel = decodeBlock(id, block, cells + 4);
    // Without a Speed block the search has covered the whole list, so speed is also computed when
    // the file stores only velocity. A Speed block that comes before VelocityX is used as decoded.
    if (id == GridChannel::Speed && block.passedVelocityX) {
        // A speed block after the velocity is superseded by the speed of that velocity.
        return computeSpeed(cells);
    }
    return channel.release();
}

// Runs under the lock of channel id, which also guards decoders[id]. The unique_ptr frees the
// array on each failing return and if the decoder throws.
std::unique_ptr<float[]> SolvaneFrameData::decodeBlock(int32_t id, const BlockSearch& block, int64_t room) {
    ++blockDecodes;
    const int64_t bytes = block.words * 4;
    // Everything the stream's headers and tables tell is checked before an array of the grid's size is taken.
    const int64_t values = SGCompressor<3>::ValueCount(block.stream, bytes);
    if (values < 0 || values > room) {
        LogMessage("Invalid cache file!!!\n");
        return nullptr;
    }
    if (!affordableGrid(room, heldBytes())) return nullptr;
    std::unique_ptr<float[]> channel(new (std::nothrow) float[static_cast<size_t>(room)]);
    if (!channel) return nullptr;
    // The decoder object stays with the frame until its destructor; this plain new may throw,
    // which GetChannel catches.
    if (!decoders[id]) decoders[id] = new SGCompressor<3>();
    const int decoded = decoders[id]->Decompress(block.stream, bytes, channel.get(), room);
    // A frame decodes each channel once, so its decoders keep no tables.
    decoders[id]->ReleaseDecodeTables();
    if (!decoded) {
        LogMessage("Invalid cache file!!!\n");
        return nullptr;
    }
    // A stream of fewer values than cells leaves no cell unset.
    std::fill(channel.get() + decoders[id]->DecodedCount(), channel.get() + room, 0.0f);
    return channel;
}

// The caller holds the Speed lock while GetChannel takes each velocity lock in turn. This cannot
// deadlock, because decoding a velocity channel takes no other channel's lock; a velocity decode
// that asked for Speed would break that.
float* SolvaneFrameData::computeSpeed(int64_t cells) {
    const float* vx = GetChannel(GridChannel::VelocityX);
    const float* vy = GetChannel(GridChannel::VelocityY);
    const float* vz = GetChannel(GridChannel::VelocityZ);
    // The memory check comes after the three velocity requests, so heldBytes already includes
    // their arrays.
    if (!vx || !vy || !vz || !affordableGrid(cells, heldBytes())) return nullptr;
    float* speed = new (std::nothrow) float[static_cast<size_t>(cells)];
    if (!speed) return nullptr;
    for (int64_t i = 0; i < cells; ++i) speed[i] = std::sqrt(vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    return speed;
}

// Answers without decoding, so true for a listed block does not promise that GetChannel will
// succeed.
bool SolvaneFrameData::HasChannel(int32_t id) {
    if (id < 0 || id >= kChannelCount) return false;
    return loadChannel(id) != nullptr || findBlock(id).stream != nullptr;
}

void SolvaneFrameData::GetResolution(int32_t out[3]) { std::memcpy(out, resolution, sizeof resolution); }

// The caller's array must hold all 12 floats, 48 bytes, copied in the transform's own memory
// layout.
void SolvaneFrameData::GetTransform(float out[12]) { std::memcpy(out, &transform, sizeof transform); }

int32_t SolvaneFrameData::GetPrtGroupCount() { return groups.Count(); }

ISolvaneFXPrtGroup* SolvaneFrameData::GetPrtGroup(int32_t index) {
    if (index < 0 || index >= groups.Count()) return nullptr;
    return groups.Item(index);
}

ISolvaneFXPrtGroup* SolvaneFrameData::FindPrtGroup(const char* name) {
    const int32_t index = FindPrtGroupIndex(name);
    return index < 0 ? nullptr : groups.Item(index);
}

// --- clearing and the head -------------------------------------------------------

void SolvaneFrameData::Clear() {
    delete[] blocks;
    blocks = nullptr;
    dataSize = 0;
    groups.Clear();
    extraText.Clear();
}

void SolvaneFrameData::FreeChannels() {
    for (int32_t id = 0; id < kChannelCount; ++id) FreeChannel(id);
}

void SolvaneFrameData::FreeBlendSources() {
    for (KUtils::Vector*& sources : blendSources) {
        delete[] sources;
        sources = nullptr;
    }
}

void SolvaneFrameData::FreeChannel(int32_t id) {
    if (id < 0 || id >= kChannelCount) return;
    delete[] loadChannel(id);
    // The pointer is set to null right after the delete, so a second call deletes null, which does
    // nothing.
    storeChannel(id, nullptr);
}

void SolvaneFrameData::ResetHeader(bool headOnly) {
    // Clears the low three bits and keeps the upper five: 0x0D becomes 0x08, or 0x0C with
    // headOnly.
    flags = static_cast<uint8_t>((flags & ~7u) | (headOnly ? kHeadOnly : 0u));
    extraTransforms[0] = Transform{};
    extraTransforms[1] = Transform{};
    extraTransforms[2] = identityTransform();
    timeStep = kDefaultTimeStep;
    std::memset(settings, 0, sizeof settings);
    auxValue = kDefaultAuxValue;
    particleBox.SetEmpty();
    // Decoded arrays must be freed before this, as InitGrid does, since their last pointers are
    // dropped here.
    for (int32_t id = 0; id < kChannelCount; ++id) storeChannel(id, nullptr);
    channelMask = 0;
}

void SolvaneFrameData::ClearAll() {
    path.Clear();
    mapping.Clear();
    Clear();
    FreeChannels();
    FreeBlendSources();
}

bool SolvaneFrameData::HasAnyChannel() {
    for (int32_t id = 0; id < kChannelCount; ++id) {
        if (HasChannel(id)) return true;
    }
    return false;
}

// Each product is checked before the next factor, so the 64-bit value cannot overflow. 2048 x 2048
// x 512 is 2^31, one above the int32 limit, and gives -1.
int64_t SolvaneFrameData::cellCount64() const {
    int64_t cells = 1;
    for (int32_t size : resolution) {
        if (size < 0) return -1;
        cells *= size;
        if (cells > std::numeric_limits<int32_t>::max()) return -1;
    }
    return cells;
}

int64_t SolvaneFrameData::heldBytes() const {
    const int64_t cells = std::max<int64_t>(cellCount64(), 0);
    int64_t bytes = 0;
    for (int32_t id = 0; id < kChannelCount; ++id) {
        // Every decoded channel is counted with the four spare floats: two channels of 1000 cells
        // make 2 x 1004 x 4 = 8032 bytes.
        if (loadChannel(id)) bytes += (cells + 4) * int64_t{sizeof(float)};
    }
    for (int32_t g = 0; g < groups.Count(); ++g) {
        for (const PGroup::ChannelData& channel : groups.Item(g)->channels) {
            // Read atomically because a particle channel may be decoded by another thread while
            // this sum runs.
            bytes += __atomic_load_n(&channel.values.count, __ATOMIC_ACQUIRE);
        }
    }
    return bytes;
}

int32_t SolvaneFrameData::CellCount() const { return static_cast<int32_t>(std::max<int64_t>(cellCount64(), 0)); }

void SolvaneFrameData::SetGroupCount(int32_t n) {
    groups.SetCount(n);
    for (int32_t i = 0; i < groups.Count(); ++i) groups.Item(i)->idOrder.group = groups.Item(i);
}

// --- sampling ------------------------------------------------------------------

bool SolvaneFrameData::canSample(int32_t first) const {
    // Sampling never starts a decode: a channel that is in the block list but was not yet
    // requested counts as absent.
    return first >= 0 && first < kChannelCount && channels[first] && CellCount() > 0;
}

bool SolvaneFrameData::SampleChannels(const Vector& position, int32_t first, int32_t count, float* out) {
    if (!canSample(first)) {
        std::fill(out, out + std::max(count, 0), 0.0f);
        return false;
    }
    const SampleAxis x = sampleAxis(position.x, resolution[0]);
    const SampleAxis y = sampleAxis(position.y, resolution[1]);
    const SampleAxis z = sampleAxis(position.z, resolution[2]);
    const int64_t resX = resolution[0];
    const int64_t layer = resX * resolution[1];
    // The position in this list encodes the corner: bit 0 picks high x, bit 1 high y, bit 2 high
    // z. The weight lookup below relies on that order; corner 5 is high x, low y, high z.
    const int64_t corners[8] = {
        x.low + resX * y.low + layer * z.low,   x.high + resX * y.low + layer * z.low,
        x.low + resX * y.high + layer * z.low,  x.high + resX * y.high + layer * z.low,
        x.low + resX * y.low + layer * z.high,  x.high + resX * y.low + layer * z.high,
        x.low + resX * y.high + layer * z.high, x.high + resX * y.high + layer * z.high,
    };
    const float wx[2] = {1 - x.fraction, x.fraction};
    const float wy[2] = {1 - y.fraction, y.fraction};
    const float wz[2] = {1 - z.fraction, z.fraction};
    // With first 14 and count 4 the loop stops at 16, so out[0] and out[1] are written and out[2]
    // and out[3] keep what they held.
    const int32_t last = std::min(first + count, kSampledChannels);
    for (int32_t c = first; c < last; ++c) {
        const float* values = channels[c];
        if (!values) continue;
        float sum = 0;
        for (int corner = 0; corner < 8; ++corner) {
            sum += values[corners[corner]] * wx[corner & 1] * wy[(corner >> 1) & 1] * wz[corner >> 2];
        }
        out[c - first] = sum;
    }
    return true;
}

bool SolvaneFrameData::SampleChannelsNearest(const IntVector& cell, int32_t first, int32_t count, int32_t* out) {
    if (!canSample(first)) {
        std::fill(out, out + std::max(count, 0), 0);
        return false;
    }
    const int64_t x = clampCell(cell.x, resolution[0]);
    const int64_t y = clampCell(cell.y, resolution[1]);
    const int64_t z = clampCell(cell.z, resolution[2]);
    // Cells run along x first, then y, then z: in a 4 x 3 x 2 grid, cell (1, 2, 1) is 1 + 4 * (2 +
    // 3 * 1) = 21.
    const int64_t index = x + int64_t{resolution[0]} * (y + int64_t{resolution[1]} * z);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t c = first + k;
        const float* values = c < kChannelCount ? channels[c] : nullptr;
        out[k] = 0;
        // Copies the bits without converting, so a stored float 1.0 arrives as its bit pattern and
        // not as the integer 1.
        if (values) std::memcpy(out + k, values + index, sizeof(int32_t));
    }
    return true;
}

// --- geometry --------------------------------------------------------------------

void SolvaneFrameData::GetBoundingBox(Box& out, bool withParticles) {
    Box box;
    box.min = {0, 0, 0};
    box.max = {static_cast<float>(resolution[0]), static_cast<float>(resolution[1]), static_cast<float>(resolution[2])};
    const Box& p = particleBox;
    // An empty particle box is inverted on its axes and is skipped, since including its corners
    // would spoil the grid's box.
    if (withParticles && p.max.x >= p.min.x && p.max.y >= p.min.y && p.max.z >= p.min.z) {
        box.Include(p.min);
        box.Include(p.max);
    }
    if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z) {
        out.SetEmpty();
        return;
    }
    // The stored transform leads from object space to cells, so its inverse, made on a copy,
    // brings the box back.
    Transform toObject = transform;
    toObject.MakeInverse();
    out.SetEmpty();
    // All eight corners are mapped because under a rotation any of them can become an extreme of
    // the new box.
    for (int corner = 0; corner < 8; ++corner) {
        const Vector point{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                           corner & 4 ? box.max.z : box.min.z};
        out.Include(toObject.Apply(point));
    }
}

void SolvaneFrameData::InitGrid(const Vector& size, float cellSize, bool scaleFlag) {
    // Must come before ResetHeader, which sets the channel pointers to null without freeing the
    // arrays.
    FreeChannels();
    Clear();
    ResetHeader(false);
    transform = identityTransform();
    transform.offset = {size.x / 2, size.y / 2, scaleFlag ? size.z / 2 : 0.0f};
    if (scaleFlag) {
        transform.m.column[0].x = size.x;
        transform.m.column[1].y = size.y;
        transform.m.column[2].z = size.z;
    } else if (cellSize > kSmallestCellSize) {
        // Cell size 0.5 puts 2 on the diagonal. A size of 0.001 or less, zero and negatives
        // included, keeps the identity scale and so avoids the division.
        transform.m.column[0].x = transform.m.column[1].y = transform.m.column[2].z = 1.0f / cellSize;
    }
    // Fractions of a cell are dropped, 10.7 becoming 10, while the offset above still uses the
    // full size.
    resolution[0] = static_cast<int32_t>(std::floor(size.x));
    resolution[1] = static_cast<int32_t>(std::floor(size.y));
    resolution[2] = static_cast<int32_t>(std::floor(size.z));
    frameNumber = 0;
}
