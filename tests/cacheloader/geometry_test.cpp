/*
 * Checks the box, integer-vector and transform types against values worked out by hand. Every test
 * builds its own objects, so none relies on another having run. Float vectors go through
 * expectNear, which allows 1e-5 per component, while integers and the empty-box sentinels are
 * compared exactly.
 */
#include "cacheloader/geometry.h"

#include <gtest/gtest.h>

using KUtils::Vector;

namespace geometry_test {
namespace {

void expectNear(const Vector& actual, const Vector& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

TEST(Geometry, EmptyBoxGrowsToWhatItIncludes) {
    Box box;
    box.SetEmpty();
    EXPECT_TRUE(box.IsEmpty());
    // An empty box is inverted, with min far above max, so the first included point becomes both
    // corners.
    EXPECT_EQ(box.min.x, 1e20f);
    EXPECT_EQ(box.max.z, -1e20f);

    box.Include(Vector{1, -2, 3});
    EXPECT_FALSE(box.IsEmpty());
    expectNear(box.min, {1, -2, 3});
    expectNear(box.max, {1, -2, 3});

    Box other;
    other.min = {-1, 0, 0};
    other.max = {0, 5, 2};
    box.Include(other);
    expectNear(box.min, {-1, -2, 0});
    expectNear(box.max, {1, 5, 3});

    Box infinite;
    infinite.SetInfinite();
    EXPECT_FALSE(infinite.IsEmpty());
    infinite.Intersect(box);
    expectNear(infinite.min, box.min);
    expectNear(infinite.max, box.max);
}

TEST(Geometry, BoxMeasures) {
    Box box;
    box.min = {0, 0, 0};
    box.max = {2, 4, 6};
    Vector v{};
    box.Center(v);
    expectNear(v, {1, 2, 3});
    box.Size(v);
    expectNear(v, {2, 4, 6});
    box.Expand(1);
    expectNear(box.min, {-1, -1, -1});
    expectNear(box.max, {3, 5, 7});

    struct Case {
        Vector size;
        int axis;
    };
    // A later axis wins only when strictly longer.
    const Case cases[] = {{{1, 1, 1}, 0}, {{1, 2, 2}, 1}, {{1, 2, 3}, 2}, {{3, 2, 3}, 0}, {{1, 1, 1.5f}, 2}};
    // For {1, 2, 2} y beats x, and z only ties, so the answer stays 1; {3, 2, 3} stays 0 for the
    // same reason.
    for (const Case& c : cases) {
        Box b;
        b.min = {0, 0, 0};
        b.max = c.size;
        EXPECT_EQ(b.LongestAxis(), c.axis);
    }
}

TEST(Geometry, IntegerTypes) {
    IntVector cell;
    // Halves are not simply rounded away from zero: 1.5 gives 2 but -0.5 gives 0.
    cell.SetNearest(Vector{1.5f, -0.5f, -1.6f});
    EXPECT_EQ(cell.x, 2);
    EXPECT_EQ(cell.y, 0);
    EXPECT_EQ(cell.z, -2);
    cell.Add(IntVector{1, 1, 1});
    expectNear(cell.ToVector(), {3, 1, -1});

    IntBox box(IntVector{0, 0, 0}, IntVector{4, 4, 4});
    box.Include(IntBox(IntVector{-1, 2, 1}, IntVector{3, 6, 2}));
    EXPECT_EQ(box.min.x, -1);
    EXPECT_EQ(box.min.y, 0);
    EXPECT_EQ(box.max.y, 6);
    EXPECT_EQ(box.max.z, 4);
}

TEST(Geometry, MakeInverse) {
    Transform t;
    t.Set(Matrix{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}, Vector{2, 0, 0});
    t.MakeInverse();
    expectNear(t.m.column[0], {0.5f, 0, 0});
    expectNear(t.m.column[1], {0, 0.5f, 0});
    expectNear(t.m.column[2], {0, 0, 0.5f});
    // The map is 2p + 2 along x, so its inverse is 0.5p - 1.
    expectNear(t.offset, {-1, 0, 0});

    // A sheared, rotated and scaled map: the inverse takes every image back.
    Transform skew;
    // The determinant is 25, so an inverse exists. MakeInverse works in place, hence the copy: the
    // loop needs both maps.
    skew.Set(Matrix{{{1, 2, 0}, {0, 1, 3}, {4, 0, 1}}}, Vector{5, -6, 7});
    Transform inverse;
    inverse.Copy(skew);
    inverse.MakeInverse();
    for (const Vector& p : {Vector{0, 0, 0}, Vector{1, 2, 3}, Vector{-4, 0.5f, 9}}) {
        expectNear(inverse.Apply(skew.Apply(p)), p);
    }
}

}  // namespace
}  // namespace geometry_test
