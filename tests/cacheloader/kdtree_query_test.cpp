/*
 * Checks what the tree's queries find, for nearest elements, spheres, cones, rays and inside
 * tests, against loops over every element, and checks the single element tests against worked
 * cases. A typical test builds a tree from seeded or lattice data, puts one question to the tree
 * and to its brute-force twin, and compares the answers; where elements tie, the distance or t has
 * to agree and the element may differ. Ray casts and cone queries narrow tmax in the ray they are
 * given, so a test keeps an untouched start and hands out copies. Many tests also count hits, so
 * that a run that finds nothing cannot pass.
 */
#include <gtest/gtest.h>
#include <nanoflann.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <iterator>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cacheloader/kdtree.h"
#include "tests/cacheloader/kdtree_elements.h"
#include "tests/support/suite_labels.h"

namespace kdtree_query_test {
namespace {

using KUtils::Vector;
using Triangle = std::array<float, 9>;

// Used as a search radius it sets no limit, since its square is infinite too.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

Vector add(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// The tests ask the tree for exactly these float values. A form of the sum that rounds differently
// could break them without any error in the search.
float squaredDistance(const Vector& a, const Vector& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

Vector scaled(const Vector& v, float s) { return {v.x * s, v.y * s, v.z * s}; }

float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector cross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v must not be the zero vector, whose length would be a divisor of 0.
Vector normalised(const Vector& v) { return scaled(v, 1.0f / std::sqrt(dot(v, v))); }

// A tree over points or small boxes (with their centres as points).
class ElementTree : public TestTree {
public:
    int32_t Intersect(int32_t element, Ray& ray, float) override {
        // With false the box test narrows ray.tmax to the hit, which a nearest-hit search needs.
        // With true it only tells whether the box is met and leaves tmax alone.
        return IntersectBox(boxes[static_cast<size_t>(element)], ray, false);
    }
};

std::unique_ptr<ElementTree> pointTree(int n, uint32_t seed) {
    auto tree = std::make_unique<ElementTree>();
    tree->points = randomPoints(n, seed);
    // The last argument makes the tree ask for points; the boxes stay empty here, so a build by
    // boxes would read past them.
    tree->Build(n, false, false, true);
    return tree;
}

// Small boxes whose centres are the tree's points.
std::unique_ptr<ElementTree> boxTree(int n, uint32_t seed, bool oriented = false) {
    auto tree = std::make_unique<ElementTree>();
    tree->boxes = randomBoxes(n, seed);
    for (const Box& box : tree->boxes) {
        Vector center;
        box.Center(center);
        // The centres are kept beside the boxes because the nearest, sphere and cone queries
        // measure to an element's point even in a tree built from boxes.
        tree->points.push_back(center);
        Vector size;
        box.Size(size);
        // Axes are half sizes along x, y and z, so the oriented elements are the very same boxes
        // and only the kind of tree differs.
        tree->oriented.push_back({{{size.x / 2, 0, 0}, {0, size.y / 2, 0}, {0, 0, size.z / 2}}, center});
    }
    tree->Build(n, oriented, false, false);
    return tree;
}

// Triangles as elements: their bounds or an oriented box around each, hit by IntersectTriangle.
class TriangleTree : public iKDTree {
public:
    void GetBox(int32_t element, Box& out) override {
        // Starting from the empty box, three Includes leave exactly the bounds of the corners.
        out.SetEmpty();
        const Triangle& t = triangles[static_cast<size_t>(element)];
        for (int k = 0; k < 3; ++k) out.Include(Vector{t[3 * k], t[3 * k + 1], t[3 * k + 2]});
    }
    // A flat box in the triangle's plane, along its first edge, with a little room all round.
    void GetOrientedBox(int32_t element, OrientedBox& out) override {
        const Triangle& t = triangles[static_cast<size_t>(element)];
        const Vector p0 = {t[0], t[1], t[2]};
        const Vector e1 = {t[3] - t[0], t[4] - t[1], t[5] - t[2]};
        const Vector e2 = {t[6] - t[0], t[7] - t[1], t[8] - t[2]};
        // u, v and n form a right-angled frame with u on the first edge and n across the plane.
        // The triangle must have area, since both lengths are divided by.
        const Vector u = normalised(e1);
        const Vector n = normalised(cross(e1, e2));
        const Vector v = cross(n, u);
        // Where the three corners lie along u, measured from the first one, which is therefore 0.
        // The next line does the same along v.
        const float along[3] = {0.0f, dot(e1, u), dot(e2, u)};
        const float across[3] = {0.0f, dot(e1, v), dot(e2, v)};
        // With a braced list minmax returns values rather than references, so nothing dangles once
        // the list is gone.
        const auto [uLow, uHigh] = std::minmax({along[0], along[1], along[2]});
        const auto [vLow, vHigh] = std::minmax({across[0], across[1], across[2]});
        // The triangle has no thickness along n, so without this the box would be flat and
        // rounding could leave corners outside.
        const float slack = 1e-5f;
        // The middle of both ranges, carried back from the frame to the first corner.
        out.center = add(p0, add(scaled(u, (uLow + uHigh) / 2), scaled(v, (vLow + vHigh) / 2)));
        out.axes[0] = scaled(u, (uHigh - uLow) / 2 + slack);
        out.axes[1] = scaled(v, (vHigh - vLow) / 2 + slack);
        out.axes[2] = scaled(n, slack);
    }
    int32_t Intersect(int32_t element, Ray& ray, float) override {
        return IntersectTriangle(triangles[static_cast<size_t>(element)].data(), ray, nullptr);
    }

    std::vector<Triangle> triangles;
};

std::vector<Triangle> randomTriangles(int n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Triangle> triangles;
    for (int i = 0; i < n; ++i) {
        const Vector a = randomPoint(random);
        Triangle t{};
        t[0] = a.x;
        t[1] = a.y;
        t[2] = a.z;
        for (int k = 1; k < 3; ++k) {
            // The other two corners lie within 0.05 of the first on each axis, so triangles are
            // small against the unit cube and the tree has something to separate.
            const Vector offset = randomPoint(random, -0.05f, 0.05f);
            t[3 * k] = a.x + offset.x;
            t[3 * k + 1] = a.y + offset.y;
            t[3 * k + 2] = a.z + offset.z;
        }
        triangles.push_back(t);
    }
    return triangles;
}

// Sorted by distance, then id.
std::vector<std::pair<float, int32_t>> sortedEntries(const iKDTree::NearestEntry* entries, int32_t count) {
    // FindNearest does not return its entries by distance, since a nearer element takes the place
    // of the one it evicts. They are sorted here before any comparison.
    std::vector<std::pair<float, int32_t>> sorted;
    for (int32_t i = 0; i < count; ++i) sorted.emplace_back(entries[i].distanceSquared, entries[i].element);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

std::vector<std::pair<float, int32_t>> bruteNearest(const std::vector<Vector>& points, const Vector& p, int32_t k,
                                                    float radius) {
    std::vector<std::pair<float, int32_t>> all;
    for (size_t i = 0; i < points.size(); ++i) {
        const float d2 = squaredDistance(points[i], p);
        // The radius is inclusive: an element exactly at that distance belongs to the result.
        if (d2 <= radius * radius) all.emplace_back(d2, static_cast<int32_t>(i));
    }
    // Fewer than k elements may lie within the radius; then that many are returned.
    const size_t kept = std::min(all.size(), static_cast<size_t>(k));
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
    all.resize(kept);
    return all;
}

// Equal distances; equal ids except among entries tied with the last one.
void expectSameNeighbours(const std::vector<std::pair<float, int32_t>>& found,
                          const std::vector<std::pair<float, int32_t>>& expected) {
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
        ASSERT_EQ(found[i].first, expected[i].first) << i;
        // When several elements tie for the last place, each search may keep a different one. With
        // distances 1, 4, 4 and k = 2, either of the last two is right, so only the distance is
        // compared there.
        if (found[i].first != expected.back().first) {
            ASSERT_EQ(found[i].second, expected[i].second) << i;
        }
    }
}

struct CloudAdaptor {
    // Held by pointer, so the points must outlive the index and stay where they are.
    const std::vector<Vector>* points;
    size_t kdtree_get_point_count() const { return points->size(); }
    float kdtree_get_pt(size_t index, size_t axis) const {
        const Vector& p = (*points)[index];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    }
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const {
        // Tells nanoflann that no bounds are on offer, so it works them out from the points.
        return false;
    }
};

using Nanoflann =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, CloudAdaptor>, CloudAdaptor, 3>;

// Leaves out the elements of one parity.
class ParityControl : public iKDTree::TraverseControl {
public:
    explicit ParityControl(int parity) : skipped(parity) {}
    // A nonzero answer leaves the element out before it is measured: skipped = 0 drops the even
    // elements, 1 the odd ones.
    int32_t Skip(int32_t element) override { return element % 2 == skipped ? 1 : 0; }
    int32_t Report(int32_t, float, float) override { return 0; }

    int skipped;
};

// Records what it is told; rejects one element, or stops after the first report.
class RecordingControl : public iKDTree::TraverseControl {
public:
    // Called once for each leaf a query visits, which lets a test tell a leaf that was searched in
    // vain from one never entered.
    void Begin() override { ++leaves; }
    int32_t Report(int32_t element, float value, float detail) override {
        reports.push_back({element, value, detail});
        // What a nonzero answer does depends on the query: a ray cast or cone query rejects the
        // element and goes on, a sphere query ends.
        return element == rejected || stopAtFirst ? 1 : 0;
    }

    struct Reported {
        int32_t element;
        float value;
        float detail;
    };
    int leaves = 0;
    // No element has this number, so by default nothing is rejected.
    int32_t rejected = -1;
    bool stopAtFirst = false;
    std::vector<Reported> reports;
};

TEST(KdTreeNearest, MatchesBruteForceAndNanoflann) {
    const auto tree = pointTree(100000, 30);
    const CloudAdaptor adaptor{&tree->points};
    // The 10 is the largest leaf of the reference index, which is independent of how this tree
    // splits.
    Nanoflann reference(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    std::mt19937 random(31);
    std::vector<iKDTree::NearestEntry> entries(32);
    std::vector<uint32_t> ids(32);
    std::vector<float> distances(32);
    for (int query = 0; query < 50; ++query) {
        // Some positions lie up to 0.1 outside the unit cube, so the search also starts beyond the
        // tree's bounds.
        const Vector p = randomPoint(random, -0.1f, 1.1f);
        // One sorted list of 32 serves every k below, as its first k entries are the k nearest.
        const auto nearest = bruteNearest(tree->points, p, 32, kInfinity);
        for (int32_t k : {1, 8, 32}) {
            const int32_t found = tree->FindNearest(p, entries.data(), k, kInfinity, nullptr);
            ASSERT_EQ(found, k);
            const auto mine = sortedEntries(entries.data(), found);
            expectSameNeighbours(mine, {nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(k)});

            const float q[3] = {p.x, p.y, p.z};
            // This adaptor reports squared distances, like the tree, so both can be compared
            // without a conversion.
            const size_t theirCount = reference.knnSearch(q, static_cast<size_t>(k), ids.data(), distances.data());
            std::vector<std::pair<float, int32_t>> theirs;
            for (size_t i = 0; i < theirCount; ++i) theirs.emplace_back(distances[i], static_cast<int32_t>(ids[i]));
            std::sort(theirs.begin(), theirs.end());
            expectSameNeighbours(mine, theirs);
        }
    }
}

TEST(KdTreeNearest, ARadiusLeavesOutWhatLiesBeyond) {
    const auto tree = pointTree(20000, 32);
    std::mt19937 random(33);
    std::vector<iKDTree::NearestEntry> entries(32);
    for (int query = 0; query < 100; ++query) {
        const Vector p = randomPoint(random);
        // Runs from 0.02 to 0.039, where on average about 0.7 to 5 of the 20000 points lie in
        // reach. The radius and not the 32 places is what limits the result.
        const float radius = 0.02f + 0.001f * static_cast<float>(query % 20);
        const int32_t found = tree->FindNearest(p, entries.data(), 32, radius, nullptr);
        expectSameNeighbours(sortedEntries(entries.data(), found), bruteNearest(tree->points, p, 32, radius));
    }
}

TEST(KdTreeNearest, KeepsTheNearestWhenItEvictsAndTouchesNothingForKZero) {
    ElementTree tree;
    tree.points = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 0}};  // squared distances 1, 4, 9, 2
    tree.Build(4, false, false, true);
    // Four points stay in one leaf, so they are met in the order 0 to 3, which the expected slots
    // below depend on.
    ASSERT_TRUE(tree.root.IsLeaf());
    iKDTree::NearestEntry entries[3];
    ASSERT_EQ(tree.FindNearest({0, 0, 0}, entries, 3, 10.0f, nullptr), 3);
    // The squared distances 1, 4 and 9 fill the three slots; then element 3 at 2 evicts the 9 and
    // takes over its slot, so the result is not in order of distance.
    const std::pair<int32_t, float> expected[3] = {{0, 1.0f}, {1, 4.0f}, {3, 2.0f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].element, expected[i].first) << i;
        EXPECT_EQ(entries[i].distanceSquared, expected[i].second) << i;
    }

    // With k = 0 there is no slot to write to, so the values put in here must survive.
    iKDTree::NearestEntry untouched{77, 7.0f};
    EXPECT_EQ(tree.FindNearest({0, 0, 0}, &untouched, 0, 10.0f, nullptr), 0);
    EXPECT_EQ(untouched.element, 77);
    EXPECT_EQ(untouched.distanceSquared, 7.0f);
}

TEST(KdTreeNearest, ASkippingControlLeavesElementsOut) {
    const auto tree = pointTree(20000, 34);
    std::vector<Vector> odd = tree->points;
    // Instead of removing the even points, which would renumber the rest, they are moved out of
    // reach. Brute force over this copy then gives what the skipping query should.
    for (size_t i = 0; i < odd.size(); i += 2) odd[i] = {1e9f, 1e9f, 1e9f};
    ParityControl skipEven(0);
    std::mt19937 random(35);
    std::vector<iKDTree::NearestEntry> entries(8);
    for (int query = 0; query < 50; ++query) {
        const Vector p = randomPoint(random);
        const int32_t found = tree->FindNearest(p, entries.data(), 8, kInfinity, &skipEven);
        expectSameNeighbours(sortedEntries(entries.data(), found), bruteNearest(odd, p, 8, kInfinity));
    }
}

TEST(KdTreeSphere, CollectsWhatBruteForceFindsOnPointAndBoxTrees) {
    std::vector<std::unique_ptr<ElementTree>> trees;
    trees.push_back(pointTree(50000, 40));
    trees.push_back(boxTree(50000, 41));
    trees.push_back(boxTree(50000, 42, true));  // oblique planes are searched on both sides
    std::mt19937 random(43);
    // Reused across queries without being cleared, since CollectSphere starts the array afresh.
    iArray<int> out;
    for (const auto& tree : trees) {
        for (int query = 0; query < 50; ++query) {
            const Vector c = randomPoint(random);
            // Radii grow from 0.01 to 0.108, from spheres that are often empty to ones with a few
            // hundred of the 50000 points.
            const float r = 0.01f + 0.002f * static_cast<float>(query);
            tree->CollectSphere(c, r, out);
            // Turned into a set because the order in which leaves are visited does not matter.
            const std::set<int32_t> found(out.items, out.items + out.Count());
            std::set<int32_t> expected;
            for (size_t i = 0; i < tree->points.size(); ++i) {
                // Strictly less: unlike the radius of FindNearest, an element exactly on the
                // sphere is left out.
                if (squaredDistance(tree->points[i], c) < r * r) expected.insert(static_cast<int32_t>(i));
            }
            ASSERT_EQ(found, expected) << query;
        }
    }
}

TEST(KdTreeSphere, StrictDistanceTouchingBoxesAndControls) {
    ElementTree tree;
    tree.points = {{1, 0, 0}, {2, 0, 0}, {3, 1, 1}};
    tree.InitForInsert(true);
    for (int32_t i = 0; i < 3; ++i) tree.Insert(&tree.root, i);
    // The leaf's box starts at x = 1, where the sphere ends: it is visited, but the point there is not inside.
    RecordingControl touching;
    EXPECT_EQ(tree.CollectSphereNode(&tree.root, {0, 0, 0}, 1.0f, touching), 0);
    EXPECT_EQ(touching.leaves, 1);
    EXPECT_TRUE(touching.reports.empty());

    RecordingControl all;
    tree.CollectSphereNode(&tree.root, {0, 0, 0}, 2.5f, all);
    // The squared distances are 1, 4 and 11 against 6.25, so the first two points are reported and
    // the third is not.
    ASSERT_EQ(all.reports.size(), 2u);
    EXPECT_EQ(all.reports[1].element, 1);
    // The reported value is the squared distance, 2 * 2.
    EXPECT_EQ(all.reports[1].value, 4.0f);

    const auto big = pointTree(20000, 44);
    RecordingControl first;
    first.stopAtFirst = true;
    // The query returns 1 when a report stopped it, and 0 when it ran through, as above.
    EXPECT_EQ(big->CollectSphereNode(&big->root, {0.5f, 0.5f, 0.5f}, 0.3f, first), 1);
    EXPECT_EQ(first.reports.size(), 1u);

    struct : RecordingControl {
        int32_t Skip(int32_t element) override { return element % 2; }
    } skipping;
    big->CollectSphereNode(&big->root, {0.5f, 0.5f, 0.5f}, 0.1f, skipping);
    // About 84 of the 20000 points lie in the sphere and half of them are even, so 10 leaves ample
    // room for chance.
    EXPECT_GT(skipping.reports.size(), 10u);
    for (const auto& reported : skipping.reports) EXPECT_EQ(reported.element % 2, 0);
}

// A point exactly on the root's split, and a sphere whose centre lies right of
// it while centre - radius rounds onto the split: the point is inside all the same.
TEST(KdTreeSphere, APointOnTheSplitIsFoundWhereTheSphereEdgeRoundsOntoIt) {
    ElementTree tree;
    // 1 - 2^-24, the largest float below 1.
    const float onSplit = std::nextafter(1.0f, 0.0f);
    // Sixteen points on either side balance around 1, so the last point alone pulls the mean below
    // it.
    tree.points.assign(16, Vector{0, 0, 0});
    tree.points.resize(32, Vector{2, 0, 0});
    tree.points.push_back({onSplit, 0, 0});
    tree.Build(33, false, false, true);
    // The mean, 1 - 2^-24 / 33, is stored as the float below it.
    ASSERT_EQ(tree.root.axis, 0);
    ASSERT_EQ(tree.root.split, onSplit);

    const Vector center = {std::nextafter(1.0f, 2.0f), 0, 0};
    const float radius = std::ldexp(193.0f, -30);  // 3 * 2^-24 + 2^-30
    // The exact edge is 1 - 2^-24 - 2^-30, just left of the split, but in float it rounds to the
    // split itself. A descent that trusts this difference alone would take the sphere to end there
    // and could leave out the side that holds the point.
    ASSERT_EQ(center.x - radius, onSplit);
    // The point is 3 * 2^-24 from the centre, 2^-30 less than the radius, so it is strictly
    // inside.
    ASSERT_LT(squaredDistance(tree.points[32], center), radius * radius);
    iArray<int> out;
    tree.CollectSphere(center, radius, out);
    EXPECT_EQ(std::vector<int>(out.items, out.items + out.Count()), std::vector<int>{32});
}

// Distinct points closer together than a leaf can be split, far from the
// origin or near it, inserted one by one in a random order.
TEST(KdTreeInsert, DistinctPointsAreAllFoundAtEveryScale) {
    struct Case {
        const char* name;
        float origin;
        float spacing;
        int side[3];  // points along each axis
    };
    const Case cases[] = {
        {"four 10 apart at 1e6", 1e6f, 10.0f, {4, 1, 1}},
        {"four 1e-6 apart at the origin", 0.0f, 1e-6f, {4, 1, 1}},
        {"4096 two apart at 1e6", 1e6f, 2.0f, {16, 16, 16}},
        {"4096 1e-7 apart at the origin", 0.0f, 1e-7f, {16, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElementTree tree;
        for (int z = 0; z < c.side[2]; ++z) {
            for (int y = 0; y < c.side[1]; ++y) {
                for (int x = 0; x < c.side[0]; ++x) {
                    tree.points.push_back({c.origin + c.spacing * static_cast<float>(x),
                                           c.origin + c.spacing * static_cast<float>(y),
                                           c.origin + c.spacing * static_cast<float>(z)});
                }
            }
        }
        const auto n = static_cast<int32_t>(tree.points.size());
        std::set<std::array<float, 3>> distinct;
        for (const Vector& p : tree.points) distinct.insert({p.x, p.y, p.z});
        // Floats near 1e6 are 0.0625 apart, so steps of 2 and 10 stay distinct. Had two points
        // fallen together, the search for a point itself below would have two right answers.
        ASSERT_EQ(distinct.size(), tree.points.size());
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
        std::mt19937 random(50);
        // A random order keeps the inserts from running along the lattice rows, so leaves fill and
        // split in varied ways.
        std::shuffle(order.begin(), order.end(), random);
        tree.InitForInsert(true);
        for (const int32_t element : order) tree.Insert(&tree.root, element);
        // The root counts the elements of the whole tree, so a lost insert would show here.
        ASSERT_EQ(tree.root.count, n);

        iKDTree::NearestEntry nearest{-1, 0.0f};
        std::vector<iKDTree::NearestEntry> entries(8);
        iArray<int> out;
        // Looks at some 64 points: every one of the four in the small cases, every 64th of the
        // 4096.
        for (int32_t i = 0; i < n; i += std::max(1, n / 64)) {
            const Vector& p = tree.points[static_cast<size_t>(i)];
            ASSERT_EQ(tree.FindNearest(p, &nearest, 1, kInfinity, nullptr), 1);
            // The query stands on the point itself, and as the points are distinct no other can be
            // at distance 0.
            ASSERT_EQ(nearest.element, i);
            ASSERT_EQ(nearest.distanceSquared, 0.0f);
            const int32_t found = tree.FindNearest(p, entries.data(), 8, kInfinity, nullptr);
            expectSameNeighbours(sortedEntries(entries.data(), found), bruteNearest(tree.points, p, 8, kInfinity));

            // 2.5 steps lies between lattice distances: squared distances are whole numbers of
            // steps and the limit is 6.25, so rounding does not decide what is inside.
            const float radius = c.spacing * 2.5f;
            tree.CollectSphere(p, radius, out);
            std::set<int32_t> expected;
            for (int32_t j = 0; j < n; ++j) {
                if (squaredDistance(tree.points[static_cast<size_t>(j)], p) < radius * radius) expected.insert(j);
            }
            ASSERT_EQ(std::set<int32_t>(out.items, out.items + out.Count()), expected) << i;
        }
    }
}

// The accepted element of the smallest t, as the cone query defines it (a
// direction component below the reciprocal's clamp counting as 0); -1 for none.
std::pair<int32_t, double> bruteCone(const std::vector<Vector>& points, const iKDTree::Ray& cone,
                                     int32_t rejected = -1) {
    // Components this small count as 0 here, as in the tree's own reciprocals. Otherwise a
    // component of 1e-19 over a t of 1e18 would move the axis by 0.1 and the two sides would
    // follow different lines.
    const auto moving = [](float component) {
        return std::fabs(component) >= 1.0 / iKDTree::Ray::kMaxReciprocal ? double{component} : 0.0;
    };
    const double d[3] = {moving(cone.direction[0]), moving(cone.direction[1]), moving(cone.direction[2])};
    const double lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // For a direction without any component t becomes 0 for each point. With tmin = 0 nothing is
    // found then; with a negative tmin the cone acts as a ball of cone.radius around its origin.
    const double inverseLengthSquared = lengthSquared > 0 ? 1 / lengthSquared : 0.0;
    int32_t best = -1;
    double bestT = cone.tmax;
    for (size_t i = 0; i < points.size(); ++i) {
        const double offset[3] = {points[i].x - cone.origin[0], points[i].y - cone.origin[1],
                                  points[i].z - cone.origin[2]};
        // t counts lengths of the direction, so a direction twice as long halves it. Doubles are
        // used throughout because the result is compared with the tree's for equality.
        const double t = (offset[0] * d[0] + offset[1] * d[1] + offset[2] * d[2]) * inverseLengthSquared;
        const double w[3] = {offset[0] - d[0] * t, offset[1] - d[1] * t, offset[2] - d[2] * t};
        // Compared as a square, so only its size counts where a negative t makes it negative: a
        // slope of 0.05 at t = -4 gives -0.2 and reaches 0.2 from the axis.
        const double radius = cone.radius + cone.radiusSlope * t;
        if (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] > radius * radius) continue;
        // The range excludes tmin and includes tmax, so a point at the cone's origin does not
        // count when tmin is 0.
        if (static_cast<int32_t>(i) == rejected || !(t > cone.tmin && t <= bestT)) continue;
        // Of points tied at the same t the first one stays; callers allow for the tree choosing
        // another.
        if (best >= 0 && t == bestT) continue;
        best = static_cast<int32_t>(i);
        bestT = t;
    }
    // With nothing found, the second value is the cone's own tmax.
    return {best, bestT};
}

iKDTree::Ray randomCone(std::mt19937& random, float width = 1.0f) {
    std::normal_distribution<float> gaussian;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    iKDTree::Ray cone;
    // At width 1 the radius starts at up to 0.01 and grows by up to 0.05 per unit of t, and the
    // far end lies between 0.3 and 1.3. The direction is not normalised, so t is not a distance.
    cone.Set(randomPoint(random), {gaussian(random), gaussian(random), gaussian(random)}, 0.01f * width * unit(random),
             0.05f * width * unit(random), 0.0, 0.3 + unit(random));
    return cone;
}

TEST(KdTreeCone, FindsTheNearestAlongTheAxisLikeBruteForce) {
    std::vector<std::unique_ptr<ElementTree>> trees;
    trees.push_back(pointTree(50000, 50));
    trees.push_back(boxTree(50000, 51));
    std::mt19937 random(52);
    int found = 0;
    for (const auto& tree : trees) {
        for (int query = 0; query < 200; ++query) {
            iKDTree::Ray cone = randomCone(random);
            const auto expected = bruteCone(tree->points, cone);
            const int32_t element = tree->ConeNearest(&tree->root, cone, nullptr);
            // Whether something is found and at which t has to agree; the element itself is not
            // compared, since ties may be settled either way.
            ASSERT_EQ(element >= 0, expected.first >= 0) << query;
            if (element < 0) continue;
            ++found;
            // The query leaves the t of its element in tmax, and it has to equal the brute-force
            // value to the last bit.
            EXPECT_EQ(cone.tmax, expected.second) << query;
        }
    }
    EXPECT_GT(found, 100);
}

TEST(KdTreeCone, AReportThatRejectsMovesOnToTheNext) {
    const auto tree = pointTree(50000, 53);
    std::mt19937 random(54);
    for (int query = 0; query < 100; ++query) {
        const iKDTree::Ray start = randomCone(random);
        const auto nearest = bruteCone(tree->points, start);
        if (nearest.first < 0) continue;
        RecordingControl control;
        // The control turns down exactly the element that would win, so the query has to return
        // the best of the others, which is brute force with that element left out.
        control.rejected = nearest.first;
        iKDTree::Ray cone = start;
        const int32_t element = tree->ConeNearest(&tree->root, cone, &control);
        const auto next = bruteCone(tree->points, start, nearest.first);
        ASSERT_EQ(element >= 0, next.first >= 0);
        if (element >= 0) {
            EXPECT_EQ(cone.tmax, next.second);
        }
        // The nearest must have been offered and refused. A tree that never looked at it would
        // give the same answer by mistake.
        EXPECT_TRUE(std::any_of(control.reports.begin(), control.reports.end(),
                                [&](const RecordingControl::Reported& r) { return r.element == nearest.first; }));
    }
}

TEST(KdTreeCone, OverlapsEveryBoxASampledPointOfWhichLiesInTheCone) {
    std::mt19937 random(55);
    int overlapping = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Four times as wide as usual, so that more boxes overlap the cone beside its axis.
        const iKDTree::Ray cone = randomCone(random, 4.0f);
        // A box somewhere near the cone's axis.
        const float t = std::uniform_real_distribution<float>(0.0f, 1.3f)(random);
        // A point on the axis at t, moved by up to 0.3 on each axis, becomes the middle of the
        // box.
        const Vector near =
            add(randomPoint(random, -0.3f, 0.3f), {static_cast<float>(cone.origin[0]) + cone.direction[0] * t,
                                                   static_cast<float>(cone.origin[1]) + cone.direction[1] * t,
                                                   static_cast<float>(cone.origin[2]) + cone.direction[2] * t});
        const Vector size = randomPoint(random, 0.0f, 0.6f);
        const Vector corner = add(near, scaled(size, -0.5f));
        const Box box = {corner, add(corner, size)};
        bool sampledInside = false;
        // Nine positions on each axis, faces included, so up to 729 points of a box are tried; the
        // loops stop at the first one inside.
        constexpr int kSteps = 8;
        for (int i = 0; i <= kSteps && !sampledInside; ++i) {
            for (int j = 0; j <= kSteps && !sampledInside; ++j) {
                for (int k = 0; k <= kSteps && !sampledInside; ++k) {
                    const Vector p = {corner.x + size.x * static_cast<float>(i) / kSteps,
                                      corner.y + size.y * static_cast<float>(j) / kSteps,
                                      corner.z + size.z * static_cast<float>(k) / kSteps};
                    // With a single point in the list, index 0 means that it lies in the cone and
                    // within its t range.
                    sampledInside = bruteCone({p}, cone).first == 0;
                }
            }
        }
        // Only this direction can be checked: a cone may pass between the samples, so a box
        // without a sample inside proves nothing.
        if (sampledInside) {
            ++overlapping;
            ASSERT_TRUE(iKDTree::ConeOverlapsBox(box, cone)) << trial;
        }
    }
    EXPECT_GT(overlapping, 500);
}

std::pair<int32_t, double> bruteRayCast(const std::vector<Triangle>& triangles, const iKDTree::Ray& start,
                                        int32_t rejected = -1) {
    iKDTree::Ray ray = start;
    int32_t nearest = -1;
    for (size_t i = 0; i < triangles.size(); ++i) {
        if (static_cast<int32_t>(i) == rejected) continue;
        // The one ray is narrowed by each hit, and a hit at tmax itself does not count, so a later
        // triangle replaces the result only when it is strictly nearer.
        if (iKDTree::IntersectTriangle(triangles[i].data(), ray, nullptr)) nearest = static_cast<int32_t>(i);
    }
    return {nearest, ray.tmax};
}

iKDTree::Ray randomRay(std::mt19937& random) {
    std::normal_distribution<float> gaussian;
    iKDTree::Ray ray;
    ray.Set(randomPoint(random), {gaussian(random), gaussian(random), gaussian(random)}, 0, 0, 0.0, 10.0);
    return ray;
}

TEST(KdTreeRayCast, FindsTheNearestHitOnBoxAndOrientedTrees) {
    for (const bool oriented : {false, true}) {
        TriangleTree tree;
        tree.triangles = randomTriangles(10000, 60);
        tree.Build(10000, oriented, false, false);
        std::mt19937 random(61);
        int hits = 0;
        for (int query = 0; query < 300; ++query) {
            iKDTree::Ray ray = randomRay(random);
            const auto expected = bruteRayCast(tree.triangles, ray);
            int32_t kind = 0;
            // kind receives how the hit element was met, with the values of the element tests: 1
            // from the front, 2 from behind.
            const int32_t hit = tree.RayCastNode(&tree.root, ray, nullptr, 0.0f, &kind);
            ASSERT_EQ(hit >= 0, expected.first >= 0) << oriented << " " << query;
            if (hit < 0) continue;
            ++hits;
            EXPECT_NEAR(ray.tmax, expected.second, 1e-9) << oriented << " " << query;
            EXPECT_TRUE(kind == 1 || kind == 2);
        }
        EXPECT_GT(hits, 100);
    }
}

TEST(KdTreeRayCast, ARejectedHitRestoresTmaxAndTheNextIsFound) {
    TriangleTree tree;
    tree.triangles = randomTriangles(10000, 62);
    tree.Build(10000, false, false, false);
    std::mt19937 random(63);
    int checked = 0;
    for (int query = 0; query < 300; ++query) {
        const iKDTree::Ray start = randomRay(random);
        const auto nearest = bruteRayCast(tree.triangles, start);
        if (nearest.first < 0) continue;
        RecordingControl control;
        control.rejected = nearest.first;
        iKDTree::Ray ray = start;
        const int32_t hit = tree.RayCastNode(&tree.root, ray, &control, 0.0f, nullptr);
        const auto next = bruteRayCast(tree.triangles, start, nearest.first);
        ASSERT_EQ(hit, next.first) << query;
        // A refused hit has already narrowed tmax. Unless the cast puts the old value back, the
        // next triangle, which lies farther away, would be cut off, and a cast without an accepted
        // hit would return a shortened ray.
        EXPECT_EQ(ray.tmax, next.first >= 0 ? next.second : start.tmax) << query;
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

// Spheres as elements, hit by IntersectSphere.
class SphereTree : public iKDTree {
public:
    void GetBox(int32_t element, Box& out) override {
        // The bounds are the centre plus and minus the radius, so the sphere touches each face and
        // never sticks out.
        const auto& [center, radius] = spheres[static_cast<size_t>(element)];
        out = {{center.x - radius, center.y - radius, center.z - radius},
               {center.x + radius, center.y + radius, center.z + radius}};
    }
    int32_t Intersect(int32_t element, Ray& ray, float) override {
        const auto& [center, radius] = spheres[static_cast<size_t>(element)];
        // The sphere test takes the squared radius.
        return IntersectSphere(center, radius * radius, ray);
    }

    std::vector<std::pair<Vector, float>> spheres;
};

TEST(KdTreeRayCast, FindsTheNearestSphere) {
    SphereTree tree;
    std::mt19937 random(65);
    std::uniform_real_distribution<float> radius(0.001f, 0.02f);
    for (int i = 0; i < 10000; ++i) tree.spheres.emplace_back(randomPoint(random), radius(random));
    tree.Build(10000, false, false, false);
    int hits = 0;
    for (int query = 0; query < 300; ++query) {
        const iKDTree::Ray start = randomRay(random);
        iKDTree::Ray brute = start;
        int32_t expected = -1;
        for (int32_t i = 0; i < 10000; ++i) {
            // As each hit narrows brute.tmax, the last element that still hits is the nearest.
            if (tree.Intersect(i, brute, 0.0f)) expected = i;
        }
        iKDTree::Ray ray = start;
        ASSERT_EQ(tree.RayCastNode(&tree.root, ray, nullptr, 0.0f, nullptr), expected) << query;
        EXPECT_EQ(ray.tmax, brute.tmax);
        hits += expected >= 0 ? 1 : 0;
    }
    EXPECT_GT(hits, 100);
}

// Fourteen powers of ten, so that a fixed tolerance which suits one size of scene fails at
// another.
const float kScales[] = {1e-7f, 1e-5f, 1e-3f, 1.0f, 1e3f, 1e5f, 1e7f};

Vector axisVector(int axis, float value) {
    Vector v = {0, 0, 0};
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value;
    return v;
}

float& axisOf(Vector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Every plane a ray along a node's boundary may lie in: the split planes and
// the box faces of every node, by axis.
void collectPlanes(const iKDTree::Node* node, std::set<std::pair<int, float>>& planes) {
    const float low[3] = {node->box.min.x, node->box.min.y, node->box.min.z};
    const float high[3] = {node->box.max.x, node->box.max.y, node->box.max.z};
    for (int axis = 0; axis < 3; ++axis) {
        // The set drops repeats: neighbouring nodes share many planes, and each needs its rays
        // once.
        planes.insert({axis, low[axis]});
        planes.insert({axis, high[axis]});
    }
    if (node->IsLeaf()) return;
    // Axis 3 marks an oblique plane, for which split is no coordinate on an axis.
    if (node->axis < 3) planes.insert({node->axis, node->split});
    collectPlanes(node->Child(0), planes);
    collectPlanes(node->Child(1), planes);
}

// Rays that start in one of the planes: along the other two axes either way,
// and diagonally between them, over a spread of positions in the plane
// (spacing apart, side of them on a row). Their direction leaves the plane by
// leaving: below the reciprocal's clamp, too little to take them off it.
std::vector<iKDTree::Ray> raysInPlanes(const std::set<std::pair<int, float>>& planes, float spacing, int side,
                                       float leaving) {
    std::vector<iKDTree::Ray> rays;
    for (const auto& [axis, at] : planes) {
        for (int along = 0; along < 3; ++along) {
            if (along == axis) continue;
            // The axis numbers add up to 3, so this is the remaining one: for axis 0 and along 2
            // it is 1.
            const int across = 3 - axis - along;
            for (int k = 0; k <= 2 * side; ++k) {
                // Half steps from -0.5 to side - 0.5 spacings, so rays pass through the lattice
                // points and midway between them. For side 4 that is -0.5 to 3.5.
                const float position = spacing * (static_cast<float>(k) / 2 - 0.5f);
                // Rays start outside the lattice, two spacings before it or one beyond its last
                // free place, and run through the whole of it.
                const float before = -2 * spacing;
                const float after = spacing * static_cast<float>(side + 1);
                struct Start {
                    float along;
                    float across;
                    Vector direction;
                };
                const Start starts[] = {
                    {before, position, axisVector(along, 1)},
                    {after, position, axisVector(along, -1)},
                    {before, position - 2 * spacing, add(axisVector(along, 1), axisVector(across, 1))},
                };
                for (const Start& start : starts) {
                    Vector origin = axisVector(axis, at);
                    axisOf(origin, along) = start.along;
                    axisOf(origin, across) = start.across;
                    Vector direction = start.direction;
                    // Tilts the ray out of its plane by a nominal amount only, so the plane's axis
                    // has either no motion or a motion that must count as none.
                    axisOf(direction, axis) = leaving;
                    iKDTree::Ray ray;
                    // For side 4 this is 40 spacings, well past the far end of the lattice.
                    ray.Set(origin, direction, 0, 0, 0.0, 10.0 * spacing * static_cast<float>(side));
                    rays.push_back(ray);
                }
            }
        }
    }
    return rays;
}

// The nearest hit over every element tested alone, and whether another
// element is hit at the same distance.
struct BruteHit {
    int32_t element = -1;
    double tmax = 0;
    bool tied = false;
};

BruteHit bruteHit(iKDTree& tree, int32_t n, const iKDTree::Ray& start) {
    BruteHit best;
    best.tmax = start.tmax;
    for (int32_t i = 0; i < n; ++i) {
        // Each element gets a fresh copy. A ray already narrowed by the first hit would reject a
        // second one at the same distance, and the tie would go unseen.
        iKDTree::Ray probe = start;
        if (tree.Intersect(i, probe, 0.0f) == 0) continue;
        if (best.element < 0 || probe.tmax < best.tmax) {
            // A nearer hit also clears the tie, which belonged to the hit it replaces.
            best = {i, probe.tmax, false};
        } else if (probe.tmax == best.tmax) {
            best.tied = true;
        }
    }
    return best;
}

// Rays lying in split planes and along node faces, where a direction
// component is 0 or below the reciprocal's clamp (a denormal, 1e-20), on
// lattices of overlapping spheres and of boxes at every scale: the tree finds
// what testing every element finds.
TEST(KdTreeRayCast, RaysAlongSplitsAndFacesFindWhatEveryElementFinds) {
    constexpr int kSide = 4;
    const float leavings[] = {0.0f, std::numeric_limits<float>::denorm_min() * 1000, -1e-20f, 1e-20f};
    for (const float scale : kScales) {
        SphereTree spheres;
        ElementTree boxes;
        for (int z = 0; z < kSide; ++z) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    const Vector center =
                        scaled({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, scale);
                    // The radius is more than half the spacing, so neighbouring spheres overlap
                    // and a split through the lattice cuts some of them. The boxes below leave
                    // gaps of a tenth of the spacing.
                    spheres.spheres.emplace_back(center, 0.6f * scale);
                    const Vector half = {0.45f * scale, 0.45f * scale, 0.45f * scale};
                    boxes.boxes.push_back({add(center, scaled(half, -1)), add(center, half)});
                }
            }
        }
        const int32_t n = kSide * kSide * kSide;
        spheres.Build(n, false, false, false);
        boxes.Build(n, false, false, false);
        for (iKDTree* tree : {static_cast<iKDTree*>(&spheres), static_cast<iKDTree*>(&boxes)}) {
            // A single leaf would test every element and prove nothing about the descent.
            ASSERT_FALSE(tree->root.IsLeaf());
            std::set<std::pair<int, float>> planes;
            collectPlanes(&tree->root, planes);
            for (const float leaving : leavings) {
                SCOPED_TRACE(testing::Message() << (tree == &spheres ? "spheres" : "boxes") << " at scale " << scale
                                                << ", leaving the plane by " << leaving);
                int hits = 0;
                int mismatches = 0;
                for (const iKDTree::Ray& start : raysInPlanes(planes, scale, kSide, leaving)) {
                    const BruteHit expected = bruteHit(*tree, n, start);
                    iKDTree::Ray ray = start;
                    const int32_t hit = tree->RayCastNode(&tree->root, ray, nullptr, 0.0f, nullptr);
                    // Without a hit both sides must have none. With one, tmax has to match
                    // exactly, and the element too unless another is hit at the same distance.
                    const bool same = hit >= 0 ? expected.element >= 0 && ray.tmax == expected.tmax &&
                                                     (expected.tied || hit == expected.element)
                                               : expected.element < 0;
                    // Only the first three mismatches are spelled out; the count below still fails
                    // the test for the rest.
                    if (!same && ++mismatches <= 3) {
                        ADD_FAILURE() << "ray from " << start.origin[0] << " " << start.origin[1] << " "
                                      << start.origin[2] << " along " << start.direction[0] << " " << start.direction[1]
                                      << " " << start.direction[2] << ": hit " << hit << " at " << ray.tmax
                                      << ", every element " << expected.element << " at " << expected.tmax;
                    }
                    hits += expected.element >= 0 ? 1 : 0;
                }
                EXPECT_EQ(mismatches, 0);
                EXPECT_GT(hits, 100);
            }
        }
    }
}

// A ray that starts inside a box element leaves it at the box's face, also
// where the root's split crosses the box between the start and that face.
TEST(KdTreeRayCast, ARayFromInsideABoxLeavesItAtItsFace) {
    ElementTree tree;
    // A long box along x, and small ones beside it that put the root's split across it.
    tree.boxes.push_back({{-2, -0.1f, -0.1f}, {2, 0.1f, 0.1f}});
    // Forty small boxes spread evenly over x from -1.95 to 1.95 outweigh the long one and draw the
    // split near the middle. At y = 1 they are out of reach of the rays.
    for (int i = 0; i < 40; ++i) {
        const float x = -1.95f + 0.1f * static_cast<float>(i);
        tree.boxes.push_back({{x, 1, -0.02f}, {x + 0.02f, 1.02f, 0.02f}});
    }
    tree.Build(41, false, false, false);
    ASSERT_FALSE(tree.root.IsLeaf());
    ASSERT_EQ(tree.root.axis, 0);
    ASSERT_GT(tree.root.split, -1);
    ASSERT_LT(tree.root.split, 1);
    struct Case {
        Vector origin;
        Vector direction;
        // The distance to the face where the ray comes out: from -1 to the face at 2 is 3. With a
        // slope of 0.05 the side face at 0.1 comes first, at t = 2 and x = 1.
        double exit;
    };
    const Case cases[] = {
        {{-1, 0, 0}, {1, 0, 0}, 3.0},
        {{1, 0, 0}, {-1, 0, 0}, 3.0},
        {{-1, 0, 0}, {1, 0.05f, 0}, 2.0},  // through the side face, beyond the split
    };
    for (const Case& c : cases) {
        iKDTree::Ray start;
        start.Set(c.origin, c.direction, 0, 0, 0.0, 10.0);
        iKDTree::Ray alone = start;
        // 2 stands for a hit from inside, on the way out.
        ASSERT_EQ(iKDTree::IntersectBox(tree.boxes[0], alone, false), 2);
        EXPECT_NEAR(alone.tmax, c.exit, 1e-6);
        iKDTree::Ray ray = start;
        int32_t kind = 0;
        EXPECT_EQ(tree.RayCastNode(&tree.root, ray, nullptr, 0.0f, &kind), 0) << c.direction.x;
        EXPECT_EQ(kind, 2) << c.direction.x;
        // The exit lies across the split from the start. A cast that tested the long box only over
        // the near side's stretch of the ray would miss it, or give another tmax than the box
        // alone.
        EXPECT_EQ(ray.tmax, alone.tmax) << c.direction.x;
    }
}

void collectObliqueNodes(const iKDTree::Node* node, std::vector<const iKDTree::WideNode*>& nodes) {
    if (node->IsLeaf()) return;
    // The node is a WideNode only when its axis is 3, so the cast has to stay behind this check.
    if (node->axis == 3) nodes.push_back(static_cast<const iKDTree::WideNode*>(node));
    collectObliqueNodes(node->Child(0), nodes);
    collectObliqueNodes(node->Child(1), nodes);
}

// Rays from an oblique plane's point along directions whose products with
// its normal cancel exactly, so that the whole ray lies in the plane.
TEST(KdTreeRayCast, RaysInObliquePlanesFindWhatEveryElementFinds) {
    const auto tree = boxTree(5000, 58, true);
    std::vector<const iKDTree::WideNode*> nodes;
    collectObliqueNodes(&tree->root, nodes);
    // Without enough oblique nodes the loop below would test next to nothing.
    ASSERT_GT(nodes.size(), 10u);
    int hits = 0;
    for (const iKDTree::WideNode* node : nodes) {
        const Vector& n = node->planeNormal;
        // Two components are swapped and one is negated: n.y * n.x and -n.x * n.y round alike, so
        // their sum is exactly 0 and not merely small. The tree then cannot tell a near side from
        // a far one by the direction.
        for (const Vector& direction : {Vector{n.y, -n.x, 0}, Vector{-n.y, n.x, 0}, Vector{0, n.z, -n.y},
                                        Vector{0, -n.z, n.y}, Vector{n.z, 0, -n.x}}) {
            iKDTree::Ray start;
            // Starting in the plane, a ray along it never leaves it, so elements on both sides
            // have to be considered.
            start.Set(node->planePoint, direction, 0, 0, 0.0, 10.0);
            const BruteHit expected = bruteHit(*tree, 5000, start);
            iKDTree::Ray ray = start;
            const int32_t hit = tree->RayCastNode(&tree->root, ray, nullptr, 0.0f, nullptr);
            ASSERT_EQ(hit >= 0, expected.element >= 0);
            if (hit < 0) continue;
            ++hits;
            EXPECT_EQ(ray.tmax, expected.tmax);
            // With a tie either element is right, so only an undisputed one is compared.
            if (!expected.tied) {
                EXPECT_EQ(hit, expected.element);
            }
        }
    }
    EXPECT_GT(hits, 20);
}

// The cone's element and t against every point; ties at the nearest t may
// give any of the tied elements.
void expectConeLikeBruteForce(iKDTree& tree, const std::vector<Vector>& points, const iKDTree::Ray& start, int& found,
                              int& mismatches) {
    // Takes its own copy of start, so the caller can use the same cone again afterwards.
    const auto expected = bruteCone(points, start);
    iKDTree::Ray cone = start;
    const int32_t element = tree.ConeNearest(&tree.root, cone, nullptr);
    // Both sides find nothing, or both find the same t to the last bit.
    bool same = element < 0 ? expected.first < 0 : expected.first >= 0 && cone.tmax == expected.second;
    // Another element than the expected one is accepted only when it alone, put through brute
    // force, gives the same t.
    if (same && element >= 0 && element != expected.first) {
        same = bruteCone({points[static_cast<size_t>(element)]}, start).second == expected.second;
    }
    // found and mismatches add up over many calls and are judged by the caller at the end.
    found += element >= 0 ? 1 : 0;
    if (!same && ++mismatches <= 3) {
        ADD_FAILURE() << "cone from " << start.origin[0] << " " << start.origin[1] << " " << start.origin[2]
                      << " along " << start.direction[0] << " " << start.direction[1] << " " << start.direction[2]
                      << ": " << element << " at " << cone.tmax << ", every point " << expected.first << " at "
                      << expected.second;
    }
}

// Cones from every point of a lattice, along axes and diagonals (so that they
// start on node faces and run along them), and random cones over random
// points, at every scale.
TEST(KdTreeCone, FindsWhatEveryPointFindsAtEveryScale) {
    // 729 origins and 6 directions make 4374 cones at each scale, most of which have a lattice
    // point ahead.
    constexpr int kSide = 9;
    const Vector directions[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {1, 1, 0}, {0, -1, 1}, {1, 1, 1}};
    for (const float scale : kScales) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        ElementTree lattice;
        for (int z = 0; z < kSide; ++z) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    lattice.points.push_back(
                        scaled({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, scale));
                }
            }
        }
        lattice.Build(static_cast<int32_t>(lattice.points.size()), false, false, true);
        int found = 0;
        int mismatches = 0;
        for (const Vector& origin : lattice.points) {
            for (const Vector& direction : directions) {
                iKDTree::Ray cone;
                // The radius of 0.3 and the end at 20 are in spacings. A cone never finds the
                // point it starts from, since that lies at t = 0 and tmin is excluded.
                cone.Set(origin, direction, 0.3f * scale, 0.1f, 0.0, 20.0 * scale);
                expectConeLikeBruteForce(lattice, lattice.points, cone, found, mismatches);
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(found, 3000);

        ElementTree cloud;
        std::mt19937 random(56);
        // The seed is the same at each scale, so it is one cloud at different sizes.
        for (const Vector& p : randomPoints(2000, 57)) cloud.points.push_back(scaled(p, scale));
        cloud.Build(2000, false, false, true);
        found = mismatches = 0;
        for (int query = 0; query < 300; ++query) {
            const iKDTree::Ray unit = randomCone(random);
            iKDTree::Ray cone;
            // Origin, radius and tmax grow with the scale. The direction stays, so t grows
            // instead, and the slope, a radius per unit of t, must not be scaled as well.
            cone.Set(scaled({static_cast<float>(unit.origin[0]), static_cast<float>(unit.origin[1]),
                             static_cast<float>(unit.origin[2])},
                            scale),
                     {unit.direction[0], unit.direction[1], unit.direction[2]}, unit.radius * scale, unit.radiusSlope,
                     0.0, unit.tmax * scale);
            expectConeLikeBruteForce(cloud, cloud.points, cone, found, mismatches);
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(found, 50);
    }
}

// Boxes the cone's axis misses and whose corners all lie outside the cone,
// entered through an edge: a flat slab of three points across the axis, and
// a single box at every scale.
TEST(KdTreeCone, AConeEnteringThroughAnEdgeOverlapsTheBoxAtEveryScale) {
    for (const float scale : kScales) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        ElementTree tree;
        // The points span a slab with y from 0.2 to 0.25 and z from -1 to 1. Its corners are more
        // than 1 from the axis, but its lower edge comes within 0.2 of it.
        tree.points = {scaled({0, 0.2f, -1}, scale), scaled({2, 0.25f, 1}, scale), scaled({1, 0.22f, 0}, scale)};
        tree.Build(3, false, false, true);
        iKDTree::Ray cone;
        cone.Set(scaled({-1, 0, 0}, scale), {1, 0, 0}, 0.3f * scale, 0.0f, 0.0, 10.0 * scale);
        // With radius 0 only the axis is left, which shows that a test of the axis alone would not
        // enter this node.
        iKDTree::Ray axisLine = cone;
        axisLine.radius = 0;
        EXPECT_EQ(iKDTree::IntersectBox(tree.root.box, axisLine, true), 0);  // the axis misses the box
        EXPECT_TRUE(iKDTree::ConeOverlapsBox(tree.root.box, cone));
        // Point 2 lies 0.22 from the axis and inside the radius of 0.3. The other two have z = -1
        // and 1 and lie outside.
        EXPECT_EQ(tree.ConeNearest(&tree.root, cone, nullptr), 2);

        const Box box = {scaled({1, 0.2f, -1}, scale), scaled({1.5f, 0.4f, 1}, scale)};
        EXPECT_TRUE(iKDTree::ConeOverlapsBox(box, cone));
        // Its nearest edge is 0.31 from the axis, just beyond the radius of 0.3, so the overlap
        // test must not simply say yes.
        const Box beside = {scaled({1, 0.31f, -1}, scale), scaled({1.5f, 0.4f, 1}, scale)};
        EXPECT_FALSE(iKDTree::ConeOverlapsBox(beside, cone));
    }
}

// A cone whose apex lies on the root's split, along an axis across which its
// direction has no component, a negative zero, or one too small to move it
// (below the reciprocal's clamp): every such cone is the same cone, and the
// split is no wall for it. The lattice's points lie 100 apart; the root splits
// z at the points' mean, 570.8.
TEST(KdTreeCone, AConeFromASplitWithATinyComponentAcrossItFindsTheNearest) {
    ElementTree lattice;
    for (int z = 0; z < 13; ++z) {
        for (int y = 0; y < 11; ++y) {
            // Elements are numbered x + 11 * y + 121 * z, so the expected 804 = 1 + 77 + 726 is
            // the lattice place (1, 7, 6).
            for (int x = 0; x < 11; ++x) lattice.points.push_back({x * 100.0f, y * 100.0f, z * 100.0f});
        }
    }
    // Twelve full layers of 121 and 48 points of the last one are left. Their mean z is (121 *
    // 6600 + 48 * 1200) / 1500 = 570.8, which puts the split between two layers.
    lattice.points.resize(1500);
    lattice.Build(1500, false, false, true);
    ASSERT_EQ(lattice.root.axis, 2);
    ASSERT_EQ(lattice.root.split, 570.8f);
    for (const float across : {0.0f, -0.0f, 1e-19f, -1e-19f, -1.4013e-45f}) {
        SCOPED_TRACE(across);
        iKDTree::Ray cone;
        // The apex lies on the split and the nearest point above it. If the sign of a tiny
        // component decided the side, the half with the answer could be passed over.
        cone.Set({-502.896f, 697.305f, 570.8f}, {1, 0, across}, 0.0f, 0.05f, 0.0, 1e18);
        int found = 0;
        int mismatches = 0;
        expectConeLikeBruteForce(lattice, lattice.points, cone, found, mismatches);
        EXPECT_EQ(mismatches, 0);
        // Point (100, 700, 600), 29.3 from the axis where the cone is 30.1 wide.
        EXPECT_EQ(lattice.ConeNearest(&lattice.root, cone, nullptr), 804);
        // t is the way along x with a unit direction: 100 + 502.896.
        EXPECT_NEAR(cone.tmax, 602.896, 1e-3);
    }
    // The same cone along a direction of another length, its slope per unit
    // of t scaled with it: t is measured in the direction's lengths, so every
    // test must take its length alike, however short or long it is.
    for (const float length : {1e-12f, 1e-10f, 1e20f, 1e30f}) {
        SCOPED_TRACE(length);
        iKDTree::Ray cone;
        // t = 602.896 / length runs from about 6e14 down to 6e-28, so the end is set far out. The
        // slope times t stays at 30.1, hence the same cone.
        cone.Set({-502.896f, 697.305f, 570.8f}, {length, 0, 0}, 0.0f, 0.05f * length, 0.0, 1e300);
        int found = 0;
        int mismatches = 0;
        expectConeLikeBruteForce(lattice, lattice.points, cone, found, mismatches);
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(lattice.ConeNearest(&lattice.root, cone, nullptr), 804);
        EXPECT_NEAR(cone.tmax * length, 602.896, 1e-3);
    }
}

// The inner nodes' planes down to some depth, as axis and coordinate.
void collectSplits(const iKDTree::Node* node, int depth, std::vector<std::pair<int, float>>& planes) {
    // Nodes are listed from the top down, so the root's split comes first; depth limits the list
    // to the upper levels.
    if (node->IsLeaf() || depth == 0) return;
    if (node->axis < 3) planes.emplace_back(node->axis, node->split);
    collectSplits(node->Child(0), depth - 1, planes);
    collectSplits(node->Child(1), depth - 1, planes);
}

// Cones from apexes on nested splits (one or two of them), along directions
// whose components are 0, -0, below the reciprocal's clamp, at it, denormal,
// short, huge or plain, with zero and growing radii and slopes over short,
// two-sided, and huge t ranges: the tree finds what every point finds.
TEST(KdTreeCone, ConesFromNestedSplitsAlongOddDirectionsFindWhatEveryPointFinds) {
    ElementTree lattice;
    for (int z = 0; z < 9; ++z) {
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 9; ++x) lattice.points.push_back({x * 10.0f, y * 10.0f, z * 10.0f});
        }
    }
    lattice.Build(static_cast<int32_t>(lattice.points.size()), false, false, true);
    std::vector<std::pair<int, float>> planes;
    collectSplits(&lattice.root, 7, planes);
    // The squares of 1e20f and -3e38f do not fit a float and that of 1e-40f vanishes in one, so a
    // length taken in float would come out wrong for some of these.
    const float components[] = {0.0f,    -0.0f,  1e-19f, -1e-19f, -1.4013e-45f, 1e-40f, -1e-40f, 1e-18f,
                                -1e-18f, 1e-10f, 1e20f,  -3e38f,  1.0f,         -1.0f,  0.3f,    -0.7f};
    const float slopes[] = {0.0f, 0.05f, 1.0f};
    const std::pair<double, double> ranges[] = {{0.0, 1e18}, {-1e18, 1e18}, {0.0, 1e300}, {-5.0, 5.0}};
    std::mt19937 random(7);
    // Both ends are included, hence the last index and not the size.
    std::uniform_int_distribution<size_t> pick(0, std::size(components) - 1);
    std::uniform_real_distribution<float> coordinate(-10.0f, 90.0f);
    int found = 0;
    int mismatches = 0;
    for (size_t k = 0; k < 40000; ++k) {
        float apex[3] = {coordinate(random), coordinate(random), coordinate(random)};
        // A third of the apexes on the lattice's rows, so that cones run along its points.
        if (k % 3 == 0) {
            // x and y are moved to the nearest multiple of 10, the lattice spacing. z is left
            // alone unless a plane sets it below.
            for (int axis : {0, 1}) apex[axis] = std::round(apex[axis] / 10) * 10;
        }
        const auto& plane = planes[k % planes.size()];
        // The coordinate is copied unchanged, so the apex lies exactly on the split. This comes
        // after the rounding, which would otherwise move it off again.
        apex[plane.first] = plane.second;
        if (k % 7 == 0) {
            const auto& second = planes[(k / 7) % planes.size()];
            // If the second plane has the same axis, it replaces the first and the apex lies on
            // one split; otherwise it lies on both.
            apex[second.first] = second.second;
        }
        const Vector direction = {components[pick(random)], components[pick(random)], components[pick(random)]};
        const auto& range = ranges[k % std::size(ranges)];
        iKDTree::Ray cone;
        // Radius, slope and range repeat every 5, 3 and 4 cones. These have no common factor, so
        // each mix of the three comes up within 60 cones.
        cone.Set({apex[0], apex[1], apex[2]}, direction, k % 5 == 0 ? 0.5f : 0.0f, slopes[k % std::size(slopes)],
                 range.first, range.second);
        expectConeLikeBruteForce(lattice, lattice.points, cone, found, mismatches);
    }
    EXPECT_EQ(mismatches, 0);
    // Many of these directions find nothing, as they hardly move or leave the lattice, so the
    // floor is low against the 40000 cones.
    EXPECT_GT(found, 1000);
}

// A closed sphere of outward-facing triangles.
std::vector<Triangle> sphereMesh(const Vector& center, float radius, int rings, int segments) {
    auto at = [&](int ring, int segment) {
        // Ring 0 is the pole at +z and ring rings the opposite one; segments run round the z axis.
        const double theta = M_PI * ring / rings;
        const double phi = 2 * M_PI * segment / segments;
        return Vector{center.x + static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                      center.y + static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                      center.z + static_cast<float>(radius * std::cos(theta))};
    };
    std::vector<Triangle> triangles;
    auto addTriangle = [&](const Vector& a, const Vector& b, const Vector& c) {
        triangles.push_back({a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
    };
    for (int ring = 0; ring < rings; ++ring) {
        for (int segment = 0; segment < segments; ++segment) {
            const Vector a = at(ring, segment);
            const Vector b = at(ring + 1, segment);
            const Vector c = at(ring + 1, segment + 1);
            const Vector d = at(ring, segment + 1);
            // At the first pole a and d are the same point, and at the last one b and c are. The
            // triangle that would have no area is left out there, so 24 rings of 32 segments give
            // 2 * 23 * 32 = 1472 triangles.
            if (ring > 0) addTriangle(a, b, d);
            if (ring < rings - 1) addTriangle(b, c, d);
        }
    }
    return triangles;
}

TEST(KdTreeRayCast, IsInsideTellsInsideFromOutsideOfAClosedMesh) {
    TriangleTree tree;
    tree.triangles = sphereMesh({0.5f, 0.5f, 0.5f}, 0.4f, 24, 32);
    tree.Build(static_cast<int32_t>(tree.triangles.size()), false, false, false);
    ASSERT_FALSE(tree.root.IsLeaf());
    std::mt19937 random(64);
    int inside = 0;
    int outside = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vector p = randomPoint(random, -0.2f, 1.2f);
        const float distance = std::sqrt(squaredDistance(p, {0.5f, 0.5f, 0.5f}));
        // Points between 0.35 and 0.45 from the centre are not judged: the flat triangles cut
        // slightly inside the radius of 0.4, so near the surface the distance does not tell the
        // side.
        if (distance < 0.35f) {
            ++inside;
            EXPECT_TRUE(tree.IsInside(p, 0.0f)) << i;
        } else if (distance > 0.45f) {
            ++outside;
            EXPECT_FALSE(tree.IsInside(p, 0.0f)) << i;
        }
    }
    EXPECT_GT(inside, 50);
    EXPECT_GT(outside, 500);
}

TEST(KdTreeElementTests, TriangleHitsKindsAndBounds) {
    const float triangle[9] = {0, 0, 1, 1, 0, 1, 0, 1, 1};  // normal +z
    iKDTree::Ray ray;
    ray.Set({0.2f, 0.2f, 0}, {0, 0, 1}, 0, 0, 0.0, 2.0);
    Vector weights{};
    // The ray runs along the triangle's normal and meets it from behind, which gives 2. From the
    // other side, below, it gives 1.
    EXPECT_EQ(iKDTree::IntersectTriangle(triangle, ray, &weights), 2);
    EXPECT_EQ(ray.tmax, 1.0);
    // The weights belong to the corners in order and add up to 1: at (0.2, 0.2) the first corner
    // gets 1 - 0.2 - 0.2.
    EXPECT_NEAR(weights.x, 0.6f, 1e-6f);
    EXPECT_NEAR(weights.y, 0.2f, 1e-6f);
    EXPECT_NEAR(weights.z, 0.2f, 1e-6f);

    ray.Set({0.2f, 0.2f, 2}, {0, 0, -1}, 0, 0, 0.0, 2.0);
    EXPECT_EQ(iKDTree::IntersectTriangle(triangle, ray, nullptr), 1);

    struct Case {
        Vector origin, direction;
        double tmin, tmax;
    };
    // Both ends of the range are excluded for triangles, so a hit exactly at tmin or tmax is none.
    const Case misses[] = {
        {{0.2f, 0.2f, 0}, {1, 0, 0}, 0.0, 10.0},  // parallel to the plane
        {{0.2f, 0.2f, 1}, {1, 1, 0}, 0.0, 10.0},  // parallel, in the plane
        {{0.2f, 0.2f, 0}, {0, 0, 1}, 1.0, 2.0},   // the hit is at tmin
        {{0.2f, 0.2f, 0}, {0, 0, 1}, 0.0, 1.0},   // the hit is at tmax
        {{0.8f, 0.8f, 0}, {0, 0, 1}, 0.0, 2.0},   // beyond the long edge
        {{-0.1f, 0.2f, 0}, {0, 0, 1}, 0.0, 2.0},  // beside the triangle
    };
    for (const Case& c : misses) {
        ray.Set(c.origin, c.direction, 0, 0, c.tmin, c.tmax);
        EXPECT_EQ(iKDTree::IntersectTriangle(triangle, ray, nullptr), 0) << c.origin.x << " " << c.tmin;
        // A miss must leave tmax alone, since a search goes on with the same ray.
        EXPECT_EQ(ray.tmax, c.tmax);
    }

    // A triangle facing along x whose normal's smallest component is not 0: the
    // test must work across x, not across that component.
    const float facingX[9] = {0, 0, 0, 0, 1, 0, 1e-30f, 0, 1};
    // Across x the hit would be at y = z = 0.8, and their sum of 1.6 lies beyond the long edge.
    // The second ray, at 0.25 and 0.5, adds up to 0.75 and is inside.
    ray.Set({-1, 0.8f, 0.8f}, {1, 0, 0}, 0, 0, 0.0, 2.0);
    EXPECT_EQ(iKDTree::IntersectTriangle(facingX, ray, nullptr), 0);
    ray.Set({-1, 0.25f, 0.5f}, {1, 0, 0}, 0, 0, 0.0, 2.0);
    EXPECT_EQ(iKDTree::IntersectTriangle(facingX, ray, &weights), 2);
    EXPECT_NEAR(weights.y, 0.25f, 1e-6f);
    EXPECT_NEAR(weights.z, 0.5f, 1e-6f);
}

TEST(KdTreeElementTests, BoxAndSphereHits) {
    const Box box = {{1, 1, 1}, {2, 2, 2}};
    iKDTree::Ray ray;
    ray.Set({0, 1.5f, 1.5f}, {1, 0, 0}, 0, 0, 0.0, 10.0);
    EXPECT_EQ(iKDTree::IntersectBox(box, ray, true), 1);
    // With true the box is only tested for overlap, so the ray keeps its range.
    EXPECT_EQ(ray.tmax, 10.0);
    // Rays along x from origin.x at (y, z) = (1.5, 1.5), or (0, 0) off the box.
    struct BoxCase {
        float originX;
        bool offTheBox;
        double tmax;
        int32_t kind;
        double hitAt;  // tmax afterwards
    };
    // Kind 1 is an entry from outside and 2 an exit from inside. From 0 the ray enters at t = 1;
    // from 1.5 it leaves at t = 0.5.
    const BoxCase boxCases[] = {
        {0, false, 10.0, 1, 1.0},
        {1.5f, false, 10.0, 2, 0.5},
        // The exit is the box's face: beyond a nearer hit found before, no hit.
        {1.5f, false, 0.3, 0, 0.3},
        // From a face: inward the ray leaves at the other face, outward it only touches the box.
        {1, false, 10.0, 2, 1.0},
        {2, false, 10.0, 0, 10.0},
        {0, true, 10.0, 0, 10.0},
    };
    for (const BoxCase& c : boxCases) {
        const float across = c.offTheBox ? 0.0f : 1.5f;
        ray.Set({c.originX, across, across}, {1, 0, 0}, 0, 0, 0.0, c.tmax);
        EXPECT_EQ(iKDTree::IntersectBox(box, ray, false), c.kind) << c.originX << " " << c.tmax;
        EXPECT_EQ(ray.tmax, c.hitAt) << c.originX << " " << c.tmax;
    }

    const Vector center = {0, 0, 5};
    ray.Set({0, 0, 0}, {0, 0, 1}, 0, 0, 0.0, 10.0);
    // The second argument is the squared radius, so this sphere has radius 2 and is entered at 5 -
    // 2 = 3.
    EXPECT_EQ(iKDTree::IntersectSphere(center, 4.0f, ray), 1);
    EXPECT_EQ(ray.tmax, 3.0);
    ray.Set({0, 0, 5}, {0, 0, 2}, 0, 0, 0.0, 10.0);
    EXPECT_EQ(iKDTree::IntersectSphere(center, 4.0f, ray), 2);
    // From the centre the surface is 2 away, and the direction is 2 long, so t is 1.
    EXPECT_EQ(ray.tmax, 1.0);
    ray.Set({0, 3, 0}, {0, 0, 1}, 0, 0, 0.0, 10.0);
    EXPECT_EQ(iKDTree::IntersectSphere(center, 4.0f, ray), 0);
    ray.Set({0, 0, 0}, {0, 0, 1}, 0, 0, 0.0, 2.0);  // the sphere lies beyond tmax
    EXPECT_EQ(iKDTree::IntersectSphere(center, 4.0f, ray), 0);
    // A ray that does not move meets no surface, even though it starts inside the sphere.
    ray.Set({0, 0, 0}, {0, 0, 0}, 0, 0, 0.0, 2.0);
    EXPECT_EQ(iKDTree::IntersectSphere({0, 0, 0}, 4.0f, ray), 0);
}

// A direction component below the reciprocal's clamp counts as 0 in the
// element tests, as it does where a ray cast descends the tree: a ray that
// moves only by such components stays where it starts, and one with such a
// component across a triangle's plane runs along it.
TEST(KdTreeElementTests, TinyComponentsMoveNoRayIntoAnElement) {
    const float tiny[] = {0.0f, -0.0f, 1e-19f, -1e-19f, -1.4013e-45f};
    // A horizontal triangle 0.05 below the ray, reaching 2e18 along it.
    const float floor[9] = {0, -1e18f, 0, 0, 1e18f, 0, 2e18f, 0, 0};
    for (const float across : tiny) {
        SCOPED_TRACE(across);
        iKDTree::Ray ray;
        // Taken at face value, -1e-19 would bring the ray down by 0.05 at t = 5e17, within the
        // range and over the triangle, so a component that is not treated as 0 shows up as a hit.
        ray.Set({0, 0, 0.05f}, {1, 0, across}, 0, 0, 0.0, 1e18);
        EXPECT_EQ(iKDTree::IntersectTriangle(floor, ray, nullptr), 0);
        EXPECT_EQ(ray.tmax, 1e18);
        // A sphere 0.1 away along the tiny component alone.
        const float along = std::signbit(across) ? -1.0f : 1.0f;
        ray.Set({0, 0, 0}, {across, 0, 0}, 0, 0, 0.0, 1e18);
        // The radius is 0.01, so at 1e-19 per unit of t the sphere would be reached at 9e17, again
        // before tmax.
        EXPECT_EQ(iKDTree::IntersectSphere({0.1f * along, 0, 0}, 1e-4f, ray), 0);
        EXPECT_EQ(ray.tmax, 1e18);
    }
    // The same elements on the way of rays that do move.
    iKDTree::Ray ray;
    ray.Set({0, 0, 0.05f}, {1, 0, -1e-3f}, 0, 0, 0.0, 1e18);
    EXPECT_EQ(iKDTree::IntersectTriangle(floor, ray, nullptr), 2);
    // The ray sinks 1e-3 per unit of t and starts 0.05 above the triangle: t = 50.
    EXPECT_NEAR(ray.tmax, 50.0, 1e-3);
    ray.Set({0, 0, 0}, {1e-3f, 0, 0}, 0, 0, 0.0, 1e18);
    EXPECT_EQ(iKDTree::IntersectSphere({0.1f, 0, 0}, 1e-4f, ray), 1);
    // The near side of the sphere is at 0.1 - 0.01 = 0.09, which takes t = 90 at 1e-3.
    EXPECT_NEAR(ray.tmax, 90.0, 1e-3);
}

// A ray with a NaN or an infinity in its origin or direction has no positions:
// it meets no element and the tree finds nothing, its tmax untouched.
TEST(KdTreeElementTests, RaysWithANaNOrAnInfinityMeetNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SphereTree spheres;
    ElementTree boxes;
    for (int i = 0; i < 64; ++i) {
        // Turns i into a place in a lattice of 4 by 4 by 4: element 5 is at (1, 1, 0).
        const Vector center = {static_cast<float>(i % 4), static_cast<float>(i / 4 % 4), static_cast<float>(i / 16)};
        spheres.spheres.emplace_back(center, 0.6f);
        boxes.boxes.push_back({add(center, {-0.45f, -0.45f, -0.45f}), add(center, {0.45f, 0.45f, 0.45f})});
    }
    spheres.Build(64, false, false, false);
    boxes.Build(64, false, false, false);
    struct Case {
        Vector origin;
        Vector direction;
    };
    // Most of these start below element 5 or run towards the lattice, so the ray would have
    // something to meet if it were finite.
    const Case cases[] = {
        {{1, 1, -2}, {nan, 0, 1}},        {{1, 1, -2}, {0, nan, 1}},    {{1, 1, -2}, {0, 0, kInfinity}},
        {{1, 1, -2}, {-kInfinity, 0, 1}}, {{nan, 1, -2}, {0, 0, 1}},    {{1, 1, -kInfinity}, {0, 0, 1}},
        {{1, kInfinity, 1}, {0, -1, 0}},  {{1, 1, 1}, {nan, nan, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << " " << c.origin.y << " " << c.origin.z << " along "
                                        << c.direction.x << " " << c.direction.y << " " << c.direction.z);
        iKDTree::Ray start;
        start.Set(c.origin, c.direction, 0, 0, 0.0, 10.0);
        iKDTree::Ray ray = start;
        // One ray serves the whole block of checks, which also shows that no test leaves a changed
        // tmax for the next.
        EXPECT_EQ(iKDTree::IntersectBox(boxes.boxes[5], ray, false), 0);
        EXPECT_EQ(iKDTree::IntersectBox(boxes.boxes[5], ray, true), 0);
        EXPECT_EQ(iKDTree::IntersectSphere(spheres.spheres[5].first, 0.36f, ray), 0);
        EXPECT_EQ(ray.tmax, 10.0);
        for (iKDTree* tree : {static_cast<iKDTree*>(&spheres), static_cast<iKDTree*>(&boxes)}) {
            EXPECT_EQ(tree->RayCastNode(&tree->root, ray, nullptr, 0.0f, nullptr), -1);
            EXPECT_EQ(ray.tmax, 10.0);
        }
    }
}

TEST(KdTreeElementTests, BoxDistances) {
    const Box box = {{0, 0, 0}, {2, 4, 6}};
    struct Case {
        Vector p;
        // Both are squared distances. For (3, 5, 1) the nearest point of the box is 1 away in x
        // and in y, and the farthest corner is 3, 5 and 5 away.
        float distance, farthest;
    };
    const Case cases[] = {
        {{1, 1, 1}, 0, 1 + 9 + 25},  {{0, 1, 1}, 0, 4 + 9 + 25},  // on the min face
        {{2, 1, 1}, 0, 4 + 9 + 25},                               // on the max face: outside, at distance 0
        {{-1, 1, 1}, 1, 9 + 9 + 25}, {{3, 5, 1}, 1 + 1, 9 + 25 + 25}, {{-1, -2, 9}, 1 + 4 + 9, 9 + 36 + 81},
        {{1, 2, 3}, 0, 1 + 4 + 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iKDTree::DistanceToBox(box, c.p), c.distance) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_EQ(iKDTree::FarthestCornerDistance(box, c.p), c.farthest) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
    // An axis that does not count stays 0 however far its faces lie.
    Box huge;
    huge.SetInfinite();
    // The x face is 3 from the point, so 9 is expected. The faces on y and z are so far off that
    // squaring their distances could swamp the sum.
    huge.min.x = 5;
    EXPECT_EQ(iKDTree::DistanceToBox(huge, {2, 0, 0}), 9.0f);
}

TEST(KdTreeQueries, AnEmptyTreeFindsNothing) {
    // A tree that was never built and one built from no elements have to behave alike.
    for (const bool built : {false, true}) {
        ElementTree tree;
        if (built) tree.Build(0, false, false, true);
        iKDTree::Ray ray;
        ray.Set({0, 0, 0}, {1, 1, 1}, 1, 1, 0.0, 100.0);
        EXPECT_EQ(tree.RayCastNode(&tree.root, ray, nullptr, 0, nullptr), -1);
        EXPECT_FALSE(tree.IsInside({0, 0, 0}, 0));
        EXPECT_EQ(tree.ConeNearest(&tree.root, ray, nullptr), -1);
        iKDTree::NearestEntry entry{};
        EXPECT_EQ(tree.FindNearest({0, 0, 0}, &entry, 1, kInfinity, nullptr), 0);
        iArray<int> out;
        // Put in beforehand to show that a query that finds nothing still empties the array.
        out.Append(5);
        tree.CollectSphere({0, 0, 0}, 100.0f, out);
        EXPECT_EQ(out.Count(), 0);
    }
}

KAVO_SUITE_LABEL(KdTreeConcurrentQueries, threads);

// Several threads query one tree at once; each gets the answers one thread gets.
TEST(KdTreeConcurrentQueries, ThreadsShareOneTree) {
    const auto tree = boxTree(20000, 70);
    std::mt19937 random(71);
    std::vector<Vector> positions;
    for (int i = 0; i < 200; ++i) positions.push_back(randomPoint(random));
    // The lambda's entries, array and rays are its own on each call. The threads share only the
    // tree and the positions, and neither is changed.
    auto answers = [&tree, &positions] {
        std::vector<float> result;
        std::vector<iKDTree::NearestEntry> entries(8);
        iArray<int> out;
        for (const Vector& p : positions) {
            const int32_t found = tree->FindNearest(p, entries.data(), 8, kInfinity, nullptr);
            // Only distances go into the result. The counts and element numbers added below are
            // under 2^24 and so exact as floats.
            for (const auto& entry : sortedEntries(entries.data(), found)) result.push_back(entry.first);
            tree->CollectSphere(p, 0.03f, out);
            result.push_back(static_cast<float>(out.Count()));
            iKDTree::Ray ray;
            ray.Set(p, {0.3f, -0.5f, 1.0f}, 0.01f, 0.02f, 0.0, 10.0);
            // Copied before the ray cast narrows ray.tmax, since the cone query has to start with
            // the full range.
            iKDTree::Ray cone = ray;
            result.push_back(static_cast<float>(tree->RayCastNode(&tree->root, ray, nullptr, 0, nullptr)));
            result.push_back(static_cast<float>(tree->ConeNearest(&tree->root, cone, nullptr)));
        }
        return result;
    };
    const std::vector<float> expected = answers();
    // Sized before any thread starts, so the references the threads hold are not moved by a
    // growing vector.
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&result, &answers] { result = answers(); });
    // The results may be read only after the threads that write them have ended.
    for (std::thread& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace kdtree_query_test
