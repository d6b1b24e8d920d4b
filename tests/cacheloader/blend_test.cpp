/*
 * Checks SolvaneFrameData::Blend, which fills one frame from two others. The tests give small
 * frames channels and particle groups by formula, blend them into out and compare with values
 * worked out by hand. Blend's arguments after the frames are the weight of the second frame, the
 * flags, a number that at 1 has the velocity mode search its sources anew and at 0 lets it use
 * those kept in out, and the time value for the particle threshold. Its result is 0 for a refusal,
 * 1 for a blend and 2 where groups were left out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cacheloader/capacity.h"
#include "cacheloader/frame_data.h"
#include "tests/cacheloader/frame_contents.h"
#include "tests/cacheloader/frame_files.h"
#include "tests/cacheloader/scratch_folder.h"

namespace blend_test {
namespace {

using PGroup = SolvaneFrameData::PGroup;
using CellFunction = std::function<float(int x, int y, int z)>;

// Values for Blend's flags. The first two choose how the grid channels are made; the third chooses
// how particles are picked and leaves the bits of the first two at 0.
constexpr int32_t kVelocityFlags = 1;
constexpr int32_t kNoGridFlags = 2;
constexpr int32_t kThresholdParticles = 1 << 8;

// Gives the frame a decoded channel whose cells hold value(x, y, z).
void setChannel(SolvaneFrameData& frame, int32_t id, const CellFunction& value) {
    // The resolution must be set first, since it sizes the array. Setting a channel again drops
    // its earlier array, so a test may overwrite what a helper filled in.
    const int32_t* r = frame.resolution;
    delete[] frame.channels[id];
    // The cast keeps the product from being computed in 32 bits. Cells lie with x running fastest:
    // in a 3 x 2 x 2 grid, cell (1, 1, 1) is at 1 + 3 * (1 + 2 * 1) = 10.
    frame.channels[id] = new float[static_cast<size_t>(r[0]) * r[1] * r[2]];
    for (int z = 0; z < r[2]; ++z) {
        for (int y = 0; y < r[1]; ++y) {
            for (int x = 0; x < r[0]; ++x) frame.channels[id][x + r[0] * (y + r[1] * z)] = value(x, y, z);
        }
    }
}

float cell(const SolvaneFrameData& frame, int32_t id, int x, int y, int z) {
    const int32_t* r = frame.resolution;
    return frame.channels[id][x + r[0] * (y + r[1] * z)];
}

// A's cell 0 lies at B's cell offset: B's grid is moved against A's by it.
void placeAgainst(SolvaneFrameData& b, float x, float y, float z) { b.transform.offset = {x, y, z}; }

PGroup& addGroup(SolvaneFrameData& frame, const char* name, int32_t count) {
    const int32_t index = frame.groups.Count();
    // The new group's index is the old count. Values given to it later must match count: one id
    // but three position floats per particle.
    frame.SetGroupCount(index + 1);
    PGroup& group = *frame.groups.Item(index);
    group.name.Assign(name);
    group.frame = &frame;
    group.count = count;
    return group;
}

// Cell (2, 1, 1) holds 112 in a and 996 in b, so a weight of 0.25 gives 84 + 249 = 333. Each cell
// of a has its own value, which brings a mix-up of the axes to light.
TEST(FrameBlend, SameGridsBlendLinearlyInEveryCell) {
    SolvaneFrameData a;
    SolvaneFrameData b;
    SolvaneFrameData out;
    for (SolvaneFrameData* frame : {&a, &b}) setResolution(*frame, 3, 2, 2);
    setChannel(a, GridChannel::Temperature, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
    setChannel(b, GridChannel::Temperature, [](int x, int y, int z) { return float(1000 - x - y - z); });
    setChannel(a, GridChannel::Fuel, [](int, int, int) { return 1.0f; });  // only in a: not blended
    ASSERT_EQ(out.Blend(a, b, 0.25f, 0, 1, 0), 1);

    EXPECT_EQ(std::vector<int32_t>(out.resolution, out.resolution + 3), (std::vector<int32_t>{3, 2, 2}));
    EXPECT_EQ(std::memcmp(&out.transform, &a.transform, sizeof(Transform)), 0);
    EXPECT_EQ(out.channels[GridChannel::Fuel], nullptr);
    for (int z = 0; z < 2; ++z) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const float expected = 0.75f * cell(a, 1, x, y, z) + 0.25f * cell(b, 1, x, y, z);
                EXPECT_FLOAT_EQ(cell(out, 1, x, y, z), expected) << x << y << z;
            }
        }
    }
    // The one word marks a grid held in decoded channels only.
    ASSERT_NE(out.blocks, nullptr);
    EXPECT_EQ(out.dataSize, 1);
    EXPECT_EQ(out.blocks[0], 0);
}

// The output covers both grids; a grid without a cell at an output cell
// gives 0 there, also where the cell before it ends a row.
TEST(FrameBlend, OffsetGridsBlendOnTheirUnion) {
    struct Case {
        float offset;      // a's cell 0 lies at b's cell (offset, 0, 0), rounded to the nearest
        int32_t resX;      // of the output
        int shiftA;        // output cell x takes a's cell x + shiftA ...
        int shiftB;        // ... and b's cell x + shiftB
        float outOffsetX;  // of the output transform
    };
    // With offset 1, b covers cells 0 to 2 and a cells 1 to 3, in b's count: 4 cells that start at
    // b, so a is read at x - 1 and the output takes b's offset. With -2, a comes first and the
    // union has 5 cells. 0.4 rounds to 0, so the grids coincide and a's offset stays.
    const Case cases[] = {
        {1, 4, -1, 0, 1},
        {-2, 5, 0, -2, 0},
        {0.4f, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        SolvaneFrameData a;
        SolvaneFrameData b;
        SolvaneFrameData out;
        for (SolvaneFrameData* frame : {&a, &b}) setResolution(*frame, 3, 2, 1);
        placeAgainst(b, c.offset, 0, 0);
        setChannel(a, GridChannel::Smoke, [](int x, int y, int) { return float(100 + x + 10 * y); });
        setChannel(b, GridChannel::Smoke, [](int x, int y, int) { return float(200 + x + 10 * y); });
        ASSERT_EQ(out.Blend(a, b, 0.5f, 0, 1, 0), 1);

        EXPECT_EQ(out.resolution[0], c.resX);
        EXPECT_EQ(out.resolution[1], 2);
        EXPECT_EQ(out.resolution[2], 1);
        EXPECT_FLOAT_EQ(out.transform.offset.x, c.outOffsetX);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < c.resX; ++x) {
                const int xa = x + c.shiftA;
                const int xb = x + c.shiftB;
                // Outside its 3 cells a frame adds 0. An index that ran on to cell 3 would land on
                // the next row's first value, which is not 0.
                const float valueA = xa >= 0 && xa < 3 ? 100.0f + xa + 10 * y : 0.0f;
                const float valueB = xb >= 0 && xb < 3 ? 200.0f + xb + 10 * y : 0.0f;
                EXPECT_FLOAT_EQ(cell(out, GridChannel::Smoke, x, y, 0), 0.5f * valueA + 0.5f * valueB) << x << y;
            }
        }
    }
}

// Two one-cell frames with a smoke channel, b's cell at (x, y, 0) of a's.
void tinyFramesApart(SolvaneFrameData& a, SolvaneFrameData& b, float x, float y) {
    // The union is x + 1 by y + 1 cells, so two cells of data can ask for a vast grid: 2047 apart
    // on both axes makes 2048 * 2048 = 2^22.
    for (SolvaneFrameData* frame : {&a, &b}) {
        setResolution(*frame, 1, 1, 1);
        setChannel(*frame, GridChannel::Smoke, [](int, int, int) { return 1.0f; });
    }
    placeAgainst(b, x, y, 0);
}

// Each case spoils one thing, and the refusal must leave out as it was. logged is the message
// expected, or null where nothing may be logged.
TEST(FrameBlend, RefusesGridsOfDifferentScaleOrTooLargeAUnion) {
    const char* const differentScale = "blending frames with different scale\r\n";
    const char* const tooMuchMemory = "blending frames - their common grid would take too much memory\r\n";
    struct Case {
        const char* name;
        std::function<void(SolvaneFrameData& a, SolvaneFrameData& b)> arrange;
        const char* logged;
    };
    const Case cases[] = {
        {"scale", [](SolvaneFrameData&, SolvaneFrameData& b) { b.transform.m.column[0].x = 1.01f; }, differentScale},
        {"singular", [](SolvaneFrameData& a, SolvaneFrameData&) { a.transform.m.column[2] = {}; }, differentScale},
        {"far apart", [](SolvaneFrameData&, SolvaneFrameData& b) { placeAgainst(b, 70000, 0, 0); }, nullptr},
        {"too many cells",
         [](SolvaneFrameData& a, SolvaneFrameData& b) {
             // 400 million cells with no channel behind them, so the refusal has to come from the
             // resolutions alone.
             setResolution(a, 20000, 20000, 1);
             setResolution(b, 20000, 20000, 1);
         },
         nullptr},
        // 2^28 cells: within the cells a union may have, but 1 GiB for a channel of two one-cell frames.
        {"tiny frames far apart", [](SolvaneFrameData& a, SolvaneFrameData& b) { tinyFramesApart(a, b, 16383, 16383); },
         tooMuchMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        SolvaneFrameData a;
        SolvaneFrameData b;
        SolvaneFrameData out;
        setResolution(a, 2, 2, 2);
        setResolution(b, 2, 2, 2);
        // Marks that differ from what a blend would give, 5 cells and frame 42, show whether out
        // was touched.
        setResolution(out, 5, 1, 1);
        out.frameNumber = 42;
        c.arrange(a, b);
        EXPECT_EQ(out.Blend(a, b, 0.5f, 0, 1, 0), 0);
        EXPECT_EQ(out.resolution[0], 5);
        EXPECT_EQ(out.frameNumber, 42);
        EXPECT_EQ(out.blocks, nullptr);
        EXPECT_EQ(scratch.log(), c.logged ? c.logged : "");
    }

    // Within the tolerance the grids count as the same.
    SolvaneFrameData a;
    SolvaneFrameData b;
    SolvaneFrameData out;
    setResolution(a, 2, 2, 2);
    setResolution(b, 2, 2, 2);
    // 0.0005 off is accepted and the 0.01 of the case above is not, so the tolerance lies between
    // them.
    b.transform.m.column[0].x = 1.0005f;
    EXPECT_EQ(out.Blend(a, b, 0.5f, 0, 1, 0), 1);
}

TEST(FrameBlend, TheMemoryBudgetGrowsWithTheInputsBetweenAnAllowanceAndACeiling) {
    constexpr int64_t MiB = int64_t{1} << 20;
    // The budget is 8 bytes for each input byte, held between 64 and 8192 MiB: 8 MiB reaches the
    // allowance exactly, one byte more adds 8, and 1024 MiB reaches the ceiling. A negative size
    // gives the allowance. The largest int64_t would overflow if multiplied by 8, so the ceiling
    // has to be applied before that.
    const std::pair<int64_t, int64_t> cases[] = {
        {-1, 64 * MiB},
        {0, 64 * MiB},
        {8 * MiB, 64 * MiB},
        {8 * MiB + 1, 64 * MiB + 8},
        {1024 * MiB, 8192 * MiB},
        {1024 * MiB + 1, 8192 * MiB},
        {std::numeric_limits<int64_t>::max(), 8192 * MiB},
    };
    for (const auto& [inputBytes, budget] : cases)
        EXPECT_EQ(CacheCapacity::blendBudget(inputBytes), budget) << inputBytes;
}

// A union of 2^22 cells (16 MiB a channel) fits the 64 MiB allowance with one
// channel, not with five or with the source search's vectors beside it.
TEST(FrameBlend, TheMemoryBudgetCountsEveryChannelAndTheSourceSearch) {
    struct Case {
        const char* name;
        std::vector<int32_t> channels;
        int32_t flags;
        int expected;
    };
    // Five channels need 80 MiB. The three velocity channels and the smoke from tinyFramesApart
    // need 64 MiB by themselves, and the search's vectors come on top. In the last case the same
    // five channels pass, as no grid is made.
    const Case cases[] = {
        {"one channel", {GridChannel::Smoke}, 0, 1},
        {"five channels", {1, 2, 7, 8, 9}, 0, 0},
        {"velocity with a new search", {4, 5, 6}, kVelocityFlags, 0},
        {"no grid", {1, 2, 7, 8, 9}, kNoGridFlags, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolvaneFrameData a;
        SolvaneFrameData b;
        SolvaneFrameData out;
        tinyFramesApart(a, b, 2047, 2047);
        for (const int32_t id : c.channels) {
            for (SolvaneFrameData* frame : {&a, &b}) setChannel(*frame, id, [](int, int, int) { return 2.0f; });
        }
        EXPECT_EQ(out.Blend(a, b, 0.5f, c.flags, 1, 0), c.expected);
    }
}

// Each frame's colour counts by its share of the blended smoke. In cell 2 the shares are 0.5 * 1
// and 0.5 * 3 of 2, hence 0.25 and 0.75. Cell 1 has no smoke to divide by and must give 0, not
// NaN.
TEST(FrameBlend, ColourIsWeightedBySmoke) {
    SolvaneFrameData a;
    SolvaneFrameData b;
    SolvaneFrameData out;
    for (SolvaneFrameData* frame : {&a, &b}) setResolution(*frame, 3, 1, 1);
    // Cell 0: smoke only in a; cell 1: smoke in neither; cell 2: both.
    setChannel(a, GridChannel::Smoke, [](int x, int, int) { return x == 1 ? 0.0f : 1.0f; });
    setChannel(b, GridChannel::Smoke, [](int x, int, int) { return x == 2 ? 3.0f : 0.0f; });
    setChannel(a, GridChannel::ColorG, [](int, int, int) { return 0.8f; });
    setChannel(b, GridChannel::ColorG, [](int, int, int) { return 0.2f; });
    ASSERT_EQ(out.Blend(a, b, 0.5f, 0, 1, 0), 1);
    EXPECT_FLOAT_EQ(cell(out, GridChannel::ColorG, 0, 0, 0), 0.8f);
    EXPECT_FLOAT_EQ(cell(out, GridChannel::ColorG, 1, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(cell(out, GridChannel::ColorG, 2, 0, 0), 0.8f * 0.25f + 0.2f * 0.75f);
    EXPECT_FLOAT_EQ(cell(out, GridChannel::Smoke, 2, 0, 0), 2.0f);
}

// gtest builds the fixture anew for each test, so one may delete or overwrite channels without
// touching the next.
class VelocityBlend : public ::testing::Test {
protected:
    // Temperature x in a and x - 1 in b: the content moves one cell along x
    // in one step, as a's velocity (1, 0, 0) says.
    VelocityBlend() {
        for (SolvaneFrameData* frame : {&a, &b}) setResolution(*frame, 8, 3, 3);
        a.timeStep = 1;
        setChannel(a, GridChannel::Temperature, [](int x, int, int) { return float(x); });
        setChannel(b, GridChannel::Temperature, [](int x, int, int) { return float(x - 1); });
        setChannel(a, GridChannel::VelocityX, [](int, int, int) { return 1.0f; });
        setChannel(a, GridChannel::VelocityY, [](int, int, int) { return 0.0f; });
        setChannel(a, GridChannel::VelocityZ, [](int, int, int) { return 0.0f; });
        // Beyond the sampler's ids.
        setChannel(a, 20, [](int, int, int) { return 5.0f; });
        setChannel(b, 20, [](int, int, int) { return 5.0f; });
    }

    SolvaneFrameData a;
    SolvaneFrameData b;
    SolvaneFrameData out;
};

TEST_F(VelocityBlend, NeedsTheVelocityOfTheFirstFrame) {
    delete[] a.channels[GridChannel::VelocityZ];
    a.channels[GridChannel::VelocityZ] = nullptr;
    setResolution(out, 1, 1, 1);
    EXPECT_EQ(out.Blend(a, b, 0.5f, kVelocityFlags, 1, 0), 0);
    EXPECT_EQ(out.resolution[0], 1);
    EXPECT_EQ(out.channels[GridChannel::Temperature], nullptr);
}

TEST_F(VelocityBlend, FollowsTheSourceFromTheFirstFrameToTheSecond) {
    // At weight 0 the output is a itself. This call also searches the sources and leaves them in
    // out for the next.
    ASSERT_EQ(out.Blend(a, b, 0.0f, kVelocityFlags, 1, 0), 1);
    for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(cell(out, GridChannel::Temperature, x, 1, 1), float(x)) << x;
    ASSERT_NE(out.blendSources[GridChannel::Temperature], nullptr);

    // Passing 0 uses those sources. Cell 3 takes a's cell 2, whose 2 is also b's value at cell 3.
    // The check starts at cell 1, as the source of cell 0 would lie at -1, outside a.
    ASSERT_EQ(out.Blend(a, b, 1.0f, kVelocityFlags, 0, 0), 1);
    // Where the source lies inside a, a's value there is b's value.
    for (int x = 1; x < 8; ++x) EXPECT_NEAR(cell(out, GridChannel::Temperature, x, 1, 1), float(x - 1), 0.01f) << x;
    // Both frames hold 5 here, yet the velocity mode leaves this channel at 0.
    for (int i = 0; i < 8 * 9; ++i) EXPECT_EQ(out.channels[20][i], 0.0f) << i;
}

TEST_F(VelocityBlend, ReusesTheBlendSourcesUnlessTheFramesChanged) {
    ASSERT_EQ(out.Blend(a, b, 1.0f, kVelocityFlags, 1, 0), 1);
    KUtils::Vector* sources = out.blendSources[GridChannel::Temperature];
    // False sources: if they are used, each cell reads a's cell 6 and so gives 6, while a new
    // search brings cell 3 back to 2.
    for (int i = 0; i < 8 * 9; ++i) sources[i] = {6, 0, 0};

    ASSERT_EQ(out.Blend(a, b, 1.0f, kVelocityFlags, 0, 0), 1);
    for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(cell(out, GridChannel::Temperature, x, 2, 0), 6.0f) << x;

    ASSERT_EQ(out.Blend(a, b, 1.0f, kVelocityFlags, 1, 0), 1);
    EXPECT_NEAR(cell(out, GridChannel::Temperature, 3, 2, 0), 2.0f, 0.01f);

    // Sources made for another grid are dropped: the channels read 0.
    SolvaneFrameData other;
    setResolution(other, 1, 1, 1);
    // A single vector cannot serve the 72 cells of the new grid; reading on would run past its
    // end.
    other.blendSources[GridChannel::Temperature] = new KUtils::Vector[1]{{0, 0, 0}};
    ASSERT_EQ(other.Blend(a, b, 0.5f, kVelocityFlags, 0, 0), 1);
    EXPECT_EQ(other.blendSources[GridChannel::Temperature], nullptr);
    for (int i = 0; i < 8 * 9; ++i) EXPECT_EQ(other.channels[GridChannel::Temperature][i], 0.0f) << i;
}

TEST(FrameBlend, GridModesAboveOneLeaveTheChannels) {
    SolvaneFrameData a;
    SolvaneFrameData b;
    SolvaneFrameData out;
    for (SolvaneFrameData* frame : {&a, &b}) setResolution(*frame, 2, 1, 1);
    setChannel(a, GridChannel::Smoke, [](int, int, int) { return 1.0f; });
    setChannel(b, GridChannel::Smoke, [](int, int, int) { return 3.0f; });
    setResolution(out, 2, 1, 1);
    setChannel(out, GridChannel::Fuel, [](int, int, int) { return 7.0f; });
    // Both frames have smoke and none appears in out, while the fuel out had before stays.
    ASSERT_EQ(out.Blend(a, b, 0.5f, kNoGridFlags, 1, 0), 1);
    EXPECT_EQ(out.channels[GridChannel::Smoke], nullptr);
    EXPECT_FLOAT_EQ(cell(out, GridChannel::Fuel, 1, 0, 0), 7.0f);
}

class ParticleBlend : public ::testing::Test {
protected:
    ParticleBlend() {
        for (SolvaneFrameData* frame : {&a, &b}) setResolution(*frame, 4, 4, 4);
    }

    SolvaneFrameData a;
    SolvaneFrameData b;
    SolvaneFrameData out;
};

TEST_F(ParticleBlend, PairsParticlesByIdAndMovesThemIntoTheOutputCells) {
    // a's cell 0 lies at b's cell (1, 0, 0): a's particles move by one cell along x.
    placeAgainst(b, 1, 0, 0);
    PGroup& groupA = addGroup(a, "fluid", 3);
    // b lists its ids in another order: pairing by place in the list would match 4 with 2 and give
    // 30 in channel 2.
    setValues<int64_t>(groupA, PrtChannel::Id, {4, 9, 2});
    setValues<float>(groupA, PrtChannel::Position, {0, 1, 1, 0.5f, 1, 1, 2, 2, 2});
    setValues<float>(groupA, 2, {10, 20, 30});
    PGroup& groupB = addGroup(b, "fluid", 2);
    setValues<int64_t>(groupB, PrtChannel::Id, {2, 9});
    setValues<float>(groupB, PrtChannel::Position, {3, 3, 3, 2.5f, 1, 1});
    setValues<float>(groupB, 2, {50, 60});

    // Id 9 moves from (0.5, 1, 1) to (1.5, 1, 1) in the output grid and meets b's (2.5, 1, 1)
    // halfway at (2, 1, 1). Channel 2 is blended unmoved: (20 + 60) / 2 and (30 + 50) / 2 are both
    // 40. The order kept is a's.
    ASSERT_EQ(out.Blend(a, b, 0.5f, 0, 1, 0), 1);
    ASSERT_EQ(out.GetPrtGroupCount(), 1);
    PGroup& group = *out.groups.Item(0);
    EXPECT_STREQ(group.GetName(), "fluid");
    EXPECT_EQ(group.frame, &out);
    // Id 4 has no partner in b and is dropped.
    EXPECT_EQ(valuesOf<int64_t>(group, PrtChannel::Id), (std::vector<int64_t>{9, 2}));
    EXPECT_EQ(valuesOf<float>(group, PrtChannel::Position), (std::vector<float>{2, 1, 1, 3, 2.5f, 2.5f}));
    EXPECT_EQ(valuesOf<float>(group, 2), (std::vector<float>{40, 40}));
}

TEST_F(ParticleBlend, GroupsWithoutIdsAreLeftOut) {
    setValues<float>(addGroup(a, "spray", 1), PrtChannel::Position, {1, 1, 1});
    setValues<float>(addGroup(b, "spray", 1), PrtChannel::Position, {2, 2, 2});
    // A group answers channel 1 from the grid without holding velocities.
    PGroup& groupA = addGroup(a, "fluid", 1);
    setValues<int64_t>(groupA, PrtChannel::Id, {1});
    setValues<float>(groupA, PrtChannel::Position, {1, 1, 1});
    setValues<float>(groupA, PrtChannel::Velocity, {1, 2, 3});
    PGroup& groupB = addGroup(b, "fluid", 1);
    setValues<int64_t>(groupB, PrtChannel::Id, {1});
    setValues<float>(groupB, PrtChannel::Position, {3, 3, 3});
    setChannel(b, GridChannel::VelocityX, [](int, int, int) { return 1.0f; });
    ASSERT_TRUE(groupB.HasChannel(PrtChannel::Velocity));

    // 2 tells that "spray", which has no ids to pair by, was left out.
    ASSERT_EQ(out.Blend(a, b, 0.5f, 0, 1, 0), 2);
    ASSERT_EQ(out.GetPrtGroupCount(), 1);
    PGroup& group = *out.groups.Item(0);
    EXPECT_STREQ(group.GetName(), "fluid");
    EXPECT_EQ(valuesOf<float>(group, PrtChannel::Position), (std::vector<float>{2, 2, 2}));
    EXPECT_EQ(group.channels[PrtChannel::Velocity].values.Count(), 0);
}

TEST_F(ParticleBlend, ThresholdKeepsTheFirstFramesLowAndTheSecondFramesHighParticles) {
    // a's particles move by one cell along x into the output grid.
    placeAgainst(b, 1, 0, 0);
    PGroup& groupA = addGroup(a, "spray", 3);
    setValues<int64_t>(groupA, PrtChannel::Id, {1, 2, 3});
    // Channel 3 is compared with the threshold 1. a keeps values below it, 0.5, and b those from
    // it up, 2.0 and 1.0, so a particle at exactly 1 comes from b and not from a.
    setValues<float>(groupA, 3, {0.5f, 2.0f, 1.0f});
    setValues<float>(groupA, PrtChannel::Position, {0, 0, 0, 1, 1, 1, 2, 2, 2});
    PGroup& groupB = addGroup(b, "spray", 3);
    setValues<int64_t>(groupB, PrtChannel::Id, {4, 5, 6});
    setValues<float>(groupB, 3, {0.5f, 2.0f, 1.0f});
    setValues<float>(groupB, PrtChannel::Position, {5, 5, 5, 6, 6, 6, 7, 7, 7});
    // The threshold is (1 - t) · time value = 1.
    ASSERT_EQ(out.Blend(a, b, 0.5f, kThresholdParticles, 1, 2.0f), 1);
    ASSERT_EQ(out.GetPrtGroupCount(), 1);
    PGroup& group = *out.groups.Item(0);
    EXPECT_EQ(group.count, 3);
    EXPECT_EQ(valuesOf<int64_t>(group, PrtChannel::Id), (std::vector<int64_t>{1, 5, 6}));
    EXPECT_EQ(valuesOf<float>(group, 3), (std::vector<float>{0.5f, 2.0f, 1.0f}));
    // a's kept particle is moved to (1, 0, 0); b's stay where they are, since the output grid
    // starts at b's cell 0.
    EXPECT_EQ(valuesOf<float>(group, PrtChannel::Position), (std::vector<float>{1, 0, 0, 6, 6, 6, 7, 7, 7}));
}

TEST(FrameBlend, BlendsTheHeadValues) {
    struct Case {
        float t;
        int32_t frameA;
        int32_t frameB;
        int32_t frameNumber;
    };
    // Halfway from 10 to 13 is 11.5 and from -10 to -13 is -11.5; both lose the fraction toward
    // zero.
    const Case cases[] = {{0, 10, 13, 10}, {1, 10, 13, 13}, {0.5f, 10, 13, 11}, {0.5f, -10, -13, -11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        SolvaneFrameData a;
        SolvaneFrameData b;
        SolvaneFrameData out;
        setResolution(a, 2, 2, 2);
        setResolution(b, 2, 2, 2);
        placeAgainst(b, 1, 0, 0);
        a.frameNumber = c.frameA;
        b.frameNumber = c.frameB;
        a.timeStep = 0.5f;
        const double doublesA[2] = {1.0, 10.0};
        const double doublesB[2] = {3.0, 30.0};
        // The two doubles are blended linearly, while the word at 348 is taken over from a, 77
        // also at weight 1.
        std::memcpy(a.settings + 8, doublesA, sizeof doublesA);
        std::memcpy(b.settings + 8, doublesB, sizeof doublesB);
        const int32_t words[2] = {77, 88};
        std::memcpy(a.settings + 348, &words[0], 4);
        std::memcpy(b.settings + 348, &words[1], 4);
        a.particleBox = {{0, 0, 0}, {2, 2, 2}};
        b.particleBox = {{2, 2, 2}, {4, 4, 4}};
        ASSERT_EQ(out.Blend(a, b, c.t, 0, 1, 0), 1);

        EXPECT_EQ(out.frameNumber, c.frameNumber);
        EXPECT_FLOAT_EQ(out.timeStep, c.t * 0.5f);
        double doubles[2];
        std::memcpy(doubles, out.settings + 8, sizeof doubles);
        EXPECT_DOUBLE_EQ(doubles[0], 1.0 + 2.0 * c.t);
        EXPECT_DOUBLE_EQ(doubles[1], 10.0 + 20.0 * c.t);
        int32_t word;
        std::memcpy(&word, out.settings + 348, 4);
        EXPECT_EQ(word, 77);
        // a's box moves one cell into the output grid with its particles.
        EXPECT_FLOAT_EQ(out.particleBox.min.x, 1 + c.t);
        EXPECT_FLOAT_EQ(out.particleBox.max.y, 2 + 2 * c.t);
    }

    SolvaneFrameData a;
    SolvaneFrameData b;
    SolvaneFrameData out;
    // a's box is left as built, and one empty box makes the blended box empty rather than b's.
    b.particleBox = {{2, 2, 2}, {4, 4, 4}};
    ASSERT_EQ(out.Blend(a, b, 0.5f, 0, 1, 0), 1);
    EXPECT_TRUE(out.particleBox.IsEmpty());
}

}  // namespace
}  // namespace blend_test
