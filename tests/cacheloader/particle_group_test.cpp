/*
 * Checks how a particle group turns the packed bytes of its channels into values and answers
 * questions about its particles. Small helpers build packed input with zlib, stream builders or a
 * Python script; a group takes it with a particle count, is decoded by a direct call or by the
 * first accessor that needs the channel, and the result is compared byte for byte or value by
 * value. Other tests put ready values into a group, which skips the packed stage, and look at id
 * lookup, copying, sorting and bounds. The frame tests build several groups inside one frame and
 * read them through it, including velocities taken from the frame's grids.
 */
#include "cacheloader/particle_group.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "tests/cacheloader/frame_contents.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/cacheloader/stream_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace particle_group_test {
namespace {

using PGroup = SolvaneFrameData::PGroup;
using Bytes = std::vector<uint8_t>;

// Gives the values' bytes as they lie in memory, so floats, 64-bit ids and plane words can all be
// compared with decoded channels as byte arrays.
template <typename T>
Bytes bytesOf(const std::vector<T>& values) {
    Bytes bytes(values.size() * sizeof(T));
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Allocates zlib's worst-case size first, because compress2 needs room up front; it then stores
// the real length in the same variable, and the buffer is cut to it.
Bytes zlibCompress(const Bytes& data, int level = 6) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
    out.resize(length);
    return out;
}

// Bit plane b of word k of every particle, particle i at bit i % 32 of the plane's word i / 32.
Bytes bitPlanes(const std::vector<uint32_t>& words, int width) {
    const size_t particles = words.size() / static_cast<size_t>(width);
    // Rounded up to whole words: 32 particles take one word in each plane, 33 take two.
    const size_t perPlane = (particles + 31) / 32;
    std::vector<uint32_t> planes(static_cast<size_t>(width) * 32 * perPlane, 0);
    for (size_t i = 0; i < particles; ++i) {
        for (size_t k = 0; k < static_cast<size_t>(width); ++k) {
            for (size_t b = 0; b < 32; ++b) {
                // Planes are ordered by word, then by bit. For width 1 and 33 particles, bit 3 of
                // particle 32 lands in word (0 * 32 + 3) * 2 + 1 = 7, at bit 0.
                if ((words[i * static_cast<size_t>(width) + k] >> b) & 1u)
                    planes[(k * 32 + b) * perPlane + i / 32] |= 1u << (i % 32);
            }
        }
    }
    return bytesOf(planes);
}

// A channel of count particles packed one way, and what it decodes to.
struct PackedChannel {
    const char* name;
    int32_t count;
    int32_t channel;
    int32_t compression;
    Bytes packed;
    Bytes expected;  // nothing for a channel that must not decode
};

// The count has to go in with the bytes, since the decoded size follows from the count times the
// channel's size and not from the packed data.
void load(PGroup& group, const PackedChannel& c) {
    group.count = c.count;
    setPacked(group, c.channel, c.compression, c.packed);
}

// Fills a channel with values that are already decoded. The ASSERT macros need a void function and
// leave this helper alone, so after a failure the calling test still runs on.
template <typename T>
void resizeAndSetValues(PGroup& group, int32_t channel, const std::vector<T>& values) {
    ASSERT_TRUE(group.ResizeChannel(channel));
    ASSERT_TRUE(group.SetChannelData(channel, values.data(), static_cast<int32_t>(values.size() * sizeof(T))));
}

TEST(ParticleGroup, ChannelSizesAndTheParticleCount) {
    PGroup group;
    // Bytes per particle for ids 0 to 12: three floats take 12 and a 64-bit id, channel 10, takes
    // 8. Channels 6 to 8 have size 0, and the ids tried outside the table give 4.
    const int32_t sizes[] = {12, 12, 4, 4, 12, 4, 0, 0, 0, 4, 8, 4, 4};
    for (int32_t id = 0; id <= 12; ++id) EXPECT_EQ(group.GetChannelSize(id), sizes[id]) << id;
    for (int32_t id : {13, 31, -1}) EXPECT_EQ(group.GetChannelSize(id), 4) << id;

    // Without positions a group has no particles, whatever its count says.
    group.count = 2;
    resizeAndSetValues(group, 2, std::vector<float>{1, 2});
    EXPECT_EQ(group.GetParticleCount(), 0);
    // 24 zero bytes are two positions of 12 bytes. They are still packed here, so asking for the
    // count also has to decode them.
    setPacked(group, 0, PrtCompression::Raw, Bytes(24, 0));
    EXPECT_EQ(group.GetParticleCount(), 2);
}

TEST(ParticleGroup, NewGroupsStartWithMaskAndTypeZero) {
    // Storage that held something else before, as a group array's new elements do.
    alignas(PGroup) unsigned char storage[sizeof(PGroup)];
    // A nonzero fill makes a field that the constructor leaves unset show up as garbage; fresh
    // memory could happen to be zero and hide it.
    std::memset(storage, 0xAB, sizeof storage);
    PGroup* group = new (storage) PGroup();
    EXPECT_EQ(group->channelMask, 0);
    EXPECT_EQ(group->groupType, 0);
    EXPECT_EQ(group->count, 0);
    EXPECT_EQ(group->channels[5].compression, 0);
    EXPECT_EQ(group->frame, nullptr);
    EXPECT_EQ(group->idOrder.group, group);
    // The object was built in a local array with placement new, so nothing else runs its
    // destructor.
    group->~PGroup();
}

// Decodes each case twice over: once keeping the packed bytes and once freeing them, with the same
// values expected from both.
TEST(ParticleGroup, EveryCompressionTypeDecodes) {
    const std::vector<float> positions{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<uint32_t> words33(33);
    // Mixes the index into high and low bits so that neighbouring particles differ in many planes.
    // Particle 1 becomes 0x89010100 and particle 32 becomes 0xA0202021. The 33rd particle forces a
    // second word in each plane.
    for (uint32_t i = 0; i < 33; ++i) words33[i] = i * 0x01010101u ^ (i << 27) ^ 0x80000001u;
    // The expected bytes are always particle after particle. In the planar case the stream holds
    // both x, then both y, then both z, so 1, 2, 10, 20, 100, 200 must come out as (1, 10, 100)
    // and (2, 20, 200).
    const PackedChannel cases[] = {
        {"raw", 2, 2, PrtCompression::Raw, bytesOf(std::vector<float>{1.5f, -2}),
         bytesOf(std::vector<float>{1.5f, -2})},
        {"zlib", 3, 0, PrtCompression::Zlib, zlibCompress(bytesOf(positions)), bytesOf(positions)},
        {"coded, particle after particle", 3, 4, PrtCompression::SGC, rawStream(positions).take(), bytesOf(positions)},
        {"coded, component after component", 2, 0, PrtCompression::SGCPlanar,
         rawStream({1, 2, 10, 20, 100, 200}).take(), bytesOf(std::vector<float>{1, 10, 100, 2, 20, 200})},
        {"bit planes of 33 particles", 33, 2, PrtCompression::ZlibBitPlanes, zlibCompress(bitPlanes(words33, 1)),
         bytesOf(words33)},
    };
    for (const PackedChannel& c : cases) {
        PGroup group;
        load(group, c);
        ASSERT_TRUE(group.DecompressChannel(c.channel, false)) << c.name;
        EXPECT_EQ(valuesOf<uint8_t>(group, c.channel), c.expected) << c.name;
        EXPECT_EQ(group.channels[c.channel].packed.count, static_cast<int32_t>(c.packed.size())) << c.name;
        // A decoded channel is left alone, its packed bytes included.
        EXPECT_TRUE(group.DecompressChannel(c.channel, true)) << c.name;
        EXPECT_EQ(group.channels[c.channel].packed.count, static_cast<int32_t>(c.packed.size())) << c.name;
        EXPECT_EQ(valuesOf<uint8_t>(group, c.channel), c.expected) << c.name;
        // Holds although some of these groups have no positions: the channel's values are decoded
        // already, so nothing has to be decoded on demand.
        EXPECT_TRUE(group.HasChannel(c.channel)) << c.name;

        // A fresh group is needed, because a channel that is already decoded returns early and
        // would keep its packed bytes even when told to free them.
        PGroup freed;
        load(freed, c);
        ASSERT_TRUE(freed.DecompressChannel(c.channel, true)) << c.name;
        EXPECT_EQ(freed.channels[c.channel].packed.count, 0) << c.name;
        EXPECT_EQ(valuesOf<uint8_t>(freed, c.channel), c.expected) << c.name;
    }

    // Particle 32 of a width-1 channel: bit b sits in bit 0 of word 2 b + 1.
    std::vector<uint32_t> planes(64, 0);
    // Sets bits 0, 3, 6 up to 30 of particle 32, which together make 0x49249249. The planes are
    // written by hand here, so a mistake shared by bitPlanes and the decoder would not go
    // unnoticed.
    for (int b = 0; b < 32; b += 3) planes[static_cast<size_t>(2 * b + 1)] = 1;
    PGroup group;
    group.count = 33;
    setPacked(group, 9, PrtCompression::ZlibBitPlanes, zlibCompress(bytesOf(planes)));
    ASSERT_TRUE(group.DecompressChannel(9, true));
    uint32_t value = 0;
    ASSERT_TRUE(group.GetParticleChannel(32, 9, &value));
    EXPECT_EQ(value, 0x49249249u);
}

// Python's zlib packs the channels, and builds the bit planes, on its own.
TEST(ParticleGroup, ChannelsPackedByPythonZlibDecode) {
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    ScratchFolder scratch;
    const std::string script = (testsupport::fixturesFolder() / "cacheloader" / "make_particle_channels.py").string();
    const ProgramRun run = runProgram({python, script, scratch.path()}, scratch.path());
    // Stops here with the script's error output, since the cases below read the files it leaves in
    // the scratch folder.
    ASSERT_EQ(run.exitCode, 0) << run.err;

    struct Case {
        const char* file;
        const char* expected;
        int32_t channel;
        int32_t compression;
    };
    const Case cases[] = {
        {"position_zlib0.bin", "position.raw", 0, PrtCompression::Zlib},
        {"position_zlib1.bin", "position.raw", 0, PrtCompression::Zlib},
        {"position_zlib9.bin", "position.raw", 0, PrtCompression::Zlib},
        {"position_planes.bin", "position.raw", 0, PrtCompression::ZlibBitPlanes},
        {"id_zlib0.bin", "id.raw", 10, PrtCompression::Zlib},
        {"id_zlib1.bin", "id.raw", 10, PrtCompression::Zlib},
        {"id_zlib9.bin", "id.raw", 10, PrtCompression::Zlib},
        {"id_planes.bin", "id.raw", 10, PrtCompression::ZlibBitPlanes},
    };
    for (const Case& c : cases) {
        const Bytes expected = bytesOf(readFile(scratch.file(c.expected)));
        // 37 particles fill one plane word and 5 bits of a second. The remainder check catches a
        // script that writes another particle count. Ids are two words wide, so their planes also
        // cover the step from the low word to the high one.
        ASSERT_EQ(expected.size() % 37, 0u) << c.expected;
        PGroup group;
        group.count = 37;
        setPacked(group, c.channel, c.compression, bytesOf(readFile(scratch.file(c.file))));
        ASSERT_TRUE(group.DecompressChannel(c.channel, true)) << c.file;
        EXPECT_EQ(valuesOf<uint8_t>(group, c.channel), expected) << c.file;
    }
}

TEST(ParticleGroup, ChannelsThatDoNotDecodeAreLeftWithoutData) {
    const Bytes twelve = bytesOf(std::vector<float>{1, 2, 3});
    Bytes damaged = zlibCompress(twelve);
    // Changes one byte in the middle and leaves the two header bytes alone, so the stream still
    // looks like zlib at its start.
    damaged[damaged.size() / 2] ^= 0x55;
    Bytes truncated = zlibCompress(twelve);
    // Removes the last byte of the checksum that ends a zlib stream. The data itself is complete,
    // so the decoder has to insist on reaching the end of the stream, not just on getting enough
    // bytes.
    truncated.pop_back();
    // Each case breaks the rule that the decoded size equals count times channel size, or gives
    // bytes that cannot be decoded. Twelve bytes inflate short for 4 particles, which need 16, and
    // long for 2, which need 8. 33 particles need 32 planes of 2 words, 256 bytes, and get 128.
    // The 2^28 case asks for 1 GiB of values from a tiny stream.
    const PackedChannel cases[] = {
        {"raw, one byte short", 3, 2, PrtCompression::Raw, Bytes(11, 1), {}},
        {"raw, one byte too many", 3, 2, PrtCompression::Raw, Bytes(13, 1), {}},
        {"raw, for a channel of width 0", 3, 6, PrtCompression::Raw, Bytes(4, 1), {}},
        {"raw, negative count", -1, 2, PrtCompression::Raw, Bytes(4, 1), {}},
        {"zlib, inflates short", 4, 2, PrtCompression::Zlib, zlibCompress(twelve), {}},
        {"zlib, inflates long", 2, 2, PrtCompression::Zlib, zlibCompress(twelve), {}},
        {"zlib, damaged", 3, 2, PrtCompression::Zlib, damaged, {}},
        {"zlib, truncated", 3, 2, PrtCompression::Zlib, truncated, {}},
        {"bit planes, short", 33, 2, PrtCompression::ZlibBitPlanes, zlibCompress(Bytes(4 * 32, 0)), {}},
        {"coded, not a stream", 3, 2, PrtCompression::SGC, Bytes{0x01, 0xFD, 0}, {}},
        {"coded, more values than the channel", 2, 2, PrtCompression::SGCPlanar, rawStream({1, 2, 3}).take(), {}},
        {"coded, fewer values than the channel", 3, 2, PrtCompression::SGC, rawStream({4, 5}).take(), {}},
        {"coded, 11 bytes for 2^28 particles", 1 << 28, 2, PrtCompression::SGC, constantStream(1, 1.0f).take(), {}},
        {"unknown compression 7", 3, 2, 7, twelve, {}},
    };
    for (const PackedChannel& c : cases) {
        PGroup group;
        load(group, c);
        EXPECT_FALSE(group.DecompressChannel(c.channel, false)) << c.name;
        EXPECT_FALSE(group.HasChannel(c.channel)) << c.name;
        // The packed bytes are gone even though the call asked to keep them: a failed channel
        // drops its input, so a later read does not try the same bytes again.
        EXPECT_EQ(group.channels[c.channel].packed.count, 0) << c.name;
        EXPECT_EQ(group.channels[c.channel].values.count, 0) << c.name;
    }

    ScratchFolder scratch;
    PGroup group;
    group.count = 3;
    // Nothing was ever packed in this channel. That is a failure too, and its message is compared
    // word for word with the whole log.
    EXPECT_FALSE(group.DecompressChannel(2, false));
    EXPECT_EQ(scratch.log(), "PGroup::DecompressChannel failed: no compression data!");
}

TEST(ParticleGroup, InflateAndDeflateWholeBuffers) {
    Bytes data(5000);
    // A pattern that repeats every 13 bytes, so it packs to far less than its 5000 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 % 13);
    const Bytes packed = zlibCompress(data);
    const auto packedLength = static_cast<int32_t>(packed.size());
    Bytes out(data.size());
    int32_t produced = 0;
    EXPECT_TRUE(InflateBuffer(packed.data(), packedLength, out.data(), 5000, &produced));
    EXPECT_EQ(produced, 5000);
    EXPECT_EQ(out, data);
    // One byte too little room is a failure, not a shortened result, and so is a stream that lacks
    // its last byte.
    EXPECT_FALSE(InflateBuffer(packed.data(), packedLength, out.data(), 4999));
    EXPECT_FALSE(InflateBuffer(packed.data(), packedLength - 1, out.data(), 5000));
    EXPECT_TRUE(InflateBuffer(packed.data(), packedLength, out.data(), 6000 - 1000 + 1, &produced));
    EXPECT_EQ(produced, 5000);

    // Input that does not compress: the stream outgrows the 512 KiB work buffer
    // and is appended after what the array held, in full.
    Bytes noise(600000);
    // A fixed seed gives the same bytes on each run. The output is taken from bits 23 to 30 of the
    // state because the low bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    for (uint8_t& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 23);
    }
    iArray<char> deflated(0, 4);
    deflated.Append('x');
    ASSERT_TRUE(DeflateBuffer(noise.data(), static_cast<int32_t>(noise.size()), deflated));
    // 524288 is the 512 KiB of the work buffer and the extra one is the 'x', so passing this
    // proves that more than one buffer's worth was appended.
    ASSERT_GT(deflated.count, 524288 + 1);
    EXPECT_EQ(deflated.items[0], 'x');
    Bytes back(noise.size());
    uLongf backLength = static_cast<uLongf>(back.size());
    // Skips the 'x' in front: the stream starts at item 1 and is one byte shorter than the array.
    ASSERT_EQ(uncompress(back.data(), &backLength, reinterpret_cast<const Bytef*>(deflated.items + 1),
                         static_cast<uLong>(deflated.count - 1)),
              Z_OK);
    EXPECT_EQ(back, noise);

    // zlib refuses input it cannot read: a failure, with nothing appended.
    const int32_t before = deflated.count;
    EXPECT_FALSE(DeflateBuffer(nullptr, 10, deflated));
    EXPECT_EQ(deflated.count, before);
}

// Each case gives ids in particle order, the order the rebuild must produce, and lookups that hit
// or miss. No positions are needed, since the ids are stored as decoded values.
TEST(ParticleGroup, FindsParticlesById) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Lookup {
        int64_t id;
        int32_t particle;
    };
    struct Case {
        const char* name;
        std::vector<int64_t> ids;
        // Holds particle numbers, not ids: for ids 9, 5, 7 the order is 1, 2, 0. Ids that already
        // ascend need no such table, as the particle numbers are then in id order themselves.
        std::vector<int> order;  // expected id order, empty when the ids ascend
        std::vector<Lookup> lookups;
    };
    // Ids compare as signed numbers, so -1 sorts before 1. The extremes are there because
    // comparing by subtraction would overflow between the smallest and the largest 64-bit value.
    const Case cases[] = {
        {"one particle", {7}, {}, {{7, 0}, {8, -1}, {6, -1}}},
        {"ascending", {5, 7, 9}, {}, {{5, 0}, {9, 2}, {7, 1}, {6, -1}, {4, -1}, {10, -1}}},
        {"unordered", {9, 5, 7}, {1, 2, 0}, {{9, 0}, {5, 1}, {7, 2}, {8, -1}}},
        {"a negative id last", {1, 2, -1}, {2, 0, 1}, {{-1, 2}, {1, 0}, {2, 1}, {0, -1}}},
        {"negative and ascending", {-9, -3, 4}, {}, {{-9, 0}, {-3, 1}, {4, 2}, {3, -1}}},
        {"the extremes, ascending", {kMin, -1, 0, kMax}, {}, {{kMin, 0}, {-1, 1}, {0, 2}, {kMax, 3}, {1, -1}}},
        {"the extremes, unordered", {kMax, 3, kMin}, {2, 1, 0}, {{kMax, 0}, {kMin, 2}, {3, 1}, {kMax - 1, -1}}},
    };
    for (const Case& c : cases) {
        PGroup group;
        group.count = static_cast<int32_t>(c.ids.size());
        resizeAndSetValues(group, PrtChannel::Id, c.ids);
        // An order left from earlier ids is replaced, or dropped when the ids ascend.
        group.idOrder.SetCount(2);
        group.RebuildIdOrder();
        EXPECT_EQ(std::vector<int>(group.idOrder.items, group.idOrder.items + group.idOrder.count), c.order) << c.name;
        for (const Lookup& lookup : c.lookups) {
            EXPECT_EQ(group.FindParticleById(lookup.id), lookup.particle) << c.name << ", id " << lookup.id;
        }
    }

    PGroup withoutIds;
    withoutIds.count = 1;
    EXPECT_EQ(withoutIds.FindParticleById(0), -1);
}

TEST(ParticleGroup, AParticleOutsideTheGroupGivesFalse) {
    PGroup group;
    group.count = 2;
    resizeAndSetValues(group, 0, std::vector<float>{1, 2, 3, 4, 5, 6});
    // The -7 marks show whether a refused call wrote anything into the caller's buffer.
    float out[3] = {-7, -7, -7};
    EXPECT_TRUE(group.GetParticleChannel(1, 0, out));
    EXPECT_EQ(out[2], 6);
    out[0] = -7;
    // -1 and 2 sit just outside the two particles. With the largest int, a 32-bit byte offset of
    // particle times 12 would overflow, so the range has to be checked before such a product is
    // used.
    for (int32_t particle : {-1, 2, std::numeric_limits<int32_t>::max()}) {
        EXPECT_FALSE(group.GetParticleChannel(particle, 0, out)) << particle;
        EXPECT_EQ(group.GetChannelData(particle, 0), nullptr) << particle;
    }
    EXPECT_EQ(out[0], -7);
    EXPECT_FALSE(group.GetParticleChannel(0, 32, out));
    EXPECT_FALSE(group.GetParticleChannel(0, -1, out));

    // A count larger than the decoded values does not reach past them.
    group.count = 3;
    EXPECT_FALSE(group.GetParticleChannel(2, 0, out));
}

// Goes through the three states of channel 1 in turn: no grids at all, velocity interpolated from
// the frame's grids, and a group that answers from its own data. The order matters, as each step
// builds on the frame left by the one before.
TEST(ParticleGroup, VelocityComesFromTheGridWhenTheGroupHasNone) {
    SolvaneFrameData frame;
    frame.resolution[0] = frame.resolution[1] = frame.resolution[2] = 2;
    frame.SetGroupCount(1);
    PGroup& group = *frame.groups.Item(0);
    // The group gets to the velocity grids and their resolution through this pointer.
    group.frame = &frame;
    group.count = 1;
    resizeAndSetValues(group, 0, std::vector<float>{0.5f, 0.25f, 1});

    float velocity[3] = {-7, -7, -7};
    EXPECT_FALSE(group.HasChannel(1));
    EXPECT_FALSE(group.GetParticleChannel(0, 1, velocity));
    EXPECT_EQ(velocity[0], -7);

    // Each velocity component is x + 2 y + 4 z + 10 c at the cells.
    for (int32_t c = 0; c < 3; ++c) {
        float* grid = new float[8];
        // Cell i has x in bit 0, y in bit 1 and z in bit 2, so x runs fastest. The field is
        // linear, which trilinear interpolation reproduces exactly.
        for (int i = 0; i < 8; ++i) grid[i] = static_cast<float>((i & 1) + 2 * ((i >> 1) & 1) + 4 * (i >> 2) + 10 * c);
        frame.channels[GridChannel::VelocityX + c] = grid;
    }
    EXPECT_TRUE(group.HasChannel(1));
    ASSERT_TRUE(group.GetParticleChannel(0, 1, velocity));
    // At (0.5, 0.25, 1) the field gives 0.5 + 2 * 0.25 + 4 * 1 = 5, and 25 for component 2. z = 1
    // is the last layer of cells, so no layer above it may be needed.
    EXPECT_FLOAT_EQ(velocity[0], 0.5f + 0.5f + 4);
    EXPECT_FLOAT_EQ(velocity[2], 0.5f + 0.5f + 4 + 20);

    // A group whose velocity is its own answers from its own data.
    group.groupType = PGroup::kOwnVelocity;
    EXPECT_FALSE(group.HasChannel(1));
    resizeAndSetValues(group, 1, std::vector<float>{9, 8, 7});
    ASSERT_TRUE(group.GetParticleChannel(0, 1, velocity));
    EXPECT_EQ(velocity[0], 9);

    KUtils::Vector scaled;
    frame.velocityScale = 2;
    const Matrix swapXY{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
    // (9, 8, 7) times the scale of 2 is (18, 16, 14), and the matrix swaps x and y to give (16,
    // 18, 14).
    frame.GetParticleVelocity(0, 0, scaled, &swapXY);
    EXPECT_EQ(scaled.x, 16);
    EXPECT_EQ(scaled.y, 18);
    EXPECT_EQ(scaled.z, 14);
    // There is no group 1. The output is set to zero rather than left at the 16 from the call
    // before.
    frame.GetParticleVelocity(1, 0, scaled, nullptr);
    EXPECT_EQ(scaled.x, 0);
}

// Two of the first group's four positions count: 1e6 is too far out and NaN is no position, while
// 99999 is still accepted. NaN needs care because its comparisons are false, so a test for being
// too large does not catch it.
TEST(ParticleGroup, BadPositionsStayOutOfTheBox) {
    SolvaneFrameData frame;
    frame.SetGroupCount(2);
    PGroup& first = *frame.groups.Item(0);
    first.count = 4;
    resizeAndSetValues(first, 0, std::vector<float>{1e6f, 0, 0, 99999, 0, 0, std::nanf(""), 0, 0, -3, 2, 1});
    PGroup& second = *frame.groups.Item(1);
    second.count = 1;
    resizeAndSetValues(second, 0, std::vector<float>{5, -4, 50000});

    Box box;
    box.SetEmpty();
    EXPECT_EQ(SolvaneFrameData::MTComputeParticlesBbox::MeasureGroup(&first, first.count, box), 2);
    EXPECT_EQ(box.min.x, -3);
    EXPECT_EQ(box.max.x, 99999);

    // Covers both groups: min.x comes from the first, min.y and max.z from the second.
    frame.ComputeParticlesBbox(box);
    EXPECT_EQ(box.min.x, -3);
    EXPECT_EQ(box.min.y, -4);
    EXPECT_EQ(box.max.z, 50000);
    // The result goes to the caller's box; the frame's own box is not updated by this call.
    EXPECT_TRUE(frame.particleBox.IsEmpty());
}

TEST(ParticleGroup, FrameLevelAccessorsRunAcrossGroups) {
    SolvaneFrameData frame;
    frame.SetGroupCount(3);
    // The empty group in the middle makes frame-wide numbering skip one: particles 0 and 1 belong
    // to group 0, and 2 to 4 to group 2.
    const int32_t counts[] = {2, 0, 3};
    for (int32_t g = 0; g < 3; ++g) {
        PGroup& group = *frame.groups.Item(g);
        group.count = counts[g];
        std::vector<float> positions;
        std::vector<int64_t> ids;
        for (int32_t i = 0; i < group.count; ++i) {
            positions.insert(positions.end(), {static_cast<float>(10 * g + i), 0, 0});
            ids.push_back(100 * g + i);
        }
        if (group.count == 0) continue;
        resizeAndSetValues(group, 0, positions);
        resizeAndSetValues(group, PrtChannel::Id, ids);
    }
    // Channel 3 exists in group 2 alone, so the reads below meet both a group that has it and one
    // that falls back to a default.
    resizeAndSetValues(*frame.groups.Item(2), 3, std::vector<float>{0.5f, 1.5f, 2.5f});
    frame.groups.Item(2)->name.Assign("spray");

    EXPECT_EQ(frame.FindPrtGroupIndex("spray"), 2);
    EXPECT_EQ(frame.GetGroupParticleCount(2), 3);
    EXPECT_EQ(frame.GetGroupParticleCount(3), 0);
    // Particle 3 of the whole frame is particle 1 of group 2.
    EXPECT_EQ(frame.GetParticleId(-1, 3), 201);
    // The frame has five particles, so number 5 is one past the end and gives id 0.
    EXPECT_EQ(frame.GetParticleId(-1, 5), 0);
    EXPECT_EQ(frame.GetParticleId(0, 1), 1);
    EXPECT_FLOAT_EQ(frame.GetParticleValue3(-1, 4), 2.5f);
    EXPECT_FLOAT_EQ(frame.GetParticleValue3(0, 0), 0);
    // Group 0 has no channel 2; the fallback for it is 0.1, not the 0 that a missing channel 3
    // gives.
    EXPECT_FLOAT_EQ(frame.GetParticleValue2(0, 0, 3), 0.1f);
    // The channel comes before the particle here: positions of frame particle 2 exist, but its
    // velocity, channel 1, does not.
    EXPECT_NE(frame.GetParticleData(-1, 0, 2), nullptr);
    EXPECT_EQ(frame.GetParticleData(-1, 1, 2), nullptr);

    KUtils::Vector position;
    Transform shift{};
    shift.m.column[0] = {2, 0, 0};
    shift.m.column[1] = {0, 1, 0};
    shift.m.column[2] = {0, 0, 1};
    shift.offset = {1, 1, 1};
    // Particle 4 of the frame is particle 2 of group 2, at x = 22. Scaling by 2 and adding the
    // offset of 1 gives 45, and y goes from 0 to 1.
    frame.GetParticlePosition(-1, 4, position, &shift);
    EXPECT_EQ(position.x, 45);
    EXPECT_EQ(position.y, 1);
    frame.GetParticlePosition(-1, 9, position, nullptr);
    EXPECT_EQ(position.x, 0);
}

// A channel keeps its packed bytes until a call first reads it, whichever
// call that is, and is decoded then (the ids ordered with it); a group without
// positions decodes none, and a channel that does not decode stays without
// data.
TEST(ParticleGroup, ChannelsDecodeOnTheirFirstRead) {
    const std::vector<float> positions{1, 2, 3, 4, 5, 6};
    const std::vector<float> values2{0.5f, 1.5f};
    const std::vector<int64_t> ids{7, 5};
    // Leaves all channels packed and decodes nothing. The bytes of channel 2 are a parameter so
    // that the same group can be built with valid, empty or broken data.
    const auto fill = [&](PGroup& group, bool withPositions, const Bytes& packed2) {
        group.count = 2;
        if (withPositions) setPacked(group, PrtChannel::Position, PrtCompression::Raw, bytesOf(positions));
        setPacked(group, 2, PrtCompression::Zlib, packed2);
        setPacked(group, PrtChannel::Id, PrtCompression::Raw, bytesOf(ids));
    };
    struct Read {
        const char* name;
        std::function<bool(PGroup&)> read;  // what it answers once the channel is decoded
        int32_t channel;
    };
    // Each entry is one way to cause the first read, with the channel it should decode. The check
    // after it confirms that the other channels stayed packed.
    const Read reads[] = {
        {"particle count", [](PGroup& g) { return g.GetParticleCount() == 2; }, PrtChannel::Position},
        {"presence", [](PGroup& g) { return g.HasChannel(2); }, 2},
        {"a particle",
         [](PGroup& g) {
             float v = 0;
             return g.GetParticleChannel(1, 2, &v) && v == 1.5f;
         },
         2},
        {"a value in place", [](PGroup& g) { return g.GetChannelData(1, 2) && *g.GetChannelData(1, 2) == 1.5f; }, 2},
        {"an id", [](PGroup& g) { return g.FindParticleById(5) == 1 && g.FindParticleById(7) == 0; }, PrtChannel::Id},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        PGroup group;
        fill(group, true, zlibCompress(bytesOf(values2)));
        for (int32_t c : {0, 2, 10}) EXPECT_EQ(group.channels[c].values.count, 0) << c;
        EXPECT_TRUE(r.read(group));
        for (int32_t c : {0, 2, 10}) {
            // The positions are decoded before any other channel.
            const bool decoded = c == r.channel || c == PrtChannel::Position;
            EXPECT_EQ(group.channels[c].values.count > 0, decoded) << c;
            EXPECT_EQ(group.channels[c].packed.count == 0, decoded) << c;
        }
        // The packed bytes are freed by now, so the second answer has to come from the decoded
        // values.
        EXPECT_TRUE(r.read(group));
    }
    PGroup ordered;
    fill(ordered, true, {});
    // No call to RebuildIdOrder comes before this: ids 7 and 5 do not ascend, so decoding them
    // must also build the order 1, 0.
    EXPECT_EQ(ordered.FindParticleById(5), 1);
    EXPECT_EQ(std::vector<int>(ordered.idOrder.items, ordered.idOrder.items + ordered.idOrder.count),
              (std::vector<int>{1, 0}));

    // Without positions the reads fail but throw nothing away: the packed bytes of both channels
    // must still be there afterwards.
    PGroup unplaced;
    fill(unplaced, false, zlibCompress(bytesOf(values2)));
    EXPECT_EQ(unplaced.GetParticleCount(), 0);
    EXPECT_FALSE(unplaced.HasChannel(2));
    EXPECT_EQ(unplaced.FindParticleById(5), -1);
    for (int32_t c : {2, 10}) {
        EXPECT_EQ(unplaced.channels[c].values.count, 0) << c;
        EXPECT_GT(unplaced.channels[c].packed.count, 0) << c;
    }

    PGroup broken;
    fill(broken, true, Bytes{1, 2, 3});
    // The first attempt fails on the bytes and drops them; the second finds no input at all and
    // must give the same answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(broken.HasChannel(2)) << attempt;
        EXPECT_EQ(broken.channels[2].packed.count, 0) << attempt;
    }
    EXPECT_EQ(broken.GetParticleCount(), 2);
}

// The packed bytes of channel 2 are no valid stream, which shows that copying carries a packed
// channel over as it is, without decoding it.
TEST(ParticleGroup, CopiesOrderTheirOwnParticles) {
    PGroup group;
    group.name.Assign("foam");
    group.count = 3;
    group.groupType = 5;
    resizeAndSetValues(group, PrtChannel::Id, std::vector<int64_t>{30, 10, 20});
    setPacked(group, 2, PrtCompression::Zlib, Bytes{1, 2});
    group.RebuildIdOrder();

    PGroup copy(group);
    EXPECT_STREQ(copy.name.Text(), "foam");
    EXPECT_EQ(copy.groupType, 5);
    EXPECT_EQ(copy.channels[2].compression, PrtCompression::Zlib);
    EXPECT_EQ(copy.channels[2].packed.count, 2);
    EXPECT_NE(copy.channels[PrtChannel::Id].values.items, group.channels[PrtChannel::Id].values.items);
    // The order refers back to the group whose ids it sorts. If the copy kept the source's
    // pointer, ordering it would read another group's ids, even after that group is gone.
    EXPECT_EQ(copy.idOrder.group, &copy);
    EXPECT_EQ(copy.FindParticleById(10), 1);
}

// Compare takes pointers to particle numbers and answers 1 when the first belongs after the
// second, otherwise 0. It is not a three-way result: "before" and "no preference" both give 0.
TEST(ParticleGroup, SortOrdersByValueThree) {
    PGroup group;
    group.count = 5;
    resizeAndSetValues(group, 3, std::vector<float>{2, 1, 2, 0.5f, std::nanf("")});
    SolvaneFrameData::SORT sort(&group);
    const int a = 0, b = 1, c = 2, nan = 4;
    EXPECT_EQ(sort.Compare(&a, &b), 1);
    EXPECT_EQ(sort.Compare(&b, &a), 0);
    // Particles 0 and 2 both hold the value 2. The tie goes to the lower number, which keeps the
    // result the same from one sort to the next.
    EXPECT_EQ(sort.Compare(&c, &a), 1);  // equal values: by number
    EXPECT_EQ(sort.Compare(&a, &c), 0);
    // NaN gives 0 in both directions, so neither particle is asked to move behind the other.
    EXPECT_EQ(sort.Compare(&nan, &b), 0);
    EXPECT_EQ(sort.Compare(&b, &nan), 0);
}

}  // namespace
}  // namespace particle_group_test
