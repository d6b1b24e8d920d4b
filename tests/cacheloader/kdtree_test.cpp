/*
 * Checks a k-d tree over points, boxes or oriented boxes, from its small arithmetic rules up to
 * whole trees built by one thread or several. A test fills the element vectors of a TestTree, then
 * calls Build, or InitForInsert followed by Insert for one element after another; the leaves hold
 * indices into those vectors, so an element must be in its vector before it is built or inserted.
 * The results are read back by walking the leaves, counting how often each index turns up, and by
 * asking FindLeaf for the leaf at a position. Points must turn up exactly once, while boxes may
 * turn up in several leaves because a box can reach across a split.
 */
#include "cacheloader/kdtree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/cacheloader/kdtree_elements.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/support/suite_labels.h"
#include "utility/thread_pool.h"

namespace kdtree_test {
namespace {

using KUtils::Vector;
using Node = iKDTree::Node;

// Counts the splits on the longest path below the node, so a root that is itself a leaf has depth
// 0 and a single split gives 1.
int depthOf(const Node* node) {
    if (node->IsLeaf()) return 0;
    return 1 + std::max(depthOf(node->Child(0)), depthOf(node->Child(1)));
}

// How often each element appears in the leaves.
std::vector<int> occurrences(const iKDTree& tree, size_t elements) {
    std::vector<int> seen(elements, 0);
    for (const Node* leaf : leavesOf(tree)) {
        // at() throws for an index outside the element range, so a stale or corrupt index ends the
        // test instead of writing past the counters.
        for (int32_t element : indicesOf(leaf)) seen.at(static_cast<size_t>(element))++;
    }
    return seen;
}

// The rule for points, which a split sends to one side only: 0 means a lost point, 2 a duplicated
// one.
bool eachOnce(const std::vector<int>& seen) {
    return std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; });
}

// The weaker rule for boxes: one that straddles a plane is listed on both sides, so only a count
// of 0 is an error.
bool eachAtLeastOnce(const std::vector<int>& seen) {
    return std::all_of(seen.begin(), seen.end(), [](int n) { return n >= 1; });
}

// Searches the leaf's index array in place. Just the first count entries are meaningful, since the
// array's capacity can be larger.
bool leafHolds(const Node* leaf, int32_t element) {
    const int32_t* begin = leaf->Indices();
    const int32_t* end = begin + leaf->count;
    return std::find(begin, end, element) != end;
}

// An axis value of 3 marks a split by an oblique plane; 0 to 2 are splits across x, y and z.
int countObliqueSplits(const Node* node) {
    if (node->IsLeaf()) return 0;
    return (node->axis == 3 ? 1 : 0) + countObliqueSplits(node->Child(0)) + countObliqueSplits(node->Child(1));
}

// Every box made here spans 0 to 1 on y and z, so all the centres coincide there and x is the only
// axis that can separate them.
Box unitBox(float x0, float x1) { return {{x0, 0.0f, 0.0f}, {x1, 1.0f, 1.0f}}; }

TEST(KdTreeRules, SplitRuleWeighsTheElementsOnBothSides) {
    struct Case {
        int32_t count, left, right;
        bool accepted;
    };
    // The arguments are the total and the sizes of the two sides; what the sides add up to beyond
    // the total is the number of straddlers. The larger side must stay below the total less 2 and
    // less a charge for the straddlers: 20 of them cost 2, 80 cost 10. Many straddlers therefore
    // rule out a split even when both sides shrink.
    const Case cases[] = {
        {100, 60, 60, true},   // 20 on both sides: 60 < 100 - 2 - 2
        {100, 99, 2, false},   // 99 < 98 fails
        {100, 50, 50, true},   // a clean halving
        {100, 97, 3, true},    // 97 < 98
        {100, 98, 2, false},   // one element too many on the big side
        {16, 16, 1, false},    // everything on one side
        {100, 90, 90, false},  // 80 straddle: 90 < 88 fails
    };
    for (const Case& c : cases) {
        EXPECT_EQ(iKDTree::AcceptsSplit(c.count, c.left, c.right), c.accepted)
            << c.count << " " << c.left << " " << c.right;
    }
}

TEST(KdTreeRules, ParallelDepthHalvesTheWorkerCountAndIsCapped) {
    // From two threads on, the depth is the whole part of the base-2 logarithm less one: 8 gives
    // 2, and 15 still gives 2. It stops rising at 5, reached with 64 threads. With 0 or 1 thread
    // it is -1, the value a single-threaded build also reports.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, -1}, {1, -1},  {2, 0},   {3, 0},    {4, 1},
        {7, 1},  {8, 2},   {15, 2},  {16, 3},   {63, 4},
        {64, 5}, {127, 5}, {128, 5}, {4096, 5}, {std::numeric_limits<int32_t>::max(), 5}};
    for (const auto& [threads, depth] : cases) EXPECT_EQ(iKDTree::ParallelDepth(threads), depth) << threads;
}

TEST(KdTreeRules, DirectionHelpers) {
    double sums[3][3] = {};
    const double v[3] = {-1.0, 2.0, -3.0};
    iKDTree::AccumulateAligned(sums, v);
    // Row i adds v with its sign chosen so that component i is positive. For row 0, v[0] is -1, so
    // v is negated to (1, -2, 3); for row 1, v[1] is 2 and v goes in unchanged. Opposite vectors
    // thus reinforce each other in the sums instead of cancelling.
    const double expected[3][3] = {{1.0, -2.0, 3.0}, {-1.0, 2.0, -3.0}, {1.0, -2.0, 3.0}};
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(sums[i][c], expected[i][c]) << i << c;
    }

    // The squared row lengths are 9, 9 and 3: a tie goes to the lower index. In the next table
    // they are 1, 1 and 4, so the sign of the -2 plays no part.
    const double tied[3][3] = {{0, 3, 0}, {3, 0, 0}, {1, 1, 1}};
    EXPECT_EQ(iKDTree::LongestOfThree(tied), 0);
    const double third[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -2}};
    EXPECT_EQ(iKDTree::LongestOfThree(third), 2);

    struct Case {
        double v[3];
        int axis;
    };
    // Magnitudes are compared, not signed values: {-3, -2, 1} gives axis 2, although -3 is the
    // smallest number. Equal magnitudes go to the lower axis, as in {2, 1, 1}, which gives 1.
    const Case cases[] = {
        {{3, 2, 1}, 2}, {{-3, -2, 1}, 2}, {{3, 1, 2}, 1}, {{1, 2, 3}, 0},
        {{2, 2, 2}, 0}, {{2, 1, 1}, 1},   {{1, 1, 0}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(iKDTree::SmallestAxis(c.v), c.axis) << c.v[0] << c.v[1] << c.v[2];
}

TEST(KdTreeRules, SplitBelowIsTheLargestFloatUnderTheMean) {
    EXPECT_EQ(iKDTree::SplitBelow(0.5), std::nextafter(0.5f, 0.0f));
    // The float next below zero is the smallest negative denormal, so a coordinate of exactly 0
    // still lies above the split when the mean is 0.
    EXPECT_EQ(iKDTree::SplitBelow(0.0), -std::numeric_limits<float>::denorm_min());
    const double between = 0.1;  // not a float: its nearest float lies above it
    // Rounding 0.1 to float gives a value above 0.1, so a plain cast would put the split over the
    // mean. The pair of checks pins the result from both sides: it is below the mean, and the next
    // float up is not.
    EXPECT_LT(static_cast<double>(iKDTree::SplitBelow(between)), between);
    EXPECT_GE(static_cast<double>(std::nextafter(iKDTree::SplitBelow(between), 1.0f)), between);
}

TEST(KdTreeRules, RaySetUsesExactClampedReciprocals) {
    iKDTree::Ray ray;
    // Two zero components that differ only in sign: a division would give infinities, and the
    // clamp turns them into -1e18 and 1e18. The sign entry must follow the negative zero too, or
    // it would disagree with its reciprocal.
    ray.Set({1, 2, 3}, {4.0f, -0.0f, 0.0f}, 0.5f, 0.25f, 0.1, 9.0);
    EXPECT_EQ(ray.origin[0], 1.0);
    EXPECT_EQ(ray.origin[2], 3.0);
    EXPECT_EQ(ray.reciprocal[0], 0.25f);
    EXPECT_EQ(ray.reciprocal[1], -1e18f);
    EXPECT_EQ(ray.reciprocal[2], 1e18f);
    EXPECT_EQ(ray.sign[0], 0);
    EXPECT_EQ(ray.sign[1], 1);
    EXPECT_EQ(ray.sign[2], 0);
    EXPECT_EQ(ray.tmin, 0.1);
    EXPECT_EQ(ray.tmax, 9.0);
    EXPECT_EQ(ray.radius, 0.5f);
    EXPECT_EQ(ray.radiusSlope, 0.25f);
    // The direction is (4, 0, 0), of squared length 16. The direction is not normalised first, so
    // its length shows up here and in the reciprocal 0.25.
    EXPECT_EQ(ray.inverseLengthSquared, 1.0f / 16.0f);

    // 1e-30 is not zero, but its reciprocal of about 1e30 is past the limit and is clamped as
    // well. The second Set on the same ray must overwrite what the first one left.
    ray.Set({0, 0, 0}, {3.0f, 1e-30f, -7.0f}, 0, 0, 0, 1);
    EXPECT_EQ(ray.reciprocal[0], 1.0f / 3.0f);
    EXPECT_EQ(ray.reciprocal[1], 1e18f);
    EXPECT_EQ(ray.reciprocal[2], 1.0f / -7.0f);
    EXPECT_EQ(ray.sign[2], 1);
}

TEST(KdTreeRules, PerformanceCounterNeverGoesBackwards) {
    int64_t slot = 0;
    int64_t previous = ReadPerformanceCounter(slot);
    // The call returns a reference to the slot it has just written. The loop below copies each
    // reading into a value, because a kept reference would change with the next call.
    EXPECT_EQ(&ReadPerformanceCounter(slot), &slot);
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = ReadPerformanceCounter(slot);
        EXPECT_GE(now, previous);
        previous = now;
    }
    EXPECT_GT(previous, 0);
}

TEST(KdTreeRules, PoolHelpersCreateOnlyIntoNullAndDeleteWhatIsHeld) {
    KUtils::ThreadManager* manager = nullptr;
    iKDTree::CreateThreadManager(manager);
    ASSERT_NE(manager, nullptr);
    KUtils::ThreadManager* first = manager;
    // The pointer already holds a manager, so this call must leave it alone; replacing it would
    // lose the first one.
    iKDTree::CreateThreadManager(manager);
    EXPECT_EQ(manager, first);
    iKDTree::DeleteThreadManager(manager);
    EXPECT_EQ(manager, nullptr);
    // Deleting resets the pointer to null, which makes a second delete through the same pointer a
    // call with nothing to do.
    iKDTree::DeleteThreadManager(manager);
    EXPECT_EQ(manager, nullptr);
    EXPECT_NE(iKDTree::JobManager(), nullptr);
}

TEST(KdTreeRules, NodePoolHandsOutAdjacentPairsFromBlocksOf1024) {
    iKDTree::NodePool<Node> pool;
    Node* previous = nullptr;
    // Takes 512 pairs, exactly one block of 1024 nodes. Within a block each pair starts two nodes
    // after the one before, and the two siblings of a pair are always neighbours.
    for (int i = 0; i < iKDTree::kBlockNodes / 2; ++i) {
        Node* pair = pool.TakePair();
        if (previous) {
            EXPECT_EQ(pair, previous + 2);
        }
        EXPECT_TRUE(pair[0].IsLeaf() && pair[1].IsLeaf());
        EXPECT_EQ(pair[1].count, 0);
        EXPECT_TRUE(pair[1].box.IsEmpty());
        previous = pair;
    }
    EXPECT_EQ(pool.BlockCount(), 1);
    // An owned leaf array goes with its node.
    previous->items = new int32_t[4];
    // The 513th pair no longer fits the first block, so a second one is opened.
    pool.TakePair();
    EXPECT_EQ(pool.BlockCount(), 2);
    pool.Clear();
    EXPECT_EQ(pool.BlockCount(), 0);
    // A cleared pool must be usable again and start with a fresh block.
    pool.TakePair();
    EXPECT_EQ(pool.BlockCount(), 1);
}

TEST(KdTreeBuild, BoxLeavesHoldUpTo15Elements) {
    // 15 and 16 sit on either side of the limit. With 16 the centres run from 0.25 to 15.25, their
    // mean is 7.75, and no box reaches across it: 8 boxes go to each side, well inside what the
    // split rule accepts.
    for (int n : {15, 16}) {
        TestTree tree;
        for (int i = 0; i < n; ++i) tree.boxes.push_back(unitBox(static_cast<float>(i), i + 0.5f));
        tree.Build(n, false, false, false);
        EXPECT_EQ(tree.root.IsLeaf(), n == 15) << n;
        EXPECT_EQ(tree.flags, iKDTree::kBuilt);
        EXPECT_TRUE(eachAtLeastOnce(occurrences(tree, static_cast<size_t>(n))));
    }
}

TEST(KdTreeBuild, PointLeavesHoldUpTo31PointsAndCoincidentOnesStayTogether) {
    TestTree fewer;
    // One point short of the number at which a split is tried, so nothing is counted as coincident
    // here.
    fewer.points = randomPoints(31, 1);
    fewer.Build(31, false, false, true);
    EXPECT_TRUE(fewer.root.IsLeaf());
    EXPECT_EQ(fewer.flags, iKDTree::kPoints | iKDTree::kBuilt);
    EXPECT_EQ(fewer.coincidentCount, 0);

    TestTree same;
    // Enough points to try a split, but no plane can part equal ones. The leaf stays larger than
    // the usual limit, and all 32 points are added to the coincident count.
    same.points.assign(32, Vector{0.25f, -3.0f, 7.0f});
    same.Build(32, false, false, true);
    EXPECT_TRUE(same.root.IsLeaf());
    EXPECT_EQ(same.root.count, 32);
    EXPECT_EQ(same.coincidentCount, 32);
    EXPECT_EQ(same.coincidentFlag & 1, 1);

    TestTree enough;
    enough.points = randomPoints(32, 1);
    enough.Build(32, false, false, true);
    EXPECT_FALSE(enough.root.IsLeaf());
    EXPECT_EQ(enough.coincidentFlag, 0);
}

TEST(KdTreeBuild, BoxesAtTheMeanGoRightOnlyWhenTheyDoNotReachBelowIt) {
    // The centres' mean on x is 0; y and z cannot be split.
    TestTree tree;
    // These two groups of eight have centres at -9.5 and 9.5, which cancel out. The centres of the
    // five boxes added below are 0, -0.5, 0.5, -1.25 and 1.25, which also sum to 0. Changing one
    // box without balancing it moves the mean and spoils every expectation that follows.
    for (int i = 0; i < 8; ++i) {
        tree.boxes.push_back(unitBox(-10.0f, -9.0f));
        tree.boxes.push_back(unitBox(9.0f, 10.0f));
    }
    const int32_t onTheMean = 16;          // [0, 0]
    const int32_t endingAtTheMean = 17;    // [-1, 0]
    const int32_t startingAtTheMean = 18;  // [0, 1]
    const int32_t belowTheMean = 19;       // [-2, -0.5]
    tree.boxes.push_back(unitBox(0.0f, 0.0f));
    tree.boxes.push_back(unitBox(-1.0f, 0.0f));
    tree.boxes.push_back(unitBox(0.0f, 1.0f));
    tree.boxes.push_back(unitBox(-2.0f, -0.5f));
    tree.boxes.push_back(unitBox(0.5f, 2.0f));
    tree.Build(static_cast<int32_t>(tree.boxes.size()), false, false, false);

    ASSERT_EQ(tree.root.axis, 0);
    EXPECT_EQ(tree.root.split, iKDTree::SplitBelow(0.0));
    // The left side gets 8 + 2 boxes and the right 8 + 4. Both are under 16, so the children are
    // leaves and their indices can be read directly.
    const std::vector<int32_t> left = indicesOf(tree.root.Child(0));
    const std::vector<int32_t> right = indicesOf(tree.root.Child(1));
    auto holds = [](const std::vector<int32_t>& list, int32_t element) {
        return std::count(list.begin(), list.end(), element) == 1;
    };
    EXPECT_FALSE(holds(left, onTheMean));
    EXPECT_TRUE(holds(right, onTheMean));
    EXPECT_TRUE(holds(left, endingAtTheMean));
    EXPECT_TRUE(holds(right, endingAtTheMean));
    EXPECT_FALSE(holds(left, startingAtTheMean));
    EXPECT_TRUE(holds(right, startingAtTheMean));
    EXPECT_TRUE(holds(left, belowTheMean));
    EXPECT_FALSE(holds(right, belowTheMean));
    // One extra entry over the 21 boxes: only the box from -1 to 0 is listed twice.
    EXPECT_EQ(left.size() + right.size(), tree.boxes.size() + 1);
}

TEST(KdTreeBuild, RandomPointTreeHoldsEveryPointOnceAndFindsItsLeaf) {
    TestTree tree;
    tree.points = randomPoints(100000, 7);
    tree.Build(100000, false, false, true);
    EXPECT_TRUE(eachOnce(occurrences(tree, tree.points.size())));
    EXPECT_EQ(tree.coincidentCount, 0);
    for (const Node* leaf : leavesOf(tree)) {
        EXPECT_LT(leaf->count, iKDTree::kMinPointSplit);
        for (int32_t element : indicesOf(leaf)) {
            ASSERT_TRUE(contains(leaf->box, tree.points[static_cast<size_t>(element)])) << element;
        }
    }
    for (int32_t i = 0; i < 100000; ++i) {
        ASSERT_TRUE(leafHolds(tree.FindLeaf(tree.points[static_cast<size_t>(i)]), i)) << i;
    }
    // The root's box is the points' bounds, grown a little.
    EXPECT_LT(tree.root.box.min.x, 0.0001f);
    EXPECT_GT(tree.root.box.max.x, 0.9999f);
}

TEST(KdTreeBuild, RandomBoxTreeLeavesMeetTheirBoxes) {
    TestTree tree;
    tree.boxes = randomBoxes(100000, 8);
    tree.Build(100000, false, false, false);
    EXPECT_TRUE(eachAtLeastOnce(occurrences(tree, tree.boxes.size())));
    EXPECT_FALSE(tree.root.IsLeaf());
    for (const Node* leaf : leavesOf(tree)) {
        for (int32_t element : indicesOf(leaf)) {
            ASSERT_TRUE(meets(leaf->box, tree.boxes[static_cast<size_t>(element)])) << element;
        }
    }
}

TEST(KdTreeBuild, RandomOrientedTreeUsesObliquePlanesAndLeavesMeetTheirBoxes) {
    TestTree tree;
    tree.oriented = randomOrientedBoxes(100000, 9);
    tree.Build(100000, true, false, true);
    // Points were asked for as well, but the flag for points is missing: oriented wins when both
    // are passed.
    EXPECT_EQ(tree.flags, iKDTree::kOriented | iKDTree::kBuilt);
    EXPECT_TRUE(eachAtLeastOnce(occurrences(tree, tree.oriented.size())));
    EXPECT_GT(countObliqueSplits(&tree.root), 0);
    for (const Node* leaf : leavesOf(tree)) {
        for (int32_t element : indicesOf(leaf)) {
            ASSERT_TRUE(meets(leaf->box, boundsOf(tree.oriented[static_cast<size_t>(element)]))) << element;
        }
    }
    // Every element's centre finds a leaf that holds the element.
    for (int32_t i = 0; i < 100000; i += 97) {
        EXPECT_TRUE(leafHolds(tree.FindLeaf(tree.oriented[static_cast<size_t>(i)].center), i)) << i;
    }
}

TEST(KdTreeBuild, SingleThreadedProgressRunsTo65536) {
    TestTree tree;
    tree.points = randomPoints(50000, 3);
    std::vector<int32_t> totals;
    // Returning 0 lets the build go on; another test returns 1 to stop it. The argument is the
    // running total, not a step, hence the checks that it never falls and ends at the full amount.
    tree.onProgress = [&totals](int32_t total) {
        totals.push_back(total);
        return 0;
    };
    tree.Build(50000, false, false, true);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), iKDTree::kProgressTotal);
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()));
    EXPECT_LE(totals.size(), 256u);
}

TEST(KdTreeBuild, AStopRequestEndsTheBuildWithAShallowValidTree) {
    TestTree points;
    points.points = randomPoints(100000, 4);
    int calls = 0;
    points.onProgress = [&calls](int32_t) { return ++calls, 1; };
    points.Build(100000, false, false, true);
    // Once the callback has asked for a stop it is not called again.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(points.flags & iKDTree::kBuilt, iKDTree::kBuilt);
    // The build still finishes as a usable tree: dividing stops near the depth down to which
    // progress is reported, and what is left over stays in large leaves.
    EXPECT_LE(depthOf(&points.root), iKDTree::kProgressDepth + 1);
    EXPECT_TRUE(eachOnce(occurrences(points, points.points.size())));
    // Leaves the stop left undivided still hold their points inside their boxes.
    for (const Node* leaf : leavesOf(points)) {
        for (int32_t element : indicesOf(leaf)) {
            ASSERT_TRUE(contains(leaf->box, points.points[static_cast<size_t>(element)])) << element;
        }
    }
    for (int32_t i = 0; i < 100000; i += 101) {
        EXPECT_TRUE(leafHolds(points.FindLeaf(points.points[static_cast<size_t>(i)]), i)) << i;
    }

    TestTree boxes;
    boxes.boxes = randomBoxes(20000, 5);
    boxes.onProgress = [](int32_t) { return 1; };
    boxes.Build(20000, false, false, false);
    EXPECT_LE(depthOf(&boxes.root), iKDTree::kProgressDepth + 1);
    EXPECT_TRUE(eachAtLeastOnce(occurrences(boxes, boxes.boxes.size())));
}

TEST(KdTreeBuild, PointsThatCannotBeSeparatedAreCountedAndLogged) {
    ScratchFolder scratch;
    TestTree tree;
    tree.points = randomPoints(40, 6);
    // The mean along x is then no number, and every point lands on one side.
    tree.points[5].x = std::numeric_limits<float>::quiet_NaN();
    tree.Build(40, false, false, true);
    EXPECT_TRUE(tree.root.IsLeaf());
    EXPECT_EQ(tree.root.count, 40);
    // All 40 points are counted although they differ: the count covers every point of a leaf that
    // could not be divided, not just equal ones.
    EXPECT_EQ(tree.coincidentCount, 40);
    EXPECT_EQ(tree.coincidentFlag & 1, 1);
    EXPECT_THAT(scratch.log(), testing::HasSubstr("error in tree division n:40 \r\n"));
}

TEST(KdTreeBuild, IdenticalOrientedBoxesStayInOneLeaf) {
    // No direction can be found among them: no plane is tried that would sort them to neither side.
    TestTree tree;
    tree.oriented.assign(20, iKDTree::OrientedBox{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0.5f, 0.5f, 0.5f}});
    tree.Build(20, true, false, false);
    EXPECT_TRUE(tree.root.IsLeaf());
    EXPECT_EQ(tree.root.count, 20);
}

TEST(KdTreeBuild, ClearAndRebuildStartOver) {
    TestTree tree;
    tree.points = randomPoints(5000, 10);
    tree.Build(5000, false, false, true);
    tree.Clear();
    EXPECT_EQ(tree.flags, 0);
    EXPECT_TRUE(tree.root.IsLeaf());
    EXPECT_EQ(tree.root.count, 0);
    EXPECT_EQ(tree.sharedIndices, nullptr);
    tree.boxes = randomBoxes(3000, 11);
    // Builds twice with no Clear between, so the second Build must itself discard the nodes and
    // indices of the first.
    tree.Build(3000, false, false, false);
    tree.Build(3000, false, false, false);
    EXPECT_TRUE(eachAtLeastOnce(occurrences(tree, 3000)));

    TestTree empty;
    // Building from nothing is allowed and still sets the built flag, with the root as an empty
    // leaf.
    empty.Build(0, false, false, true);
    EXPECT_TRUE(empty.root.IsLeaf());
    EXPECT_EQ(empty.root.count, 0);
    EXPECT_EQ(empty.flags, iKDTree::kPoints | iKDTree::kBuilt);
}

TEST(KdTreeInsert, InsertedPointsAreFoundOneByOne) {
    TestTree tree;
    tree.points = randomPoints(10000, 12);
    tree.InitForInsert(true);
    EXPECT_EQ(tree.flags, iKDTree::kPoints | iKDTree::kBuilt);
    for (int32_t i = 0; i < 10000; ++i) tree.Insert(&tree.root, i);
    EXPECT_FALSE(tree.root.IsLeaf());
    // An inner node's count keeps the number of elements below it, so Insert has to raise it at
    // each node it passes on the way down.
    EXPECT_EQ(tree.root.count, 10000);
    EXPECT_TRUE(eachOnce(occurrences(tree, tree.points.size())));
    for (int32_t i = 0; i < 10000; ++i) {
        ASSERT_TRUE(leafHolds(tree.FindLeaf(tree.points[static_cast<size_t>(i)]), i)) << i;
    }
}

TEST(KdTreeInsert, APointOnAnAxisSplitIsInsertedRightButFoundLeft) {
    TestTree tree;
    tree.points = randomPoints(32, 13);
    tree.InitForInsert(true);
    for (int32_t i = 0; i < 32; ++i) tree.Insert(&tree.root, i);
    ASSERT_FALSE(tree.root.IsLeaf());
    // Copies an existing point and replaces only the coordinate on the split axis, so that it lies
    // exactly on the root's plane. Insert sends such a tie right and FindLeaf sends it left; the
    // two comparisons differ, and this test pins both.
    Vector onSplit = tree.points[0];
    (tree.root.axis == 0 ? onSplit.x : tree.root.axis == 1 ? onSplit.y : onSplit.z) = tree.root.split;
    tree.points.push_back(onSplit);
    tree.Insert(&tree.root, 32);
    EXPECT_TRUE(leafHolds(tree.root.Child(1), 32));
    EXPECT_FALSE(leafHolds(tree.root.Child(0), 32));
    EXPECT_EQ(tree.FindLeaf(onSplit), tree.root.Child(0));
}

TEST(KdTreeInsert, InsertingAfterAnAbortedBuildGrowsFullLeaves) {
    TestTree tree;
    tree.points = randomPoints(20000, 14);
    tree.onProgress = [](int32_t) { return 1; };
    // Only the first 10000 points are built; the others are already in the vector for the inserts
    // further down.
    tree.Build(10000, false, false, true);
    // Gives each leaf an array of its own, with room for at least the number of points at which a
    // split is tried. Larger leaves get exactly their own count, so they have no spare room.
    tree.OwnLeafArrays(&tree.root);
    for (const Node* leaf : leavesOf(tree)) {
        EXPECT_EQ(leaf->ownsItems, 1);
        EXPECT_EQ(leaf->capacity, std::max(leaf->count, iKDTree::kMinPointSplit));
    }
    // The undivided leaves are full: each insert must grow one (the sanitizers watch the writes).
    for (int32_t i = 10000; i < 20000; ++i) tree.Insert(&tree.root, i);
    EXPECT_TRUE(eachOnce(occurrences(tree, tree.points.size())));
    for (int32_t i = 0; i < 20000; i += 7) {
        EXPECT_TRUE(leafHolds(tree.FindLeaf(tree.points[static_cast<size_t>(i)]), i)) << i;
    }
}

TEST(KdTreeInsert, ALeafThatCannotBeSplitKeepsGrowing) {
    // With no number in the mean along x every point lands on one side: the leaf stays whole.
    TestTree tree;
    tree.points = randomPoints(100, 17);
    for (Vector& p : tree.points) p.x *= 10;
    tree.points[3].x = std::numeric_limits<float>::quiet_NaN();
    tree.InitForInsert(true);
    for (int32_t i = 0; i < 100; ++i) tree.Insert(&tree.root, i);
    EXPECT_TRUE(tree.root.IsLeaf());
    // 100 points are far beyond the 32 at which a leaf is normally divided, so every failed split
    // must be followed by growth rather than by a lost point.
    EXPECT_EQ(tree.root.count, 100);
    EXPECT_GE(tree.root.capacity, 100);
    EXPECT_TRUE(eachOnce(occurrences(tree, tree.points.size())));
}

TEST(KdTreeInsert, InsertingIntoABuiltPointTreeLeavesTheSharedArrayAlone) {
    TestTree tree;
    tree.points = randomPoints(3000, 15);
    tree.Build(2000, false, false, true);
    // Copied before the inserts, since the comparison needs the old contents. The leaves of a
    // finished build lie in this one array, and a leaf growing in place would overwrite its
    // neighbour's indices.
    const std::vector<int32_t> shared(tree.sharedIndices, tree.sharedIndices + 2000);
    for (int32_t i = 2000; i < 3000; ++i) tree.Insert(&tree.root, i);
    EXPECT_EQ(std::vector<int32_t>(tree.sharedIndices, tree.sharedIndices + 2000), shared);
    EXPECT_TRUE(eachOnce(occurrences(tree, tree.points.size())));
}

TEST(KdTreeInsert, CoincidentPointsAtADegenerateLeafAreKeptAndCounted) {
    TestTree tree;
    tree.points.assign(5, Vector{1.0f, 2.0f, 3.0f});
    tree.points.push_back({4.0f, 5.0f, 6.0f});
    tree.InitForInsert(true);
    for (int32_t i = 0; i < 5; ++i) tree.Insert(&tree.root, i);
    EXPECT_EQ(tree.root.count, 5);
    // Five equal points raise the counter to 3, and the different sixth point leaves it there.
    EXPECT_EQ(tree.coincidentCount, 3);
    EXPECT_EQ(tree.coincidentFlag, 1);
    tree.Insert(&tree.root, 5);
    EXPECT_EQ(tree.root.count, 6);
    EXPECT_EQ(tree.coincidentCount, 3);
    EXPECT_TRUE(eachOnce(occurrences(tree, tree.points.size())));

    // A degenerate leaf below a split: the counts above it stay right too.
    TestTree deep;
    deep.points = randomPoints(16, 16);
    // Appends 17 equal points at x = 10, far from the first 16. The 32nd insert divides the root
    // into 16 and 16, and the 33rd then goes to a right leaf whose points all coincide. That one
    // insert accounts for the coincident count of 1.
    deep.points.resize(33, Vector{10.0f, 0.5f, 0.5f});
    deep.InitForInsert(true);
    for (int32_t i = 0; i < 33; ++i) deep.Insert(&deep.root, i);
    ASSERT_FALSE(deep.root.IsLeaf());
    EXPECT_EQ(deep.root.Child(1)->count, 17);
    EXPECT_EQ(deep.root.count, 33);
    EXPECT_EQ(deep.coincidentCount, 1);
    EXPECT_TRUE(eachOnce(occurrences(deep, deep.points.size())));
}

// Runs with KAVO_NUM_THREADS=8 (set for this suite by the test registration).
class KdTreeParallel : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a wrong thread count is
    // reported as such and not as a puzzling depth mismatch.
    void SetUp() override { ASSERT_EQ(KUtils::getDefaultThreadCount(), 8) << "run with KAVO_NUM_THREADS=8"; }

    // Walks both trees in step and expects the same shape, planes and leaf contents. ASSERT leaves
    // just the current call, so after a mismatch in one subtree its sibling is still compared.
    static void expectSameTrees(const Node* a, const Node* b) {
        ASSERT_EQ(a->axis, b->axis);
        ASSERT_EQ(a->count, b->count);
        if (a->IsLeaf()) {
            ASSERT_EQ(indicesOf(a), indicesOf(b));
            return;
        }
        ASSERT_EQ(a->split, b->split);
        expectSameTrees(a->Child(0), b->Child(0));
        expectSameTrees(a->Child(1), b->Child(1));
    }
};

KAVO_SUITE_LABEL(KdTreeParallel, threads);

TEST_F(KdTreeParallel, BuildsTheSameLeavesAsOneThread) {
    TestTree single;
    TestTree parallel;
    single.points = parallel.points = randomPoints(20000, 20);
    single.boxes = parallel.boxes = randomBoxes(20000, 21);
    single.oriented = parallel.oriented = randomOrientedBoxes(20000, 22);
    // Mode 0 builds points, 1 boxes and 2 oriented boxes, on the same two trees without clearing
    // them, so each round also checks that nothing of the previous kind remains.
    for (int mode = 0; mode < 3; ++mode) {
        const bool oriented = mode == 2;
        const bool points = mode == 0;
        single.Build(20000, oriented, false, points);
        parallel.Build(20000, oriented, true, points);
        EXPECT_EQ(single.parallelDepth, -1);
        // Eight threads give a parallel depth of 2, as in the table of the rules test.
        EXPECT_EQ(parallel.parallelDepth, 2);
        expectSameTrees(&single.root, &parallel.root);
        EXPECT_EQ(single.coincidentCount, parallel.coincidentCount);
    }
}

TEST_F(KdTreeParallel, AStopRequestLeavesEveryElementReachable) {
    TestTree tree;
    tree.points = randomPoints(200000, 23);
    tree.onProgress = [](int32_t) { return 1; };
    tree.Build(200000, false, true, true);
    EXPECT_EQ(tree.flags & iKDTree::kBuilt, iKDTree::kBuilt);
    EXPECT_TRUE(eachOnce(occurrences(tree, tree.points.size())));

    tree.boxes = randomBoxes(50000, 24);
    // The callback set above is still in place, so this build over boxes is stopped as well.
    tree.Build(50000, false, true, false);
    EXPECT_TRUE(eachAtLeastOnce(occurrences(tree, tree.boxes.size())));
}

TEST_F(KdTreeParallel, ParallelProgressEndsAtTheTotal) {
    TestTree tree;
    tree.points = randomPoints(20000, 25);
    tree.Build(20000, false, true, true);
    // Read after Build has returned. No callback is set, so the total must be kept even when
    // nobody listens.
    EXPECT_EQ(tree.progressTotal, iKDTree::kProgressTotal);
}

}  // namespace
}  // namespace kdtree_test
