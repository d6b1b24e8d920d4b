/*
 * Keeps particle channels packed as they were read until a caller asks for one, then unpacks it
 * and serves it from memory. A request goes through Decoded, which takes a lock and runs
 * decodeHeld; decode unpacks into a private array, and publishing that array lets later readers go
 * without the lock. A velocity the group does not store is sampled from the frame's grid at the
 * particle's position, and ids get a sorted index as they are decoded. Frame-level getters resolve
 * a group and particle number first, worker threads measure bounding boxes, and two zlib helpers
 * handle whole buffers.
 */
#include "cacheloader/particle_group.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "cacheloader/log_message.h"
#include "cacheloader/sg_compressor.h"

using KUtils::Vector;

namespace {

// Floats per particle, indexed by channel id: a 3 means 12 bytes per particle. A width of 0 gives
// a channel of no bytes, and ids past the table count as width 1 through ChannelWidth.
constexpr int32_t kWidths[] = {3, 3, 1, 1, 3, 1, 0, 0, 0, 1, 2, 1, 1};
constexpr int32_t kWidthCount = static_cast<int32_t>(sizeof kWidths / sizeof kWidths[0]);
constexpr int32_t kDeflatePiece = 524288;
// Compared with the absolute value of x + y + z, not with the single components.
constexpr float kBadPositionSum = 100000.0f;
constexpr float kDefaultValue2 = 0.1f;

bool validChannel(int32_t channel) { return channel >= 0 && channel < SolvaneFrameData::kChannelCount; }

// Channels decode under one of these locks, chosen by the channel's address:
// the group's layout has no room for a lock of its own.
constexpr size_t kDecodeLocks = 64;

// Dividing the address by the size of a channel gives neighbouring channels of a group different
// locks. Channels of different groups can share one, and the mutex is not recursive, so code that
// holds a decode lock must not ask for another channel to be decoded.
std::mutex& decodeLock(const SolvaneFrameData::PGroup::ChannelData& channel) {
    static std::mutex locks[kDecodeLocks];
    return locks[reinterpret_cast<uintptr_t>(&channel) / sizeof channel % kDecodeLocks];
}

// Whether the process can hold what decoding a channel holds at once (its
// values, and the components or bit planes some compressions are decoded
// through first), checked once the packed bytes are known to carry it.
// Untouched pages are only promised, so an allocation beyond it would seem to
// succeed and end the process while it is filled. What the frame holds
// decoded already counts: channels each within the limit add up past it.
bool affordable(int64_t held, int64_t bytes) {
    if (CacheCapacity::fitsMemory(held + bytes)) return true;
    LogMessage("PGroup::DecompressChannel: %lld bytes beside %lld decoded are beyond the memory the process can hold\n",
               static_cast<long long>(bytes), static_cast<long long>(held));
    return false;
}

// Hands what decoded holds to values, whose count readers load without a
// lock: the storage first, the count last.
void publish(iArray<char>& values, iArray<char>& decoded) {
    std::swap(values.items, decoded.items);
    std::swap(values.capacity, decoded.capacity);
    __atomic_store_n(&values.count, decoded.count, __ATOMIC_RELEASE);
    decoded.count = 0;
}

// Particle numbers in ascending order of the signed ids in a channel's bytes,
// sorted as the group's own order sorts (which reads the ids through the
// group, where they are not yet published while they are decoded).
class IdSorter : public iArray<int> {
public:
    explicit IdSorter(const iArray<char>& ids) : iArray<int>(0, 4), ids_(ids) {}
    // Equal ids compare as 0, so nothing here decides the order among duplicates.
    int Compare(const int* a, const int* b) const override { return idAt(*a) > idAt(*b) ? 1 : 0; }
    int64_t idAt(int32_t particle) const {
        int64_t id = 0;
        std::memcpy(&id, ids_.items + int64_t{particle} * 8, sizeof id);
        return id;
    }

private:
    const iArray<char>& ids_;
};

// Bytes of a decoded channel of count particles, -1 when count is negative
// or the size does not fit an array.
int64_t decodedBytes(int32_t count, int32_t channel) {
    // The product is taken in 64 bits so that it cannot wrap before the check. At width 3 the
    // largest count that passes is 178956970, which needs 2147483640 bytes.
    const int64_t bytes = int64_t{count} * SolvaneFrameData::PGroup::ChannelWidth(channel) * 4;
    if (count < 0 || bytes > std::numeric_limits<int32_t>::max()) return -1;
    return bytes;
}

// Whether an SGCompressor stream passes the checks of its headers and holds
// exactly floats values, before an array of that size is taken: a count the
// stream does not carry costs no work.
bool fitsStream(const iArray<char>& packed, int64_t floats) {
    return SGCompressor<1>::ValueCount(packed.items, packed.Count()) == floats;
}

// Deflate gives at most 1032 bytes for each of its own (a match of 258 bytes
// in two bits), plus a little for a stream's head and first literals: a size
// beyond that is not in the packed bytes, and nothing is sized for it.
constexpr int64_t kMostInflatedPerByte = 1032;
constexpr int64_t kInflateSlack = 64;

bool mayInflateTo(const iArray<char>& packed, int64_t bytes) {
    // Ten packed bytes, for example, allow at most 10 * 1032 + 64 = 10384 bytes.
    return bytes <= int64_t{packed.Count()} * kMostInflatedPerByte + kInflateSlack;
}

void appendBytes(iArray<char>& out, const void* data, int32_t length) {
    if (length <= 0) return;
    const int32_t at = out.Count();
    out.SetCount(CacheCapacity::fit(int64_t{at} + length));
    std::memcpy(out.items + at, data, static_cast<size_t>(length));
}

// A channel's bytes never grow, so they are sized exactly (here and wherever a channel is sized).
void copyBytes(iArray<char>& to, const iArray<char>& from) {
    to.SetCount(from.Count(), nullptr, true);
    if (from.Count() > 0) std::memcpy(to.items, from.items, static_cast<size_t>(from.Count()));
}

}  // namespace

// --- construction ----------------------------------------------------------------

SolvaneFrameData::PGroup::PGroup() : idOrder(this) {}

// The order is bound to the new group, because its comparison reads ids through its group pointer.
// The frame is copied as a pointer, so the copy samples velocities from the same frame as the
// source.
SolvaneFrameData::PGroup::PGroup(const PGroup& other)
    : ISolvaneFXPrtGroup(other),
      idOrder(this),
      name(other.name),
      channelMask(other.channelMask),
      groupType(other.groupType),
      count(other.count),
      frame(other.frame) {
    std::memcpy(extra, other.extra, sizeof extra);
    for (int32_t c = 0; c < kChannelCount; ++c) {
        channels[c].compression = other.channels[c].compression;
        copyBytes(channels[c].packed, other.channels[c].packed);
        copyBytes(channels[c].values, other.channels[c].values);
    }
    idOrder.Assign(other.idOrder);
}

// --- the host's operations ---------------------------------------------------------

int32_t SolvaneFrameData::PGroup::ChannelWidth(int32_t channel) {
    return channel >= 0 && channel < kWidthCount ? kWidths[channel] : 1;
}

const char* SolvaneFrameData::PGroup::GetName() { return name.Text(); }

// May decode the positions to answer. GetGroupParticleCount, by contrast, reports the stored count
// without decoding anything.
int32_t SolvaneFrameData::PGroup::GetParticleCount() { return Decoded(PrtChannel::Position) ? count : 0; }

int32_t SolvaneFrameData::PGroup::GetChannelSize(int32_t channel) { return ChannelWidth(channel) * 4; }

bool SolvaneFrameData::PGroup::HasChannel(int32_t channel) {
    // Such a group answers for velocity from the frame's grid, without decoding a channel of its
    // own. With no frame, the group's own channel decides.
    if (channel == PrtChannel::Velocity && frame && groupType != kOwnVelocity) {
        return frame->HasChannel(GridChannel::VelocityX);
    }
    return Decoded(channel);
}

// Serves stored values only: a velocity that would come from the grid has no address to return.
// The pointer leads into the channel's own array, so replacing or resizing that channel
// invalidates it.
float* SolvaneFrameData::PGroup::GetChannelData(int32_t particle, int32_t channel) {
    if (!Decoded(channel) || particle < 0 || particle >= count) return nullptr;
    const int64_t width = ChannelWidth(channel);
    // The end of the particle's value is checked against the bytes really held. Particle 4 at
    // width 3 needs (4 + 1) * 3 * 4 = 60 bytes and starts at float 12.
    if ((int64_t{particle} + 1) * width * 4 > channels[channel].values.count) return nullptr;
    return reinterpret_cast<float*>(channels[channel].values.items) + particle * width;
}

bool SolvaneFrameData::PGroup::GetParticleChannel(int32_t particle, int32_t channel, void* out) {
    if (!validChannel(channel)) return false;
    // Stored values take precedence over the grid, whatever the group type. A particle out of
    // range in a stored channel gives false and does not fall back to sampling.
    if (Decoded(channel)) {
        const float* value = GetChannelData(particle, channel);
        if (!value) return false;
        std::memcpy(out, value, static_cast<size_t>(ChannelWidth(channel)) * 4);
        return true;
    }
    // This also ends the recursion below: a request for the position that finds nothing stored
    // stops here.
    if (channel != PrtChannel::Velocity || !frame) return false;
    if (!frame->GetChannel(GridChannel::VelocityX) || !frame->GetChannel(GridChannel::VelocityY) ||
        !frame->GetChannel(GridChannel::VelocityZ)) {
        return false;
    }
    // Without a position there is nowhere to sample the grid.
    Vector position;
    if (!GetParticleChannel(particle, PrtChannel::Position, &position)) return false;
    return frame->SampleChannels(position, GridChannel::VelocityX, 3, static_cast<float*>(out));
}

// Reads the published values directly and starts no decoding, so the caller must have had Decoded
// succeed for the id channel first.
bool SolvaneFrameData::PGroup::idOf(int32_t particle, int64_t& id) const {
    const iArray<char>& ids = channels[PrtChannel::Id].values;
    if (particle < 0 || particle >= count || (int64_t{particle} + 1) * 8 > ids.count) return false;
    std::memcpy(&id, ids.items + int64_t{particle} * 8, sizeof id);
    return true;
}

// Binary search for the first entry whose id is not below the one sought. With ids 30, 10, 20 the
// order is 1, 2, 0; seeking 20 looks at entry 1 (particle 2, id 20), then entry 0 (particle 1, id
// 10), and ends at entry 1, giving particle 2.
int32_t SolvaneFrameData::PGroup::FindParticleById(int64_t id) {
    // The order is built before the ids are published.
    if (!Decoded(PrtChannel::Id)) return -1;
    // orderIds leaves the order empty when the ids already ascend; positions in the search are
    // then the particle numbers themselves.
    const bool indexed = idOrder.Count() > 0;
    int32_t low = 0;
    int32_t high = indexed ? idOrder.Count() : count;
    // The first position whose id is not below the one sought.
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const int32_t particle = indexed ? *idOrder.Item(middle) : middle;
        int64_t found = 0;
        if (!idOf(particle, found)) return -1;
        if (found < id) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // Reached when every id is below the one sought, or when there are no particles; reading an
    // entry here would run past the order.
    if (low >= (indexed ? idOrder.Count() : count)) return -1;
    const int32_t particle = indexed ? *idOrder.Item(low) : low;
    int64_t found = 0;
    return idOf(particle, found) && found == id ? particle : -1;
}

// Reads through the group and so may start decoding. An id that cannot be read compares as equal.
int SolvaneFrameData::PGroup::IDORD::Compare(const int* a, const int* b) const {
    int64_t idA = 0;
    int64_t idB = 0;
    if (!group->GetParticleChannel(*a, PrtChannel::Id, &idA) || !group->GetParticleChannel(*b, PrtChannel::Id, &idB)) {
        return 0;
    }
    return idA > idB ? 1 : 0;
}

// Sorts particles by ascending value of channel 3 and breaks ties by particle number, so equal
// values keep a definite order. Missing values and NaN compare as equal to anything.
int SolvaneFrameData::SORT::Compare(const int* a, const int* b) const {
    float valueA = 0;
    float valueB = 0;
    if (!group->GetParticleChannel(*a, 3, &valueA) || !group->GetParticleChannel(*b, 3, &valueB)) return 0;
    if (std::isnan(valueA) || std::isnan(valueB)) return 0;
    if (valueA != valueB) return valueA > valueB ? 1 : 0;
    return *a > *b ? 1 : 0;
}

// ResizeChannel and SetChannelData leave the order alone, so ids written through them need this
// call before FindParticleById can rely on it. Decoding the id channel builds the order by itself.
void SolvaneFrameData::PGroup::RebuildIdOrder() { orderIds(channels[PrtChannel::Id].values); }

void SolvaneFrameData::PGroup::orderIds(const iArray<char>& ids) {
    idOrder.group = this;
    // During decoding the caller holds the id channel's lock. Comparing through idOrder would
    // enter Decoded for that same channel and wait on a lock its own thread holds, so the sort
    // reads the bytes directly.
    IdSorter order(ids);
    // Bounded by the whole 8-byte ids present as well as by the count, so a short array is not
    // read past its end; a negative count gives 0.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(std::max(count, 0), ids.Count() / 8));
    bool ascending = true;
    // Equal neighbours still count as ascending, since the search needs no strict order. Zero or
    // one id passes without a comparison.
    for (int32_t i = 1; i < n && ascending; ++i) ascending = order.idAt(i) >= order.idAt(i - 1);
    if (ascending) {
        // An order left from earlier ids has to go, because FindParticleById uses any order that
        // is not empty.
        idOrder.Clear();
        return;
    }
    order.SetCount(n, nullptr, true);
    for (int32_t i = 0; i < n; ++i) *order.Item(i) = i;
    order.Sort();
    idOrder.Assign(order);
}

// --- channel storage and decoding ----------------------------------------------------

void* SolvaneFrameData::PGroup::ResizeChannel(int32_t channel) {
    // On an invalid channel or a size that does not fit, null is returned and the channel keeps
    // what it had. On success the packed bytes are dropped, so the caller must fill the array with
    // the new values.
    if (!validChannel(channel)) return nullptr;
    const int64_t bytes = decodedBytes(count, channel);
    if (bytes < 0) return nullptr;
    channels[channel].values.SetCount(static_cast<int32_t>(bytes), nullptr, true);
    channels[channel].packed.Clear();
    return channels[channel].values.items;
}

bool SolvaneFrameData::PGroup::SetChannelData(int32_t channel, const void* data, int32_t byteCount) {
    if (!validChannel(channel) || count < 0) return false;
    iArray<char>& values = channels[channel].values;
    // A channel that is still packed has no values yet; sizing it here discards the packed bytes,
    // which the new data replaces.
    if (values.Count() == 0) ResizeChannel(channel);
    if (values.Count() == 0) return false;
    // Passing -1 skips the size check, and data must then hold as many bytes as the channel does.
    // Any other size has to match exactly.
    if (byteCount != -1 && byteCount != values.Count()) return false;
    std::memcpy(values.items, data, static_cast<size_t>(values.Count()));
    return true;
}

bool SolvaneFrameData::PGroup::Decoded(int32_t channel) {
    if (!validChannel(channel)) return false;
    if (isDecoded(channel)) return true;
    ChannelData& data = channels[channel];
    // Settled without values means an earlier attempt failed. The failure is remembered, so later
    // requests cost neither a lock nor another try.
    if (__atomic_load_n(&data.decodeState, __ATOMIC_ACQUIRE) == kSettled) return false;
    // The position is decoded before this channel's lock is taken. Waiting for it with the lock
    // held could deadlock two threads working on different groups, as their channels may share
    // locks in opposite roles.
    if (channel != PrtChannel::Position && !Decoded(PrtChannel::Position)) return false;
    const std::lock_guard<std::mutex> hold(decodeLock(data));
    // Another thread may have settled it while this one waited: it is tried
    // once, and a settled channel is not written again, as a writer reads it
    // without the lock.
    if (__atomic_load_n(&data.decodeState, __ATOMIC_ACQUIRE) == kSettled) return isDecoded(channel);
    return decodeHeld(channel, true, false);
}

// Unlike Decoded, this tries again on a settled channel, does not require positions, and logs when
// there is nothing packed. With freePacked false the packed form stays beside the values.
bool SolvaneFrameData::PGroup::DecompressChannel(int32_t channel, bool freePacked) {
    if (!validChannel(channel)) return false;
    const std::lock_guard<std::mutex> hold(decodeLock(channels[channel]));
    return decodeHeld(channel, freePacked, true);
}

// Returns a buffer of length bytes for the caller to fill with the packed data. The channel must
// be valid, as it is not checked, and no other thread may use it meanwhile, because no lock is
// taken. Resetting decodeState lets the new data be decoded even if the old was settled.
char* SolvaneFrameData::PGroup::SetPacked(int32_t channel, int32_t compression, int32_t length) {
    ChannelData& data = channels[channel];
    data.values.Clear();
    data.compression = compression;
    data.decodeState = 0;
    data.packed.SetCount(length, nullptr, true);
    return data.packed.items;
}

// The caller must hold the channel's decode lock. Whatever the outcome, an attempt ends with the
// channel settled.
bool SolvaneFrameData::PGroup::decodeHeld(int32_t channel, bool freePacked, bool logEmpty) {
    if (isDecoded(channel)) return true;
    ChannelData& data = channels[channel];
    DecodeResult result = DecodeResult::Broken;
    if (data.packed.Count() == 0) {
        if (logEmpty) LogMessage("PGroup::DecompressChannel failed: no compression data!");
    } else if (const int64_t bytes = decodedBytes(count, channel); bytes >= 0) {
        // Decoding fills a local array, so a reader without the lock cannot see partly written
        // values, and a failure leaves the channel's own array untouched.
        iArray<char> values(0, 4);
        // No exception may reach the host: memory or threads that cannot be had give no channel.
        try {
            result = decode(channel, bytes, frame ? frame->heldBytes() : 0, values);
            if (result == DecodeResult::Decoded && channel == PrtChannel::Id) orderIds(values);
        } catch (const std::exception&) {
            result = DecodeResult::Broken;
        }
        if (result == DecodeResult::Decoded) publish(data.values, values);
    }
    const bool decoded = result == DecodeResult::Decoded;
    // A channel too large for the process stays packed, as read, for a writer to write again.
    if (decoded ? freePacked : result == DecodeResult::Broken) data.packed.Clear();
    // Stored last: a thread that sees the channel settled then also sees the published values and
    // the final state of the packed bytes.
    __atomic_store_n(&data.decodeState, kSettled, __ATOMIC_RELEASE);
    return decoded;
}

// Each format first checks that the packed bytes can carry the expected size, then that memory
// allows it, and only then allocates. The first failure is Broken and the second TooLarge;
// decodeHeld drops the packed bytes for Broken but keeps them for TooLarge.
SolvaneFrameData::PGroup::DecodeResult SolvaneFrameData::PGroup::decode(int32_t channel, int64_t expectedBytes,
                                                                        int64_t held, iArray<char>& out) {
    ChannelData& data = channels[channel];
    const int32_t bytes = static_cast<int32_t>(expectedBytes);
    const int64_t floats = expectedBytes / 4;
    const auto ended = [](bool done) { return done ? DecodeResult::Decoded : DecodeResult::Broken; };
    switch (data.compression) {
        case PrtCompression::Raw:
            if (data.packed.Count() != bytes) return DecodeResult::Broken;
            if (!affordable(held, bytes)) return DecodeResult::TooLarge;
            copyBytes(out, data.packed);
            return DecodeResult::Decoded;
        case PrtCompression::Zlib: {
            if (!mayInflateTo(data.packed, bytes)) return DecodeResult::Broken;
            if (!affordable(held, bytes)) return DecodeResult::TooLarge;
            out.SetCount(bytes, nullptr, true);
            int32_t produced = 0;
            // The stream must end and must have given exactly the expected bytes; a shorter one
            // would leave the tail of the array unfilled.
            return ended(InflateBuffer(data.packed.items, data.packed.Count(), out.items, bytes, &produced) &&
                         produced == bytes);
        }
        case PrtCompression::SGC: {
            if (!fitsStream(data.packed, floats)) return DecodeResult::Broken;
            if (!affordable(held, bytes)) return DecodeResult::TooLarge;
            out.SetCount(bytes, nullptr, true);
            auto* values = reinterpret_cast<float*>(out.items);
            SGCompressor<1> coder;
            return ended(coder.Decompress(data.packed.items, data.packed.Count(), values, floats) == 1);
        }
        case PrtCompression::SGCPlanar: {
            if (!fitsStream(data.packed, floats)) return DecodeResult::Broken;
            // The components are decoded apart from the values, which take as much again.
            if (!affordable(held, expectedBytes * 2)) return DecodeResult::TooLarge;
            std::vector<float> planar(static_cast<size_t>(floats), 0.0f);
            SGCompressor<1> coder;
            if (coder.Decompress(data.packed.items, data.packed.Count(), planar.data(), floats) != 1) {
                return DecodeResult::Broken;
            }
            out.SetCount(bytes, nullptr, true);
            float* values = reinterpret_cast<float*>(out.items);
            const int64_t width = ChannelWidth(channel);
            // The stream holds one component for all particles, then the next. With 2 particles of
            // width 3, planar entry 1 is the first component of particle 1 and moves to values[3].
            for (int64_t k = 0; k < width; ++k) {
                for (int64_t j = 0; j < count; ++j) values[j * width + k] = planar[static_cast<size_t>(k * count + j)];
            }
            return DecodeResult::Decoded;
        }
        case PrtCompression::ZlibBitPlanes:
            return decodeBitPlanes(channel, expectedBytes, held, out);
        default:
            return DecodeResult::Broken;
    }
}

SolvaneFrameData::PGroup::DecodeResult SolvaneFrameData::PGroup::decodeBitPlanes(int32_t channel, int64_t expectedBytes,
                                                                                 int64_t held, iArray<char>& out) {
    ChannelData& data = channels[channel];
    // Planes are padded to whole 32-bit words. For 33 particles that is 2 words per plane, so at
    // width 3 the planes take 2 * 32 * 3 * 4 = 768 bytes, against 396 bytes of values.
    const int64_t wordsPerPlane = (int64_t{count} + 31) / 32;
    const int64_t planeBytes = wordsPerPlane * 32 * ChannelWidth(channel) * 4;
    // The padded planes can exceed the int32 range even when the values fit, so their size needs a
    // check of its own.
    if (planeBytes > std::numeric_limits<int32_t>::max() || !mayInflateTo(data.packed, planeBytes)) {
        return DecodeResult::Broken;
    }
    if (!affordable(held, planeBytes + expectedBytes)) return DecodeResult::TooLarge;
    iArray<char> planes(0, 4);
    planes.SetCount(static_cast<int32_t>(planeBytes), nullptr, true);
    int32_t produced = 0;
    if (!InflateBuffer(data.packed.items, data.packed.Count(), planes.items, planes.Count(), &produced) ||
        produced != planes.Count()) {
        return DecodeResult::Broken;
    }
    out.SetCount(static_cast<int32_t>(expectedBytes), nullptr, true);
    PRTIN job;
    job.values = &out;
    job.planes = &planes;
    job.channel = channel;
    job.Init(-1);
    // The range is split by particle, and a worker writes the values of its own particles alone,
    // so the workers need no lock. The job and the planes are locals, so the workers must be done
    // before this method returns.
    job.SplitRange(static_cast<uint64_t>(count));
    job.RunAllWith(&job, PRTIN::RebuildParticles, nullptr);
    return DecodeResult::Decoded;
}

void SolvaneFrameData::PRTIN::RebuildParticles(void* context, Job* worker) {
    const auto* job = static_cast<const PRTIN*>(context);
    const int64_t width = PGroup::ChannelWidth(job->channel);
    // A width of 0 would divide by zero just below.
    if (width == 0) return;
    const int64_t particles = job->values->Count() / (width * 4);
    const int64_t wordsPerPlane = (particles + 31) / 32;
    const auto* planes = reinterpret_cast<const uint32_t*>(job->planes->items);
    auto* values = reinterpret_cast<uint32_t*>(job->values->items);
    for (int64_t i = worker->first; i < worker->first + worker->count; ++i) {
        for (int64_t k = 0; k < width; ++k) {
            uint32_t value = 0;
            for (int64_t b = 0; b < 32; ++b) {
                // Bit b of component k has a plane of its own, in which particle i owns one bit.
                // With 33 particles (2 words per plane), i = 32, k = 1 and b = 3 lead to word (32
                // + 3) * 2 + 1 = 71, bit 0.
                const uint32_t word = planes[(k * 32 + b) * wordsPerPlane + i / 32];
                value |= ((word >> (i % 32)) & 1u) << b;
            }
            // Stored as a 32-bit word, so the bits arrive unchanged whether the channel holds
            // floats or integers.
            values[i * width + k] = value;
        }
    }
}

// --- bounding boxes ---------------------------------------------------------------

void SolvaneFrameData::MTComputeParticlesBbox::Run(Job* worker) {
    Box box;
    box.SetEmpty();
    int32_t bad = 0;
    for (int64_t i = worker->first; i < worker->first + worker->count; ++i) {
        Vector position;
        if (!group->GetParticleChannel(static_cast<int32_t>(i), PrtChannel::Position, &position)) continue;
        // One sum finds a NaN or infinity in any component, since either makes the sum non-finite.
        // A position of (60000, 50000, 0) sums to 110000 and is counted as bad instead of
        // stretching the box.
        const float sum = position.x + position.y + position.z;
        if (!std::isfinite(sum) || std::fabs(sum) >= kBadPositionSum) {
            ++bad;
            continue;
        }
        box.Include(position);
    }
    // Workers write to separate slots, so the results need no lock; MeasureGroup merges them
    // afterwards.
    if (boxes) boxes[worker->index] = box;
    if (counts) counts[worker->index] = bad;
}

// Grows box without emptying it, so that several groups can be gathered into one; the caller
// empties it beforehand. Returns how many positions were left out as bad.
int32_t SolvaneFrameData::MTComputeParticlesBbox::MeasureGroup(ISolvaneFXPrtGroup* group, int32_t count, Box& box) {
    static std::mutex turn;
    static MTComputeParticlesBbox job;
    // The job object is shared by all calls, so they take turns: a second call would overwrite the
    // group and result pointers of a running one.
    std::lock_guard<std::mutex> hold(turn);
    job.Init(-1);
    job.SplitRange(static_cast<uint64_t>(std::max(count, 0)));
    std::vector<Box> boxes(static_cast<size_t>(job.workerCount));
    std::vector<int32_t> counts(static_cast<size_t>(job.workerCount), 0);
    job.group = group;
    job.boxes = boxes.data();
    job.counts = counts.data();
    job.RunAll(0, nullptr);
    // The static job outlives this call, while the arrays it points to do not.
    job.group = nullptr;
    job.boxes = nullptr;
    job.counts = nullptr;
    int32_t bad = 0;
    for (int32_t w = 0; w < job.workerCount; ++w) {
        box.Include(boxes[static_cast<size_t>(w)]);
        bad += counts[static_cast<size_t>(w)];
    }
    return bad;
}

// --- frame-level particle access ----------------------------------------------------

int32_t SolvaneFrameData::FindPrtGroupIndex(const char* name) {
    for (int32_t i = 0; i < groups.Count(); ++i) {
        if (groups.Item(i)->name.Equals(name)) return i;
    }
    return -1;
}

int32_t SolvaneFrameData::GetGroupParticleCount(int32_t group) {
    return group >= 0 && group < groups.Count() ? groups.Item(group)->count : 0;
}

// A group of 0 or more is looked up directly and particle is left unchecked for the caller's read
// to test. Group -1 makes particle a number running through all groups, rewritten to the number
// within its group: with groups of 5 and 3, particle 6 becomes particle 1 of the second. Groups
// without positions add nothing to the numbering.
SolvaneFrameData::PGroup* SolvaneFrameData::locateParticle(int32_t group, int32_t& particle) {
    if (group >= 0) return group < groups.Count() ? groups.Item(group) : nullptr;
    if (group != -1 || particle < 0) return nullptr;
    int64_t first = 0;
    for (int32_t i = 0; i < groups.Count(); ++i) {
        const int64_t next = first + groups.Item(i)->GetParticleCount();
        if (particle < next) {
            particle = static_cast<int32_t>(particle - first);
            return groups.Item(i);
        }
        first = next;
    }
    return nullptr;
}

void* SolvaneFrameData::GetParticleData(int32_t group, int32_t channel, int32_t particle) {
    PGroup* owner = locateParticle(group, particle);
    return owner ? owner->GetChannelData(particle, channel) : nullptr;
}

void SolvaneFrameData::GetParticlePosition(int32_t group, int32_t particle, Vector& out, const Transform* toSpace) {
    PGroup* owner = locateParticle(group, particle);
    if (!owner || !owner->GetParticleChannel(particle, PrtChannel::Position, &out)) {
        out = {0, 0, 0};
        return;
    }
    if (toSpace) out = toSpace->Apply(out);
}

void SolvaneFrameData::GetParticleVelocity(int32_t group, int32_t particle, Vector& out, const Matrix* matrix) {
    // Group -1 is not resolved across groups here; it gives a zero velocity.
    PGroup* owner = group >= 0 && group < groups.Count() ? groups.Item(group) : nullptr;
    Vector v;
    if (!owner || !owner->GetParticleChannel(particle, PrtChannel::Velocity, &v)) {
        out = {0, 0, 0};
        return;
    }
    // The matrix is applied before the frame's velocity scale.
    if (matrix) v = Multiply(*matrix, v);
    out = {v.x * velocityScale, v.y * velocityScale, v.z * velocityScale};
}

float SolvaneFrameData::GetParticleValue2(int32_t group, int32_t particle, float factor) {
    PGroup* owner = locateParticle(group, particle);
    float value = 0;
    // The default is returned as it is, not multiplied by factor.
    if (!owner || !owner->GetParticleChannel(particle, 2, &value)) return kDefaultValue2;
    return value * factor;
}

float SolvaneFrameData::GetParticleValue3(int32_t group, int32_t particle) {
    PGroup* owner = locateParticle(group, particle);
    float value = 0;
    if (!owner || !owner->GetParticleChannel(particle, 3, &value)) return 0;
    return value;
}

int64_t SolvaneFrameData::GetParticleId(int32_t group, int32_t particle) {
    PGroup* owner = locateParticle(group, particle);
    int64_t id = 0;
    // A missing id gives 0, which a caller cannot tell from a stored id of 0.
    if (!owner || !owner->GetParticleChannel(particle, PrtChannel::Id, &id)) return 0;
    return id;
}

void SolvaneFrameData::ComputeParticlesBbox(Box& out) {
    out.SetEmpty();
    for (int32_t i = 0; i < groups.Count(); ++i) {
        PGroup* group = groups.Item(i);
        const int32_t particles = group->GetParticleCount();
        if (particles != 0) MTComputeParticlesBbox::MeasureGroup(group, particles, out);
    }
}

// --- zlib buffers --------------------------------------------------------------------

bool DeflateBuffer(const void* data, int32_t length, iArray<char>& out) {
    std::vector<Bytef> piece(kDeflatePiece);
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK) return false;
    const int32_t kept = out.Count();
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(std::max(length, 0));
    auto restart = [&] {
        stream.next_out = piece.data();
        stream.avail_out = kDeflatePiece;
    };
    auto flushFull = [&] {
        if (stream.avail_out != 0) return;
        appendBytes(out, piece.data(), kDeflatePiece);
        restart();
    };
    restart();
    int result = Z_OK;
    while (stream.avail_in > 0 && result == Z_OK) {
        result = deflate(&stream, Z_NO_FLUSH);
        flushFull();
    }
    // Finishing may take several calls; emptying a full piece before each one gives deflate room
    // to go on. With empty input the loop above is skipped, and this one still writes a valid
    // empty stream.
    while (result == Z_OK) {
        flushFull();
        result = deflate(&stream, Z_FINISH);
    }
    // The last piece is usually partly filled, and its length is what avail_out has not left over.
    appendBytes(out, piece.data(), static_cast<int32_t>(kDeflatePiece - stream.avail_out));
    deflateEnd(&stream);
    // A stream cut short by an error would read as damaged data later.
    if (result != Z_STREAM_END) out.SetCount(kept);
    return result == Z_STREAM_END;
}

// Unpacks in a single call, so out must have room for the whole result. A stream that does not end
// within outSize gives false, though produced still tells how many bytes were written; callers
// compare it with the size they expect.
bool InflateBuffer(const void* data, int32_t length, void* out, int32_t outSize, int32_t* produced) {
    if (produced) *produced = 0;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(std::max(length, 0));
    stream.next_out = static_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(std::max(outSize, 0));
    const int result = inflate(&stream, Z_SYNC_FLUSH);
    if (produced) *produced = static_cast<int32_t>(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END;
}
