/*
 * Tests a frame's grid channels and particle groups in memory, mostly without a file: blocks or
 * packed bytes are handed to the frame, channels are requested, and the results are compared with
 * values computed from the cell's or particle's position. Decoding happens on first request and
 * its result is kept, so many tests also compare pointers or the change in a decode counter. The
 * FrameChannels tests repeat those first requests from many threads released together by a flag.
 * The resolution must be set before blocks or decoded values are made, because the helpers derive
 * the number of cells from it.
 */
#include "cacheloader/frame_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/particle_group.h"
#include "cacheloader/prefix_coder.h"
#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/cache_file_builder.h"
#include "tests/cacheloader/frame_contents.h"
#include "tests/cacheloader/frame_files.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/cacheloader/stream_builder.h"
#include "tests/support/suite_labels.h"

namespace frame_data_test {
namespace {

// The bytes of a vector's values, as a channel holds them.
template <typename T>
std::vector<uint8_t> bytes(const std::vector<T>& v) {
    // Copies the values' object representation, so T must be a plain type such as float or
    // int64_t. An empty vector gives no bytes.
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.data()),
                                reinterpret_cast<const uint8_t*>(v.data()) + v.size() * sizeof v[0]);
}

// Cell values of a channel: x + 10 y + 100 z + 1000 id, linear in every axis.
float cellValue(int32_t id, int x, int y, int z) { return static_cast<float>(x + 10 * y + 100 * z + 1000 * id); }

// Lists the cells with x running fastest, then y, then z, so cell (x, y, z) stands at x + width *
// (y + height * z). Expected indices throughout the tests rely on this order.
std::vector<float> channelValues(int32_t id, const int32_t (&resolution)[3]) {
    std::vector<float> values;
    for (int z = 0; z < resolution[2]; ++z) {
        for (int y = 0; y < resolution[1]; ++y) {
            for (int x = 0; x < resolution[0]; ++x) values.push_back(cellValue(id, x, y, z));
        }
    }
    return values;
}

// Gives the frame a block list of raw blocks of the channels, in the order given.
void setBlocks(SolvaneFrameData& frame, const std::vector<int32_t>& ids) {
    // Set the frame's resolution first, as the values are generated from it. The order of ids is
    // kept because it matters to the frame: a speed block is used or passed over depending on
    // where it stands.
    std::vector<int32_t> list;
    for (int32_t id : ids) {
        const std::vector<int32_t> block = gridBlock(id, rawStream(channelValues(id, frame.resolution)).take());
        list.insert(list.end(), block.begin(), block.end());
    }
    setBlockList(frame, list);
}

// Channels 4, 5 and 6 are the velocity's x, y and z. This is the value expected wherever the frame
// has to work out channel 3 by itself.
float speedOf(int x, int y, int z) {
    const float vx = cellValue(4, x, y, z);
    const float vy = cellValue(5, x, y, z);
    const float vz = cellValue(6, x, y, z);
    return std::sqrt(vx * vx + vy * vy + vz * vz);
}

// Hands the frame a decoded channel of its own values.
void setDecoded(SolvaneFrameData& frame, int32_t id) {
    // Puts the array straight into the frame, so no block is needed and nothing is decoded. The
    // channel must not hold an array yet, since its pointer is overwritten without being freed.
    const std::vector<float> values = channelValues(id, frame.resolution);
    frame.channels[id] = new float[values.size()];
    std::memcpy(frame.channels[id], values.data(), values.size() * 4);
}

TEST(FrameData, StartsAndResetsWithTheHeadDefaults) {
    SolvaneFrameData frame;
    EXPECT_EQ(frame.refCount, -1);
    EXPECT_EQ(frame.velocityScale, 1.0f);
    EXPECT_EQ(frame.groups.growth, 4);
    EXPECT_TRUE(frame.particleBox.IsEmpty());
    EXPECT_EQ(frame.timeStep, 1.0f / 30.0f);
    EXPECT_EQ(frame.auxValue, 0.001f);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // Compares twelve floats in one go, so it also relies on the matrix and the offset lying next
    // to each other without padding.
    EXPECT_EQ(std::memcmp(&frame.extraTransforms[2], identity, sizeof identity), 0);

    // Bit 2 records a head-only load; the other flag bits above 2 stay.
    frame.flags = 0xF3;
    frame.channelMask = 7;
    frame.settings[100] = 9;
    setResolution(frame, 2, 2, 2);
    // The low three bits are cleared and then bit 2 is set: 0xF3 becomes 0xF0 and then 0xF4. The
    // resolution is not part of the reset, so it is still 2 below.
    frame.ResetHeader(true);
    EXPECT_EQ(frame.flags, 0xF4);
    EXPECT_EQ(frame.channelMask, 0);
    EXPECT_EQ(frame.settings[100], 0);
    EXPECT_EQ(frame.resolution[0], 2);
    frame.ResetHeader(false);
    // The reset without head-only clears bit 2 again, taking 0xF4 to 0xF0.
    EXPECT_EQ(frame.flags, 0xF0);
}

// The stream is checked before the channel's array is taken, and its code
// table is read once, by the decode.
TEST(FrameData, ACodedBlockReadsItsCodeTableOnce) {
    SolvaneFrameData frame;
    setResolution(frame, 16, 16, 16);
    std::vector<float> noisy(16 * 16 * 16);
    // The seed is fixed so that runs repeat, but standard libraries may turn it into different
    // normal values. The checks therefore compare with the noisy array and not with literal
    // numbers.
    std::mt19937 random(7);
    for (float& value : noisy) value = std::normal_distribution<float>(0.0f, 1.0f)(random);
    SGCompressor<3> encoder;
    const int length = encoder.Compress(noisy.data(), frame.resolution, 8, 0.0f, 1);
    // Takes only the length that Compress returned, not whatever else the output buffer may hold.
    const std::vector<uint8_t> stream(encoder.output.items, encoder.output.items + length);
    // These two conditions guard the test itself: a stream of another kind might have no code
    // table to read, and the count at the end would then mean nothing.
    ASSERT_EQ(stream[2], 2);   // quantised
    ASSERT_EQ(stream[28], 0);  // a coded table
    const std::vector<int32_t> block = gridBlock(2, stream);
    frame.blocks = new int32_t[block.size()];
    std::copy(block.begin(), block.end(), frame.blocks);
    frame.dataSize = static_cast<int32_t>(block.size());

    // The counter is shared by the whole process and earlier tests may have raised it, so only the
    // difference counts.
    const int64_t before = PrefixCoder::TreesRead();
    const float* values = frame.GetChannel(2);
    ASSERT_NE(values, nullptr);
    const auto [low, high] = std::minmax_element(noisy.begin(), noisy.end());
    // Quantised values do not come back exactly. The allowed error is 1/256 of the value range,
    // for example 0.03125 when the values run from -4 to 4.
    for (size_t i = 0; i < noisy.size(); ++i) ASSERT_NEAR(values[i], noisy[i], (*high - *low) / 256) << i;
    // A difference of 2 would mean that checking the stream had already read the table before the
    // decode did.
    EXPECT_EQ(PrefixCoder::TreesRead() - before, 1);
}

TEST(FrameData, ChannelsAreDecodedOnFirstRequest) {
    SolvaneFrameData frame;
    setResolution(frame, 3, 2, 2);
    // Velocity blocks but no speed block: channel 3 can be served only by computing it.
    setBlocks(frame, {2, 4, 5, 6});
    const std::vector<float> smoke = channelValues(2, frame.resolution);

    EXPECT_TRUE(frame.HasChannel(2));
    EXPECT_FALSE(frame.HasChannel(1));
    // Ids outside the channel range are answered with false or null and not used as an index.
    EXPECT_FALSE(frame.HasChannel(40));
    EXPECT_EQ(frame.GetChannel(32), nullptr);
    EXPECT_EQ(frame.GetChannel(-1), nullptr);
    EXPECT_EQ(frame.GetChannel(1), nullptr);

    const int64_t before = SolvaneFrameData::BlockDecodeCount();
    const float* decoded = frame.GetChannel(2);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::vector<float>(decoded, decoded + smoke.size()), smoke);
    // The second request returns the same array, and the counter shows that the block was not
    // decoded again. The count is taken before the speed is asked for, since that decodes the
    // velocity blocks as well.
    EXPECT_EQ(frame.GetChannel(2), decoded);
    EXPECT_EQ(SolvaneFrameData::BlockDecodeCount() - before, 1);

    // No speed block, but a velocity: the speed is the length of the velocity.
    EXPECT_FALSE(frame.HasChannel(3));
    const float* speed = frame.GetChannel(3);
    ASSERT_NE(speed, nullptr);
    // HasChannel turns true only once GetChannel has computed the speed; before that it reports no
    // channel 3 although a request would succeed.
    EXPECT_TRUE(frame.HasChannel(3));
    // Turns an index back into a cell of the 3 x 2 x 2 grid: index 7 gives x = 7 % 3 = 1, y = (7 /
    // 3) % 2 = 0 and z = 7 / 6 = 1.
    for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(speed[i], speedOf(i % 3, (i / 3) % 2, i / 6)) << i;

    int32_t resolution[3];
    frame.GetResolution(resolution);
    EXPECT_EQ(resolution[0], 3);
    EXPECT_EQ(resolution[2], 2);
}

// Channel 3 comes from its own block if that block stands before velocity x; if it stands after,
// it is passed over and the speed is computed from channels 4, 5 and 6.
TEST(FrameData, ASpeedBlockCountsOnlyBeforeTheVelocity) {
    struct Case {
        const char* name;
        std::vector<int32_t> blocks;
        bool computed;
    };
    const Case cases[] = {
        {"speed block first", {3, 4, 5, 6}, false},
        {"speed block after velocity x", {4, 3, 5, 6}, true},
        {"no speed block", {4, 5, 6}, true},
    };
    for (const Case& c : cases) {
        SolvaneFrameData frame;
        setResolution(frame, 2, 2, 2);
        setBlocks(frame, c.blocks);
        const float* speed = frame.GetChannel(3);
        ASSERT_NE(speed, nullptr) << c.name;
        // Index 7 is cell (1, 1, 1). The block's own value there is 3111 and the computed speed
        // about 8964.8, so the two sources cannot be mistaken for each other.
        EXPECT_FLOAT_EQ(speed[7], c.computed ? speedOf(1, 1, 1) : cellValue(3, 1, 1, 1)) << c.name;
    }

    // Without all three components there is no speed to compute.
    SolvaneFrameData partial;
    setResolution(partial, 2, 2, 2);
    setBlocks(partial, {4, 3, 5});
    // The speed block after velocity x is not used as a fallback when velocity z is missing; the
    // request fails.
    EXPECT_EQ(partial.GetChannel(3), nullptr);
}

TEST(FrameData, BlocksThatCannotServeAChannel) {
    // Collects the log, which is compared below.
    ScratchFolder scratch;
    SolvaneFrameData frame;
    setResolution(frame, 2, 2, 2);
    // A stream of 8 values claimed but 2 given.
    std::vector<int32_t> list = gridBlock(2, StreamBuilder().u16(0xFC01).u8(0).i32(8).f32(1).f32(2).take());
    // A stream of 3 values for 8 cells: the other cells read 0.
    const std::vector<int32_t> shortBlock = gridBlock(7, rawStream({5, 6, 7}).take());
    // The sound block follows the bad one in the same list, so serving channel 7 later shows that
    // a bad stream spoils only its own channel.
    list.insert(list.end(), shortBlock.begin(), shortBlock.end());
    setBlockList(frame, list);

    EXPECT_EQ(frame.GetChannel(2), nullptr);
    // Asked twice on purpose: a failure is not remembered, so each request tries the block again
    // and logs its own message.
    EXPECT_EQ(frame.GetChannel(2), nullptr);
    EXPECT_EQ(scratch.log(), "Invalid cache file!!!\r\nInvalid cache file!!!\r\n");
    const float* shortChannel = frame.GetChannel(7);
    ASSERT_NE(shortChannel, nullptr);
    EXPECT_EQ(std::vector<float>(shortChannel, shortChannel + 8), (std::vector<float>{5, 6, 7, 0, 0, 0, 0, 0}));

    // The array holds four values beyond the cells, and a stream may fill them.
    for (const int32_t count : {8, 9, 12, 13}) {
        SolvaneFrameData roomy;
        setResolution(roomy, 2, 2, 2);
        std::vector<float> values(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i + 1);
        setBlockList(roomy, gridBlock(2, rawStream(values).take()));
        const float* decoded = roomy.GetChannel(2);
        // Eight cells and four spare values make room for 12, so 13 is the first length refused.
        if (count > 12) {
            EXPECT_EQ(decoded, nullptr) << count;
            continue;
        }
        ASSERT_NE(decoded, nullptr) << count;
        std::vector<float> expected(values);
        // Places the stream did not reach must read 0, the spare ones included: a stream of 9
        // values gives 1 to 9 followed by three zeros.
        expected.resize(12, 0.0f);
        EXPECT_EQ(std::vector<float>(decoded, decoded + 12), expected) << count;
    }

    // A block whose word count runs past the list ends the list.
    SolvaneFrameData overrun;
    setResolution(overrun, 2, 2, 2);
    std::vector<int32_t> cut = gridBlock(2, rawStream(channelValues(2, overrun.resolution)).take());
    // Dropping the last word leaves the block's header claiming one word more than the list holds.
    cut.pop_back();
    setBlockList(overrun, cut);
    // HasChannel must agree with GetChannel here, so a caller is not told of a channel whose block
    // is cut off.
    EXPECT_FALSE(overrun.HasChannel(2));
    EXPECT_EQ(overrun.GetChannel(2), nullptr);

    // A resolution whose cell count is negative or does not fit serves nothing.
    for (const std::array<int32_t, 3>& resolution :
         {std::array<int32_t, 3>{-2, 2, 2}, std::array<int32_t, 3>{65536, 65536, 2}}) {
        SolvaneFrameData odd;
        // The block is made at 1 x 1 x 1 and the odd resolution is set afterwards, because values
        // cannot be generated for it: -2 gives no cells, and 65536 * 65536 * 2 is 2^33 cells, too
        // many for 32 bits.
        setResolution(odd, 1, 1, 1);
        setBlocks(odd, {2});
        setResolution(odd, resolution[0], resolution[1], resolution[2]);
        EXPECT_EQ(odd.CellCount(), 0);
        EXPECT_EQ(odd.GetChannel(2), nullptr);
    }
}

TEST(FrameData, SamplingIsTrilinearAndClampedToTheGrid) {
    SolvaneFrameData frame;
    setResolution(frame, 4, 4, 4);
    // Sampling uses decoded arrays and does not decode by itself, so channels 2 and 4 are filled
    // in directly and channel 3 is left missing between them.
    setDecoded(frame, 2);
    setDecoded(frame, 4);
    float out[3] = {-1, -1, -1};

    struct Case {
        KUtils::Vector position;
        float expected;
    };
    // The cell values are linear along each axis, so trilinear interpolation reproduces the
    // formula between cells too: (1.25, 2.5, 0.75) in channel 2 gives 2000 + 1.25 + 25 + 75 =
    // 2101.25. Positions outside are held at the nearest edge, 0 or 3 on each axis.
    const Case cases[] = {
        {{1.25f, 2.5f, 0.75f}, 2000 + 1.25f + 25 + 75},  // interior
        {{3, 0, 0}, 2003},                               // on the last cell: the cell itself
        {{-5, 1.5f, 1.5f}, 2000 + 0 + 15 + 150},         // x held at 0
        {{9, 9, 9}, 2000 + 3 + 30 + 300},                // beyond every axis
        {{std::nanf(""), 1, 1}, 2000 + 0 + 10 + 100},    // NaN counts as 0
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(frame.SampleChannels(c.position, 2, 1, out));
        EXPECT_FLOAT_EQ(out[0], c.expected) << c.position.x << " " << c.position.y << " " << c.position.z;
    }

    // Channel 3 is not decoded: its place is left alone.
    out[0] = out[1] = out[2] = -1;
    // Asks for three channels starting at 2. Cell (1, 1, 1) adds 111, giving 2111 and 4111, while
    // the place between them keeps its -1.
    ASSERT_TRUE(frame.SampleChannels({1, 1, 1}, 2, 3, out));
    EXPECT_FLOAT_EQ(out[0], 2111);
    EXPECT_EQ(out[1], -1);
    EXPECT_FLOAT_EQ(out[2], 4111);

    // Here the range starts at the channel that is not decoded. The call fails and sets both
    // places to 0, although channel 4 has values.
    EXPECT_FALSE(frame.SampleChannels({1, 1, 1}, 3, 2, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);

    int32_t raw[3] = {-1, -1, -1};
    // The position is held to cell (3, 0, 1), whose value is 2000 + 3 + 100 = 2103.
    ASSERT_TRUE(frame.SampleChannelsNearest({7, -2, 1}, 2, 3, raw));
    const float nearest = cellValue(2, 3, 0, 1);
    int32_t bits = 0;
    // The nearest sampler hands out the float's bits in an int32, so the expected value is
    // compared as bits and not converted to a whole number.
    std::memcpy(&bits, &nearest, sizeof bits);
    EXPECT_EQ(raw[0], bits);
    // Unlike SampleChannels, which leaves the place of a missing channel alone, this call writes 0
    // there.
    EXPECT_EQ(raw[1], 0);
}

TEST(FrameData, BoundingBoxInObjectSpace) {
    SolvaneFrameData frame;
    setResolution(frame, 10, 20, 30);
    Box box;
    frame.GetBoundingBox(box, false);
    EXPECT_EQ(box.min.x, 0);
    EXPECT_EQ(box.max.x, 10);
    EXPECT_EQ(box.max.z, 30);

    // The box is moved by the inverse of the transform: an offset of 5 turns the grid's x range 0
    // to 10 into -5 to 5.
    frame.transform.offset = {5, 0, 0};
    frame.GetBoundingBox(box, false);
    EXPECT_FLOAT_EQ(box.min.x, -5);
    EXPECT_FLOAT_EQ(box.max.x, 5);
    EXPECT_FLOAT_EQ(box.max.y, 20);

    // The particle box reaches past the grid only in x. Joined they span -1 to 12, and taking off
    // the offset of 5 leaves -6 to 7.
    frame.particleBox.min = {-1, 2, 3};
    frame.particleBox.max = {12, 4, 5};
    frame.GetBoundingBox(box, true);
    EXPECT_FLOAT_EQ(box.min.x, -6);
    EXPECT_FLOAT_EQ(box.max.x, 7);
    // The empty particle box adds nothing.
    frame.particleBox.SetEmpty();
    frame.GetBoundingBox(box, true);
    EXPECT_FLOAT_EQ(box.max.x, 5);

    setResolution(frame, -1, 20, 30);
    frame.GetBoundingBox(box, false);
    // A negative size gives an empty box, not one whose min and max have changed places.
    EXPECT_TRUE(box.IsEmpty());
}

TEST(FrameData, GroupsByIndexAndName) {
    SolvaneFrameData frame;
    frame.SetGroupCount(1);
    frame.SetGroupCount(20);  // moves the first group into new storage
    for (int32_t i = 0; i < 20; ++i) {
        // Each group's idOrder points back at its group. When growing moves a group, that pointer
        // must follow, or it would lead into the old storage.
        EXPECT_EQ(frame.groups.Item(i)->idOrder.group, frame.groups.Item(i)) << i;
    }
    // Two groups share a name so that the lookup below shows which wins: the one with the lower
    // index.
    frame.groups.Item(3)->name.Assign("smoke");
    frame.groups.Item(5)->name.Assign("smoke");

    EXPECT_EQ(frame.GetPrtGroupCount(), 20);
    EXPECT_EQ(frame.GetPrtGroup(-1), nullptr);
    EXPECT_EQ(frame.GetPrtGroup(20), nullptr);
    EXPECT_EQ(frame.GetPrtGroup(3), frame.groups.Item(3));
    EXPECT_EQ(frame.FindPrtGroup("smoke"), frame.groups.Item(3));
    // A null name means the first group, whereas a name that is not found gives null.
    EXPECT_EQ(frame.FindPrtGroup(nullptr), frame.groups.Item(0));
    EXPECT_EQ(frame.FindPrtGroup("fire"), nullptr);
}

KAVO_SUITE_LABEL(FrameChannels, threads);

// Host threads ask for every channel of one shared frame at once: each block
// is decoded once, and every thread is handed the same arrays.
TEST(FrameChannels, SixteenThreadsDecodeEachChannelOnce) {
    constexpr int kThreads = 16;
    constexpr int kChannels = SolvaneFrameData::kChannelCount;
    SolvaneFrameData frame;
    setResolution(frame, 4, 3, 2);
    // The speed block after velocity x: channel 3 becomes the computed speed,
    // which takes the velocity locks while it holds its own.
    std::vector<int32_t> order{0, 1, 2, 4, 3};
    for (int32_t id = 5; id < kChannels; ++id) order.push_back(id);
    setBlocks(frame, order);

    const int64_t before = SolvaneFrameData::BlockDecodeCount();
    // Holds the threads back until all have been created; otherwise the first could finish
    // decoding before the last had started.
    std::atomic<bool> go{false};
    std::vector<std::array<const float*, kChannels>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < kChannels; ++k) {
                // Odd threads walk up from their own number and even threads walk down, both
                // wrapping round. Thread 1 starts 1, 2, 3 and thread 0 starts at the last channel,
                // so they reach the velocity and speed channels in opposite orders, which would
                // bring out a deadlock between their locks.
                const int id = t % 2 ? (t + k) % kChannels : (kChannels - 1 - k + t) % kChannels;
                EXPECT_TRUE(frame.HasChannel(id));
                // Each thread writes only its own row, and the rows are read after the joins, so
                // they need no lock.
                seen[static_cast<size_t>(t)][static_cast<size_t>(id)] = frame.GetChannel(id);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();

    // Two threads decoding the same block would push the difference above the number of channels.
    EXPECT_EQ(SolvaneFrameData::BlockDecodeCount() - before, kChannels);
    for (int id = 0; id < kChannels; ++id) {
        const float* first = seen[0][static_cast<size_t>(id)];
        ASSERT_NE(first, nullptr) << id;
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<size_t>(t)][static_cast<size_t>(id)], first);
        const float expected = id == 3 ? speedOf(3, 2, 1) : cellValue(id, 3, 2, 1);
        // Index 23 is the last cell, (3, 2, 1): 3 + 4 * (2 + 3 * 1). A plain channel holds 123 +
        // 1000 * id there, for example 2123 in channel 2.
        EXPECT_FLOAT_EQ(first[23], expected) << id;
    }
}

// Host threads read the packed channels of one group at once: each channel
// is decoded once, by whichever thread comes first, and every thread reads
// the same values and finds every particle by id.
TEST(FrameChannels, PackedParticleChannelsDecodeOnceOnSeveralThreads) {
    constexpr int kThreads = 8;
    constexpr int32_t kParticles = 300;
    std::vector<float> positions;
    std::vector<float> values;
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < kParticles; ++i) {
        positions.insert(positions.end(), {static_cast<float>(i), 1, 2});
        values.push_back(static_cast<float>(i) * 0.5f);
        // 7919 has no factor in common with 1000, so the first 1000 multiples leave different
        // remainders. The ids begin -500, 419, 338, which makes the lookup cope with negative and
        // unsorted ids.
        ids.push_back((int64_t{i} * 7919) % 1000 - 500);  // not ascending, all different
    }
    const std::vector<uint8_t> coded = rawStream(values).take();
    SolvaneFrameData frame;
    frame.SetGroupCount(1);
    SolvaneFrameData::PGroup& group = *frame.groups.Item(0);
    group.frame = &frame;
    group.count = kParticles;
    setPacked(group, PrtChannel::Position, PrtCompression::Raw, bytes(positions));
    setPacked(group, 2, PrtCompression::SGC, coded);
    setPacked(group, PrtChannel::Id, PrtCompression::Raw, bytes(ids));

    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::array<const float*, 3>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            ISolvaneFXPrtGroup& host = group;
            for (int32_t k = 0; k < kParticles; ++k) {
                // Each thread strides through the particles at its own pace: thread 0 takes 0, 1,
                // 2 and thread 1 takes 0, 2, 4. Strides that share a factor with 300 skip some
                // particles and repeat others; thread 0 alone already covers them all.
                const int32_t i = (k * (t + 1)) % kParticles;
                float value = 0;
                float position[3] = {};
                // Halves of small whole numbers are exact in a float and the stream is raw, so the
                // values can be compared for equality.
                if (!host.GetParticleChannel(i, 2, &value) || value != values[static_cast<size_t>(i)]) wrong++;
                if (host.FindParticleById(ids[static_cast<size_t>(i)]) != i) wrong++;
                if (!host.GetParticleChannel(i, PrtChannel::Position, position) || position[0] != i) wrong++;
                if (host.GetParticleCount() != kParticles) wrong++;
            }
            // Particle 0's address is the start of the channel's array, so equal addresses across
            // threads mean that one decoded array was shared.
            seen[static_cast<size_t>(t)] = {group.GetChannelData(0, PrtChannel::Position), group.GetChannelData(0, 2),
                                            group.GetChannelData(0, PrtChannel::Id)};
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]) << t;
    // Packed bytes are given up once their channel is decoded; a count left above 0 would mean
    // that a channel was still waiting.
    for (int32_t c : {0, 2, 10}) EXPECT_EQ(group.channels[c].packed.count, 0) << c;
}

// A group without velocities of its own samples the grid's velocity at its
// positions; host threads may ask for it at once, decoding the velocity
// channels on first use.
TEST(FrameChannels, ParticleVelocityIsSampledOnSeveralThreads) {
    constexpr int kThreads = 8;
    SolvaneFrameData frame;
    setResolution(frame, 4, 3, 2);
    // Only velocity blocks, and not requested here, so the first particle asked about has to
    // trigger their decoding.
    setBlocks(frame, {4, 5, 6});
    frame.SetGroupCount(1);
    SolvaneFrameData::PGroup& group = *frame.groups.Item(0);
    group.frame = &frame;
    // The count comes before ResizeChannel, which is told only the channel and so has to take the
    // number of particles from the group.
    group.count = 24;
    auto* positions = static_cast<float*>(group.ResizeChannel(PrtChannel::Position));
    ASSERT_NE(positions, nullptr);
    for (int i = 0; i < group.count; ++i) {
        // Puts one particle on each of the 24 cells: particle 17 sits at x = 17 % 4 = 1, y = (17 /
        // 4) % 3 = 1 and z = 17 / 12 = 1.
        positions[3 * i] = static_cast<float>(i % 4);
        positions[3 * i + 1] = static_cast<float>((i / 4) % 3);
        positions[3 * i + 2] = static_cast<float>(i / 12);
    }

    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < group.count; ++k) {
                // Threads start five particles apart, so their first requests fall on different
                // positions.
                const int i = (k + 5 * t) % group.count;
                float velocity[3] = {};
                if (!group.GetParticleChannel(i, PrtChannel::Velocity, velocity)) {
                    wrong++;
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    // Exact comparison is possible because each position lies on a cell, where
                    // interpolation returns the cell's own value: particle 17 must read 4111,
                    // 5111, 6111.
                    if (velocity[c] != cellValue(4 + c, i % 4, (i / 4) % 3, i / 12)) wrong++;
                }
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Host threads make the first reads of groups whose channels share decode
// locks, each through another call, while the frame is written out: the
// writer takes each channel as it is settled, the group's own velocities too
// (which the host is answered from the grid), and the file reads back the
// same values.
TEST(FrameChannels, FirstReadsOfManyGroupsRaceWithWritingTheFrame) {
    constexpr int kGroups = 5;
    constexpr int32_t kParticles = 64;
    // Positions in every channel of three floats, values in every one of one float.
    const auto wide = [](int32_t c) { return SolvaneFrameData::PGroup::ChannelWidth(c) == 3; };
    // The reads below look at particle 3, whose position starts with 3 and whose single value is 3
    // * 0.25 = 0.75. All groups hold the same data, so one expectation serves them all.
    const auto expected = [&](int32_t c) { return wide(c) ? 3.0f : static_cast<float>(3) * 0.25f; };
    std::vector<float> positions;
    std::vector<float> values;
    std::vector<int64_t> ids;
    for (int32_t i = 0; i < kParticles; ++i) {
        positions.insert(positions.end(), {static_cast<float>(i), 1, 2});
        values.push_back(static_cast<float>(i) * 0.25f);
        // Descending from 64 to 1, so an id is not its particle's index: ids[5] is 59.
        ids.push_back(kParticles - i);
    }
    SolvaneFrameData frame;
    frame.SetGroupCount(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        SolvaneFrameData::PGroup& group = *frame.groups.Item(g);
        group.name.Assign(("g" + std::to_string(g)).c_str());
        group.frame = &frame;
        group.count = kParticles;
        for (int32_t c = 0; c < SolvaneFrameData::kChannelCount; ++c) {
            if (wide(c)) setPacked(group, c, PrtCompression::Raw, bytes(positions));
            if (SolvaneFrameData::PGroup::ChannelWidth(c) == 1) {
                setPacked(group, c, PrtCompression::SGC, rawStream(values).take());
            }
        }
        setPacked(group, PrtChannel::Id, PrtCompression::Raw, bytes(ids));
    }
    ScratchFolder folder;
    const std::string path = folder.file("written.mrv");

    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int g = 0; g < kGroups; ++g) {
                // Each thread begins at another group, and below at another channel, 7 further on
                // per thread. First reads are thus spread over groups and channels and meet the
                // writer at different points.
                SolvaneFrameData::PGroup& group = *frame.groups.Item((g + t) % kGroups);
                for (int32_t k = 0; k < SolvaneFrameData::kChannelCount; ++k) {
                    const int32_t c = (k + 7 * t) % SolvaneFrameData::kChannelCount;
                    const float* value = group.GetChannelData(3, c);
                    if (c == PrtChannel::Id) {
                        // For the ids the lookup is checked and not the value, since they are
                        // 64-bit integers and not floats.
                        if (group.FindParticleById(ids[5]) != 5) wrong++;
                    } else if (SolvaneFrameData::PGroup::ChannelWidth(c) > 0 && (!value || *value != expected(c))) {
                        wrong++;
                    }
                }
            }
        });
    }
    // Waits for the same flag as the readers, so the export meets channels that are still packed,
    // being decoded or already settled.
    threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (frame.ExportMrv(path.c_str(), 0) != LoadStatus::Loaded) wrong++;
    });
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);

    // A fresh frame, so the values checked from here on can only have come from the written file.
    SolvaneFrameData read;
    ASSERT_EQ(read.ImportMrv(path.c_str(), true, false), LoadStatus::Loaded);
    ASSERT_EQ(read.groups.Count(), kGroups);
    for (int g = 0; g < kGroups; ++g) {
        SolvaneFrameData::PGroup& group = *read.groups.Item(g);
        for (int32_t c = 0; c < SolvaneFrameData::kChannelCount; ++c) {
            // Width 0 marks ids that carry no particle channel. The groups were given no data for
            // them, so there is nothing to expect.
            if (SolvaneFrameData::PGroup::ChannelWidth(c) == 0) continue;
            const float* value = group.GetChannelData(3, c);
            ASSERT_NE(value, nullptr) << g << " " << c;
            if (c != PrtChannel::Id) {
                EXPECT_EQ(*value, expected(c)) << g << " " << c;
            }
        }
        EXPECT_EQ(group.FindParticleById(ids[5]), 5) << g;
    }
}

}  // namespace
}  // namespace frame_data_test
