/*
 * Runs the edge, noise and smoothing filters on small grids and compares the cells with values
 * derived by hand. A FilterGrid owns the cells; Sobel and Smooth both get a raw pointer to them
 * and change them in place. Smooth also takes the Sobel object, so sobel.Apply has to run before
 * smooth.Apply. The random generator is checked on its own, against precomputed states.
 */
#include "cacheloader/grid_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace grid_filters_test {
namespace {

using SolvaneFrame::NoiseRandom;
using SolvaneFrame::Smooth;
using SolvaneFrame::Sobel;

// The filters keep pointers into values and resolution, so a grid must outlive them and its vector
// must not be resized meanwhile.
struct FilterGrid {
    FilterGrid(int32_t x, int32_t y, int32_t z, const std::function<float(int, int, int)>& value)
        : resolution{x, y, z}, values(static_cast<size_t>(x) * y * z) {
        for (int k = 0; k < z; ++k) {
            for (int j = 0; j < y; ++j) {
                for (int i = 0; i < x; ++i) at(i, j, k) = value(i, j, k);
            }
        }
    }
    // x runs fastest, then y, then z: in a 5 x 5 x 5 grid, cell (2, 2, 2) is 2 + 5 * (2 + 5 * 2) =
    // 62.
    float& at(int x, int y, int z) { return values[static_cast<size_t>(x + resolution[0] * (y + resolution[1] * z))]; }

    int32_t resolution[3];
    std::vector<float> values;
};

Transform identity() {
    Transform t{};
    t.m.column[0].x = t.m.column[1].y = t.m.column[2].z = 1;
    return t;
}

// The tests fill this by position, so the field order matters; it differs from the argument order
// of Smooth, which takes ambient before smoothing.
struct Settings {
    float threshold;
    float smoothing;
    float noise;
    float ambient;
};

// The filter run of the frame player on one channel: edges and noise, then
// three smoothing iterations.
void filter(FilterGrid& grid, const Settings& s, const Transform& cellToObject = identity()) {
    Sobel sobel(grid.values.data(), &grid.resolution, s.ambient);
    Smooth smooth(&sobel, grid.values.data(), &grid.resolution, s.threshold, s.ambient, s.smoothing);
    sobel.Apply(s.threshold, s.noise, &cellToObject);
    smooth.Apply(3);
}

// Gives whole values from 1 to 11, and direct neighbours along an axis differ because 7, 13 and 29
// are not multiples of 11.
float wave(int x, int y, int z) { return 1.0f + static_cast<float>((x * 7 + y * 13 + z * 29) % 11); }

TEST(GridFilters, NoiseFollowsTheGeneratorFormulas) {
    // Computed with python3 from the formulas: the state after SetSeed and
    // each of three Next calls, then NextFloat.
    struct Case {
        int32_t seed;
        int64_t states[4];
        double firstValue;
        float next;
    };
    const Case cases[] = {
        {0, {11, 278435061892, 82228216262461, 225423833822855}, 0.0, 0.8008663654327393f},
        {1,
         {28433131683, 244194225281881, 117201248710075, 120114712022883},
         -0.28528858383830336,
         0.4267331659793854f},
        {-7,
         {281299543562659, 158995351898512, 197852642248958, 22617854856840},
         0.3890732666483453,
         0.08035476505756378f},
        {123456789,
         {119306161851625, 202063874486372, 260561460047543, 147782070708716},
         0.07173048763786412,
         0.5250273942947388f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        NoiseRandom noise;
        noise.SetSeed(c.seed);
        EXPECT_DOUBLE_EQ(noise.value, c.firstValue);
        EXPECT_EQ(noise.state, c.states[0]);
        for (int i = 1; i < 4; ++i) {
            noise.Next();
            EXPECT_EQ(noise.state, c.states[i]) << i;
        }
        EXPECT_EQ(noise.NextFloat(), c.next);
    }
}

TEST(GridFilters, GridsWithoutInteriorCellsAreUnchanged) {
    // An interior cell needs a neighbour on both sides along each axis, so one axis shorter than 3
    // leaves none. Threshold 0 and non-zero noise would otherwise change the cells.
    const int32_t sizes[][3] = {{2, 6, 6}, {6, 1, 6}, {6, 6, 2}, {0, 0, 0}};
    for (const auto& size : sizes) {
        FilterGrid grid(size[0], size[1], size[2], wave);
        const std::vector<float> before = grid.values;
        filter(grid, {0, 0.5f, 0.1f, 0.01f});
        EXPECT_EQ(grid.values, before) << size[0] << size[1] << size[2];
    }
}

TEST(GridFilters, AConstantChannelHasNoEdges) {
    FilterGrid grid(6, 6, 6, [](int, int, int) { return 4.0f; });
    // The gradient is 0, below the threshold of 0.5, so neither noise nor smoothing may touch a
    // cell; hence the exact comparison.
    filter(grid, {0.5f, 0.5f, 0.1f, 0.01f});
    for (float value : grid.values) ASSERT_EQ(value, 4.0f);
}

TEST(GridFilters, ThresholdZeroSmoothsEveryInteriorCell) {
    const float smoothing = 0.5f;
    FilterGrid grid(9, 8, 10, [](int, int, int) { return 2.0f; });
    filter(grid, {0, smoothing, 0, 0.01f});
    // Even a flat grid shrinks by this factor per iteration: 32 / 32.5 is about 0.98462, and three
    // iterations take 2.0 to about 1.9091.
    const float factor = 32.0f / (32.0f + smoothing);
    for (int z = 0; z < 10; ++z) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 9; ++x) {
                const bool border = x == 0 || y == 0 || z == 0 || x == 8 || y == 7 || z == 9;
                // Border cells keep 2.0, and their influence moves one cell further in with each
                // iteration. After three, only cells at least 3 from every border have the plain
                // cubed factor; those between are not checked.
                const bool deep = x >= 3 && y >= 3 && z >= 3 && x <= 5 && y <= 4 && z <= 6;
                if (border) {
                    EXPECT_EQ(grid.at(x, y, z), 2.0f);
                } else if (deep) {
                    EXPECT_NEAR(grid.at(x, y, z), 2.0f * factor * factor * factor, 1e-5f);
                }
            }
        }
    }
}

TEST(GridFilters, NeighboursWithinTheAmbientCountAsTheCentre) {
    const float smoothing = 1.5f;
    // All neighbours are 0, within the ambient of 0.01, so they count as 10: the gradient vanishes
    // and smoothing gives 320 / 33.5, about 9.55.
    FilterGrid grid(5, 5, 5, [](int x, int y, int z) { return x == 2 && y == 2 && z == 2 ? 10.0f : 0.0f; });
    Sobel sobel(grid.values.data(), &grid.resolution, 0.01f);
    const Transform cellToObject = identity();
    sobel.Apply(0, 0, &cellToObject);
    EXPECT_EQ(sobel.edgeMap[2 + 5 * (2 + 5 * 2)], 0.0f);
    Smooth smooth(&sobel, grid.values.data(), &grid.resolution, 0, 0.01f, smoothing);
    smooth.Apply(1);
    EXPECT_FLOAT_EQ(grid.at(2, 2, 2), 32.0f * 10.0f / (32.0f + smoothing));
}

TEST(GridFilters, TheEdgeMapHoldsTheSobelGradient) {
    // A ramp along x: each kernel row gives 2, weighted 16 in all.
    FilterGrid grid(5, 4, 4, [](int x, int, int) { return 10.0f + static_cast<float>(x); });
    Sobel sobel(grid.values.data(), &grid.resolution, 0.01f);
    const Transform cellToObject = identity();
    // The map is filled whatever the threshold; 1000 lies far above the expected 6.16, which keeps
    // noise out. Starting the ramp at 10 keeps every neighbour above the ambient.
    sobel.Apply(1000, 0, &cellToObject);
    for (int x = 1; x <= 3; ++x) EXPECT_FLOAT_EQ(sobel.edgeMap[x + 5 * (1 + 4 * 2)], 32.0f * 0.19245009f) << x;
}

TEST(GridFilters, NoiseDependsOnlyOnPositionAndValue) {
    const auto step = [](int x, int, int) { return x < 4 ? 1.0f : 9.0f; };
    const Settings noisy{0.5f, 0.5f, 0.3f, 0.01f};
    FilterGrid first(8, 6, 6, step);
    FilterGrid second(8, 6, 6, step);
    filter(first, noisy);
    filter(second, noisy);
    EXPECT_EQ(first.values, second.values);
    // Guards against a run that changes nothing, which would make the equality above meaningless.
    EXPECT_NE(first.values, FilterGrid(8, 6, 6, step).values);

    Transform moved = identity();
    // Only the cell-to-object transform differs here, so a different result shows that noise
    // depends on the transformed position, not on the cell index.
    moved.offset = {0.37f, 0, 0};
    FilterGrid elsewhere(8, 6, 6, step);
    filter(elsewhere, noisy, moved);
    EXPECT_NE(elsewhere.values, first.values);
}

}  // namespace
}  // namespace grid_filters_test
