/*
 * Builds and updates a binary space partition over element indices, for boxes, oriented boxes or
 * points. Build fetches the elements' geometry into a temporary array and divides the root: a
 * split function measures a node and either keeps it a leaf or gives it a pair of pooled children,
 * then FinishDivision sets the children's boxes and divides them, inline or as two jobs. Boxes
 * that straddle a plane go to both children, while points are partitioned in place inside one
 * shared array. Concurrent divisions share the element array, the pools, the stop flag and the
 * progress counter. InitForInsert and Insert grow a point tree one element at a time instead.
 */
#include "cacheloader/kdtree.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "cacheloader/log_message.h"

using KUtils::Vector;

namespace {

// Timeout of each wait on a job at depth 0; a longer one would make the Progress calls, and with
// them the chance to stop a parallel build, rarer.
constexpr uint32_t kRootPollMs = 50;
// Below this depth a node's progress weight (65536 >> depth) is still nonzero.
constexpr int32_t kWeightedDepths = 17;

// Anything but 0 and 1 reads z, so the value 3 of an oblique node has to be kept out.
float axisOf(const Vector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The parentheses matter: without them the assignment would bind to v.z alone and the other two
// axes would stay unchanged.
void setAxis(Vector& v, int axis, float value) { (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value; }

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double length(const double v[3]) { return std::sqrt(dot3(v, v)); }

void toDoubles(const Vector& v, double out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// The sign comes in separately because -0.0f compares equal to 0.0f. The result is finite for zero
// and tiny input, so a later product with 0 gives 0 and not NaN: 1e-20 would give 1e20 and is
// clamped to 1e18, and a negative zero gives -1e18.
float clampedReciprocal(float value, bool negative) {
    constexpr float kMax = iKDTree::Ray::kMaxReciprocal;
    if (value == 0.0f) return negative ? -kMax : kMax;
    return std::clamp(1.0f / value, -kMax, kMax);
}

// Halving per level makes two children weigh as much as their parent: 8192 at depth 3, 4096 for
// each child at depth 4. The cut-off also prevents shifts by 32 or more, which are undefined.
int32_t progressWeight(int32_t depth) { return depth < kWeightedDepths ? iKDTree::kProgressTotal >> depth : 0; }

// |a0[axis]| + |a1[axis]| + |a2[axis]|: how far an oriented box reaches from its centre along an axis.
float halfExtent(const iKDTree::OrientedBox& element, int axis) {
    return std::fabs(axisOf(element.axes[0], axis)) + std::fabs(axisOf(element.axes[1], axis)) +
           std::fabs(axisOf(element.axes[2], axis));
}

Box boundsOf(const Box& element) { return element; }

// The smallest axis-aligned box around all eight corners. Half axes (1,1,0), (-1,1,0) and (0,0,2)
// reach 2 from the centre along x, y and z.
Box boundsOf(const iKDTree::OrientedBox& element) {
    const Vector reach = {halfExtent(element, 0), halfExtent(element, 1), halfExtent(element, 2)};
    const Vector& c = element.center;
    return {{c.x - reach.x, c.y - reach.y, c.z - reach.z}, {c.x + reach.x, c.y + reach.y, c.z + reach.z}};
}

void addCenter(const Box& element, double sum[3]) {
    for (int axis = 0; axis < 3; ++axis) {
        // Widening min first makes the addition run in double, so two large floats cannot
        // overflow.
        sum[axis] += (double{axisOf(element.min, axis)} + axisOf(element.max, axis)) / 2;
    }
}

void addCenter(const iKDTree::OrientedBox& element, double sum[3]) {
    sum[0] += element.center.x;
    sum[1] += element.center.y;
    sum[2] += element.center.z;
}

// The candidate plane of the largest extent per element on its larger side,
// among those the split rule accepts; the earlier one on equality.
class SplitChoice {
public:
    // Compares extent / larger side by cross-multiplying, without a division. Extent 10 with a
    // larger side of 6 beats a chosen extent 12 with 8, because 10 * 8 = 80 > 12 * 6 = 72. The
    // negated test also makes a NaN extent lose against an earlier choice.
    void Consider(int candidate, float extent, int32_t count, int32_t left, int32_t right) {
        if (!iKDTree::AcceptsSplit(count, left, right)) return;
        const int32_t big = std::max(left, right);
        if (chosen >= 0 && !(extent * static_cast<float>(bigOfChosen) > extentOfChosen * static_cast<float>(big))) {
            return;
        }
        chosen = candidate;
        extentOfChosen = extent;
        bigOfChosen = big;
    }

    // Stays -1 when every candidate was refused, which turns the node into a leaf.
    int chosen = -1;

private:
    float extentOfChosen = 0.0f;
    int32_t bigOfChosen = 0;
};

// The entries are uninitialised, so a node's count, not its capacity, says how many may be read.
int32_t* newIndexArray(int32_t room) { return new int32_t[static_cast<size_t>(std::max(room, 0))]; }

}  // namespace

int64_t& ReadPerformanceCounter(int64_t& slot) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widening before the multiplication keeps it in 64 bits even where time_t has 32; 2 s and 5
    // ns give 2000000005.
    slot = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return slot;
}

// An inner node's items point to children that belong to a pool, hence the early return. count is
// left alone, because GrowLeaf still needs it after the release.
void iKDTree::Node::ReleaseIndices() {
    if (!IsLeaf()) return;
    if (ownsItems) delete[] Indices();
    items = nullptr;
    capacity = 0;
}

// The two nodes must be neighbours, as Child reaches the right one by pointer offset. Blocks are
// allocated separately and never moved, so nodes handed out earlier keep their address while the
// pool grows.
template <typename NodeType>
NodeType* iKDTree::NodePool<NodeType>::TakePair() {
    lock.enter();
    // The last pair of a block starts at 1022; at 1024 a new block is due.
    if (!current || used > kBlockNodes - 2) {
        current = new NodeType[kBlockNodes];
        blocks.Append(current);
        used = 0;
    }
    NodeType* pair = current + used;
    used += 2;
    lock.unlock();
    return pair;
}

template <typename NodeType>
void iKDTree::NodePool<NodeType>::Clear() {
    for (int32_t i = 0; i < blocks.Count(); ++i) {
        // Each block is deleted through its exact type: Node has no virtual destructor and
        // WideNode is larger, so the two kinds cannot share a pool.
        NodeType* block = *blocks.Item(i);
        delete[] block;
    }
    blocks.Clear();
    // Without this reset the next TakePair would hand out nodes from a freed block.
    current = nullptr;
    used = 0;
}

// The member templates are defined here and not in the header, so these instantiations are what
// other translation units link against, for example through the inline destructor.
template class iKDTree::NodePool<iKDTree::Node>;
template class iKDTree::NodePool<iKDTree::WideNode>;

// The direction is not normalised, so t counts multiples of its length and inverseLengthSquared is
// kept for projections. Direction (0,0,2) gives the reciprocals 1e18, 1e18 and 0.5 and an
// inverseLengthSquared of 0.25; a zero direction gives 1e18 there.
void iKDTree::Ray::Set(const Vector& from, const Vector& towards, float startRadius, float slope, double start,
                       double end) {
    toDoubles(from, origin);
    direction[0] = towards.x;
    direction[1] = towards.y;
    direction[2] = towards.z;
    for (int axis = 0; axis < 3; ++axis) {
        const bool negative = std::signbit(direction[axis]);
        reciprocal[axis] = clampedReciprocal(direction[axis], negative);
        sign[axis] = negative ? 1 : 0;
    }
    tmin = start;
    tmax = end;
    radius = startRadius;
    radiusSlope = slope;
    const float lengthSquared = direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    inverseLengthSquared = clampedReciprocal(lengthSquared, false);
}

void iKDTree::MTDivide::run(void*) {
    // Already 1 since construction, so that a job still waiting for a thread does not look
    // finished to the root's poll.
    KUtils::storeShared(&running, 1);
    tree->DivideNode(node, depth);
    KUtils::storeShared(&running, 0);
    // Has to be the last access to this object: the waiting division may return and destroy the
    // record as soon as the event is set.
    finished.set();
}

iKDTree::iKDTree() { progressLock.init(); }

iKDTree::~iKDTree() {
    // sharedIndices is a raw pointer that no member destructor frees, so Clear has to run here.
    Clear();
    progressLock.destroy();
}

void iKDTree::GetBox(int32_t, Box& out) { out.SetEmpty(); }

void iKDTree::GetPoint(Vector& out, int32_t) { out = {0.0f, 0.0f, 0.0f}; }

void iKDTree::GetOrientedBox(int32_t, OrientedBox& out) { out = OrientedBox{}; }

int32_t iKDTree::Intersect(int32_t, Ray&, float) { return 0; }

// Zero lets the build go on, so a class without an override cannot stop it this way.
int32_t iKDTree::Progress(int32_t) { return 0; }

void iKDTree::CreateThreadManager(KUtils::ThreadManager*& manager) {
    // A pool already held is kept, so repeated calls do not replace and leak it.
    if (!manager) manager = KUtils::createThreadManager();
}

void iKDTree::DeleteThreadManager(KUtils::ThreadManager*& manager) {
    KUtils::deleteThreadManager(manager);
    manager = nullptr;
}

// Each halving of the thread count adds a level: 8 threads pass through 8, 4 and 2 and give depth
// 2. Nodes at depths 0 to 2 then start two jobs each, 2 + 4 + 8 = 14 in all.
int32_t iKDTree::ParallelDepth(int32_t threadCount) {
    int32_t depth = -1;
    for (int32_t t = threadCount; t > 1; t /= 2) ++depth;
    return std::min(depth, kMaxParallelDepth);
}

// both is the number of elements that reach both sides, and every eight of them lower the limit
// for the larger side by one. Of 100 elements, sides of 90 and 50 share 40, and 90 < 100 - 2 - 5 =
// 93 passes, while 95 and 45 fail. An accepted split leaves each child at least three elements
// smaller than its parent, which bounds the recursion.
bool iKDTree::AcceptsSplit(int32_t count, int32_t left, int32_t right) {
    const int32_t big = std::max(left, right);
    const int32_t both = left + right - count;
    return big < count - 2 - both / 8;
}

// An axis and its opposite describe the same box, so a plain sum could cancel out. Here (1,2,0)
// and (-1,-2,0) add up to (2,4,0) in accumulators 0 and 1 and to zero in accumulator 2; taking the
// longest accumulator afterwards avoids the one that cancelled.
void iKDTree::AccumulateAligned(double accumulators[3][3], const double v[3]) {
    for (int i = 0; i < 3; ++i) {
        const double direction = v[i] > 0 ? 1.0 : -1.0;
        for (int c = 0; c < 3; ++c) accumulators[i][c] += direction * v[c];
    }
}

int iKDTree::LongestOfThree(const double vectors[3][3]) {
    int longest = 0;
    for (int i = 1; i < 3; ++i) {
        if (dot3(vectors[i], vectors[i]) > dot3(vectors[longest], vectors[longest])) longest = i;
    }
    return longest;
}

int iKDTree::SmallestAxis(const double v[3]) {
    const double x = std::fabs(v[0]);
    const double y = std::fabs(v[1]);
    const double z = std::fabs(v[2]);
    if (x > z && y > z) return 2;
    return y < x ? 1 : 0;
}

// Conversion to float may land on the mean or above it, and then one step down is taken. A mean of
// 2.5 is stored as the float just below it, so FindLeaf's strict comparison sends a position at
// 2.5 right, just as the partition does.
float iKDTree::SplitBelow(double mean) {
    const float nearest = static_cast<float>(mean);
    return static_cast<double>(nearest) < mean ? nearest : std::nextafter(nearest, -HUGE_VALF);
}

// The limit grows with the distance of the min corner from the origin, as float spacing does: a
// diagonal below about 1e-5 is degenerate near the origin, and one below about 0.01 at a distance
// of 1000.
bool iKDTree::IsDegenerate(const Box& box) {
    double low[3];
    double high[3];
    toDoubles(box.min, low);
    toDoubles(box.max, high);
    const double extent[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    return (dot3(low, low) + 1.0) * 1e-10 > dot3(extent, extent);
}

bool iKDTree::Aborted() const { return KUtils::loadShared(&abort) != 0; }

// The split functions poll the flag in their element loops, on whichever thread they run. It holds
// until Build or InitForInsert resets it.
void iKDTree::SetAbort() { KUtils::storeShared(&abort, 1); }

// Several jobs may report at once, so the counter shares the progress lock; Insert runs alone and
// updates it directly.
void iKDTree::CountCoincident(int32_t points) {
    progressLock.enter();
    coincidentCount += points;
    coincidentFlag |= 1;
    progressLock.unlock();
}

// Leaves the stop flag, the coincidence counters and the progress total alone; Build and
// InitForInsert reset what they need of these.
void iKDTree::Clear() {
    narrowPool.Clear();
    widePool.Clear();
    // Must run while root.axis still tells what items holds. With axis already at -1, an inner
    // root's child pointer would be deleted as if it were an index array.
    root.ReleaseIndices();
    root.items = nullptr;
    root.count = 0;
    root.axis = -1;
    root.wideChildren = 0;
    root.ownsItems = 1;
    root.capacity = 0;
    root.box.SetEmpty();
    // Point leaves only point into this array and do not own it, so it is freed once, here.
    delete[] sharedIndices;
    sharedIndices = nullptr;
    flags = 0;
}

// The geometry getters are called once per element on the calling thread before any division
// starts. Jobs read the copied records only, so overrides of the getters need not be thread-safe
// for a build.
void iKDTree::Build(int32_t n, bool oriented, bool multithreaded, bool points) {
    KUtils::storeShared(&abort, 0);
    coincidentCount = 0;
    Clear();
    flags = oriented ? kOriented : points ? kPoints : 0;
    n = std::max(n, 0);

    int32_t* all = newIndexArray(n);
    for (int32_t i = 0; i < n; ++i) all[i] = i;
    root.items = all;
    root.count = n;
    if (flags & kPoints) {
        // Point leaves will be slices of this one array, so sharedIndices owns it and not the
        // root. The root's capacity stays 0.
        root.ownsItems = 0;
        sharedIndices = all;
    } else {
        root.capacity = n;
    }

    progressTotal = 0;
    // -1 lies below every depth, so no jobs start, and it also makes AddProgress report directly.
    parallelDepth = multithreaded && JobManager() ? ParallelDepth(KUtils::getDefaultThreadCount()) : -1;
    coincidentFlag = 0;
    // MeasureElements only ever shrinks a box by intersection, so the root has to start with all
    // of space.
    root.box.SetInfinite();

    std::unique_ptr<OrientedBox[]> orientedRecords;
    std::unique_ptr<Vector[]> pointRecords;
    std::unique_ptr<Box[]> boxRecords;
    if (flags & kOriented) {
        orientedRecords.reset(new OrientedBox[static_cast<size_t>(n)]);
        for (int32_t i = 0; i < n; ++i) GetOrientedBox(i, orientedRecords[i]);
        elementData = orientedRecords.get();
    } else if (flags & kPoints) {
        pointRecords.reset(new Vector[static_cast<size_t>(n)]);
        for (int32_t i = 0; i < n; ++i) GetPoint(pointRecords[i], i);
        elementData = pointRecords.get();
    } else {
        boxRecords.reset(new Box[static_cast<size_t>(n)]);
        for (int32_t i = 0; i < n; ++i) GetBox(i, boxRecords[i]);
        elementData = boxRecords.get();
    }
    DivideNode(&root, 0);
    // The records are freed on return, so the member must not keep pointing at them.
    elementData = nullptr;

    if (root.count > 0) {
        Vector size;
        root.box.Size(size);
        const double diagonal[3] = {size.x, size.y, size.z};
        // Widens the root by 1e-5 of its diagonal, 0.001 for a diagonal of 100, so that elements
        // on its faces do not lie exactly on the border. The children were divided before and keep
        // their tight boxes. An empty root is skipped, having no usable size.
        root.box.Expand(static_cast<float>(1e-5 * length(diagonal)));
    }
    // A stopped build gets here too: nodes that were not divided remain leaves with all their
    // elements.
    flags |= kBuilt;
}

void iKDTree::DivideNode(Node* node, int32_t depth) {
    if (flags & kOriented) {
        Divide(node, depth);
    } else if (flags & kPoints) {
        DividePoints(node, depth);
    } else {
        DivideBoxes(node, depth);
    }
}

void iKDTree::Divide(Node* node, int32_t depth) {
    if (Aborted()) return;
    FinishDivision(node, depth, SplitOriented(node));
}

void iKDTree::DividePoints(Node* node, int32_t depth) {
    if (Aborted()) return;
    FinishDivision(node, depth, SplitPoints(node));
}

void iKDTree::DivideBoxes(Node* node, int32_t depth) {
    if (Aborted()) return;
    FinishDivision(node, depth, SplitBoxes(node));
}

// Progress is booked once per subtree: a leaf down to depth 8 adds its own weight, and a node
// split at depth 8 adds 256 for everything below it. A completed build therefore adds up to 65536.
void iKDTree::FinishDivision(Node* node, int32_t depth, Outcome outcome) {
    if (outcome == Outcome::Aborted) return;
    const int32_t weight = progressWeight(depth);
    if (outcome == Outcome::Leaf) {
        if (depth <= kProgressDepth) AddProgress(weight);
        return;
    }
    // The children get their boxes first: a stop request below may leave them as leaves, and a
    // leaf must hold its elements inside its box for the queries and Insert to find them.
    Node* children[2] = {node->Child(0), node->Child(1)};
    for (int side = 0; side < 2; ++side) {
        Box& box = children[side]->box;
        box = node->box;
        // An oblique plane does not cut the box along an axis, so both children start with the
        // parent's whole box and are clipped to their elements when they are divided.
        if (node->axis != 3) setAxis(side == 0 ? box.max : box.min, node->axis, node->split);
    }
    if (depth == kProgressDepth && AddProgress(weight) != 0) return;
    KUtils::ThreadManager* manager = JobManager();
    // With parallelDepth 0 only the root starts jobs; deeper nodes are divided on the thread that
    // reached them.
    if (parallelDepth < depth || !manager) {
        DivideNode(children[0], depth + 1);
        DivideNode(children[1], depth + 1);
        return;
    }
    MTDivide jobs[2] = {{this, children[0], depth + 1}, {this, children[1], depth + 1}};
    for (MTDivide& job : jobs) {
        // Without a thread for it the child is divided here, and the wait below passes at once.
        if (manager->runAsync(&job, nullptr) != 0) job.run(nullptr);
    }
    // Even a stopped build has to wait here, because both job records live in this frame.
    WaitJobs(jobs, depth);
}

// In a parallel build a division only adds its weight and returns 0; Progress is then called from
// the root's wait alone, on the thread that called Build. A stop request reaches the other
// divisions through Aborted.
int32_t iKDTree::AddProgress(int32_t weight) {
    if (parallelDepth >= 0) {
        progressLock.enter();
        progressTotal += weight;
        progressLock.unlock();
        return 0;
    }
    progressTotal += weight;
    if (Progress(progressTotal) != 0) SetAbort();
    return Aborted() ? 1 : 0;
}

// Below the root a plain wait is enough; depth 0 polls to keep reporting progress. The events have
// to stay signalled after a successful wait, as jobs[0] may be waited on again while jobs[1] is
// still running.
void iKDTree::WaitJobs(MTDivide (&jobs)[2], int32_t depth) {
    if (depth > 0) {
        jobs[0].finished.wait();
        jobs[1].finished.wait();
        return;
    }
    for (;;) {
        if (jobs[0].finished.wait(kRootPollMs) == KUtils::Event::kSignalled &&
            jobs[1].finished.wait(kRootPollMs) == KUtils::Event::kSignalled) {
            return;
        }
        if (!KUtils::loadShared(&jobs[0].running) && !KUtils::loadShared(&jobs[1].running)) {
            // A job clears its flag just before it signals, and its record lives in this frame.
            jobs[0].finished.wait();
            jobs[1].finished.wait();
            return;
        }
        // The total is copied so that Progress, which a derived class supplies, runs without the
        // lock and cannot hold up the jobs.
        progressLock.enter();
        const int32_t total = progressTotal;
        progressLock.unlock();
        if (Progress(total) != 0) SetAbort();
    }
}

template <typename Element>
bool iKDTree::MeasureElements(Node* node, const Element* elements, double mean[3]) const {
    const int32_t* indices = node->Indices();
    Box bounds;
    bounds.SetEmpty();
    double centerSum[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < node->count; ++i) {
        if (Aborted()) return false;
        const Element& element = elements[indices[i]];
        bounds.Include(boundsOf(element));
        addCenter(element, centerSum);
    }
    // Elements may stick out of the node's cell, so the box keeps only what cell and contents
    // share: a cell from 0 to 4 with contents from 1 to 6 gives 1 to 4.
    node->box.Intersect(bounds);
    // An empty node divides by 1 and gets the mean 0 instead of NaN.
    for (int axis = 0; axis < 3; ++axis) mean[axis] = centerSum[axis] / std::max(node->count, 1);
    return true;
}

// sizes must come from counting with the same sides function over the same elements: the arrays
// have exactly that room, and a different answer would write past their end. An element with both
// bits set is copied to both children.
template <typename Element, typename Sides>
void iKDTree::Distribute(Node* node, Node* children[2], const int32_t sizes[2], const Element* elements, Sides sides) {
    for (int side = 0; side < 2; ++side) {
        children[side]->items = newIndexArray(sizes[side]);
        children[side]->capacity = sizes[side];
    }
    const int32_t* indices = node->Indices();
    for (int32_t i = 0; i < node->count; ++i) {
        const int reached = sides(elements[indices[i]]);
        for (int side = 0; side < 2; ++side) {
            Node* child = children[side];
            if (reached & (1 << side)) child->Indices()[child->count++] = indices[i];
        }
    }
    // Comes after the copying and before the caller sets axis, since ReleaseIndices frees nothing
    // once the node is no longer a leaf.
    node->ReleaseIndices();
    node->items = children[0];
}

// Works in passes: measure, count how many elements each of the three planes through the mean
// centre puts on either side, then hand the elements out for the best plane.
iKDTree::Outcome iKDTree::SplitBoxes(Node* node) {
    const Box* boxes = static_cast<const Box*>(elementData);
    double mean[3];
    if (!MeasureElements(node, boxes, mean)) return Outcome::Aborted;
    const int32_t count = node->count;
    if (count < kMinBoxSplit) return Outcome::Leaf;

    // Which sides of the mean an element reaches on an axis: bit 0 left, bit 1 right.
    auto sides = [&mean](const Box& element, int axis) {
        // A box from 1 to 3 with mean 2 sets both bits; a flat one at exactly 2 sets only the
        // right bit, so every element reaches at least one side.
        return (axisOf(element.min, axis) < mean[axis] ? 1 : 0) | (axisOf(element.max, axis) >= mean[axis] ? 2 : 0);
    };
    int32_t reached[3][2] = {};
    for (int32_t i = 0; i < count; ++i) {
        if (Aborted()) return Outcome::Aborted;
        const Box& element = boxes[node->Indices()[i]];
        for (int axis = 0; axis < 3; ++axis) {
            const int bits = sides(element, axis);
            reached[axis][0] += bits & 1;
            reached[axis][1] += bits >> 1;
        }
    }
    SplitChoice choice;
    for (int axis = 0; axis < 3; ++axis) {
        choice.Consider(axis, axisOf(node->box.max, axis) - axisOf(node->box.min, axis), count, reached[axis][0],
                        reached[axis][1]);
    }
    if (choice.chosen < 0) return Outcome::Leaf;

    const int axis = choice.chosen;
    Node* pair = narrowPool.TakePair();
    Node* children[2] = {pair, pair + 1};
    Distribute(node, children, reached[axis], boxes, [&](const Box& element) { return sides(element, axis); });
    node->wideChildren = 0;
    node->split = SplitBelow(mean[axis]);
    node->axis = static_cast<int8_t>(axis);
    return Outcome::Split;
}

// Weighs four planes through the mean centre: the three axis planes and an oblique one derived
// from how the elements are oriented and spread. The oblique one drops out when no finite normal
// can be formed.
iKDTree::Outcome iKDTree::SplitOriented(Node* node) {
    const OrientedBox* elements = static_cast<const OrientedBox*>(elementData);
    double mean[3];
    if (!MeasureElements(node, elements, mean)) return Outcome::Aborted;
    const int32_t count = node->count;
    if (count < kMinBoxSplit) return Outcome::Leaf;

    double axisSums[3][3] = {};
    double offsetSums[3][3] = {};
    for (int32_t i = 0; i < count; ++i) {
        if (Aborted()) return Outcome::Aborted;
        const OrientedBox& element = elements[node->Indices()[i]];
        double halfAxes[3][3];
        for (int k = 0; k < 3; ++k) toDoubles(element.axes[k], halfAxes[k]);
        // Each element contributes its longest half axis, so long elements weigh more in the main
        // direction.
        AccumulateAligned(axisSums, halfAxes[LongestOfThree(halfAxes)]);
        double center[3];
        toDoubles(element.center, center);
        const double offset[3] = {center[0] - mean[0], center[1] - mean[1], center[2] - mean[2]};
        AccumulateAligned(offsetSums, offset);
    }
    const double* principal = axisSums[LongestOfThree(axisSums)];
    const double* spread = offsetSums[LongestOfThree(offsetSums)];

    // The oblique normal: across the elements' main direction, leaning towards their spread.
    double unit[3] = {0.0, 0.0, 0.0};
    // Crossing with the axis of the smallest component keeps the product away from zero. For a
    // principal vector (3,1,2) that is y, and across becomes (2,0,-3), perpendicular to it.
    unit[SmallestAxis(principal)] = 1.0;
    double across[3] = {unit[1] * principal[2] - unit[2] * principal[1],
                        unit[2] * principal[0] - unit[0] * principal[2],
                        unit[0] * principal[1] - unit[1] * principal[0]};
    const double acrossLength = length(across);
    const double largest = std::max({std::fabs(across[0]), std::fabs(across[1]), std::fabs(across[2])});
    const double principalLength = length(principal);
    for (double& component : across) {
        // A zero vector fails this test and is not divided by its length. Scaling to the principal
        // vector's length then gives across a weight comparable to spread in the sum below.
        if (1e18 * acrossLength > largest) component /= acrossLength;
        component *= principalLength;
    }
    double normal[3] = {across[0] + spread[0], across[1] + spread[1], across[2] + spread[2]};
    const double normalLength = length(normal);
    // A zero length yields NaN here, which the isfinite test then catches.
    for (double& component : normal) component /= normalLength;
    // Without a direction (all elements alike) the plane would sort no element at all.
    const bool oblique = std::isfinite(normal[0]) && std::isfinite(normal[1]) && std::isfinite(normal[2]);

    // The plane as stored, so that the queries see the same sides as the sorting.
    const Vector planePoint = {static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2])};
    const Vector planeNormal = {static_cast<float>(normal[0]), static_cast<float>(normal[1]),
                                static_cast<float>(normal[2])};
    double point[3];
    double direction[3];
    toDoubles(planePoint, point);
    toDoubles(planeNormal, direction);

    // The signed distance of an element's centre from the plane, and how far the element reaches along its normal.
    auto measure = [&](const OrientedBox& element, double& distance, double& reach) {
        reach = 0.0;
        for (const Vector& halfAxis : element.axes) {
            double a[3];
            toDoubles(halfAxis, a);
            reach += std::fabs(dot3(a, direction));
        }
        double c[3];
        toDoubles(element.center, c);
        const double offset[3] = {c[0] - point[0], c[1] - point[1], c[2] - point[2]};
        distance = dot3(offset, direction);
    };
    // Which sides of candidate plane (0-2 the axes, 3 the oblique one) an element reaches: bit 0 left, bit 1 right.
    auto sides = [&](const OrientedBox& element, int candidate) {
        if (candidate < 3) {
            const float c = axisOf(element.center, candidate);
            const float h = halfExtent(element, candidate);
            return (mean[candidate] > c - h ? 1 : 0) | (mean[candidate] <= c + h ? 2 : 0);
        }
        double s;
        double h;
        measure(element, s, h);
        // A distance of 1 with a reach of 2 spans -1 to 3 and sets both bits.
        return (s - h < 0 ? 1 : 0) | (s + h >= 0 ? 2 : 0);
    };

    int32_t reached[4][2] = {};
    double low = 0.0;
    double high = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (Aborted()) return Outcome::Aborted;
        const OrientedBox& element = elements[node->Indices()[i]];
        for (int candidate = 0; candidate < (oblique ? 4 : 3); ++candidate) {
            const int bits = sides(element, candidate);
            reached[candidate][0] += bits & 1;
            reached[candidate][1] += bits >> 1;
        }
        if (!oblique) continue;
        double s;
        double h;
        measure(element, s, h);
        // low and high start at 0, the plane itself, and widen to the elements' reach along the
        // normal. Their difference is the oblique counterpart of the box's extent along an axis.
        if (s - h < 0) low = std::min(low, s - h);
        if (s + h >= 0) high = std::max(high, s + h);
    }
    SplitChoice choice;
    // The oblique plane goes first, so it wins a tie, as SplitChoice keeps the earlier candidate.
    for (const int candidate : {3, 0, 1, 2}) {
        if (candidate == 3 && !oblique) continue;
        const float extent = candidate == 3 ? static_cast<float>(high - low)
                                            : axisOf(node->box.max, candidate) - axisOf(node->box.min, candidate);
        choice.Consider(candidate, extent, count, reached[candidate][0], reached[candidate][1]);
    }
    if (choice.chosen < 0) return Outcome::Leaf;

    const int candidate = choice.chosen;
    // Both children are wide even below an axis split, since each may later need room for an
    // oblique plane of its own.
    WideNode* pair = widePool.TakePair();
    Node* children[2] = {pair, pair + 1};
    Distribute(node, children, reached[candidate], elements,
               [&](const OrientedBox& element) { return sides(element, candidate); });
    node->wideChildren = 1;
    if (candidate == 3) {
        // The cast holds because nodes of an oriented build are either the root, declared as a
        // WideNode, or come from widePool.
        auto* wide = static_cast<WideNode*>(node);
        wide->planePoint = planePoint;
        wide->planeNormal = planeNormal;
    } else {
        node->split = SplitBelow(mean[candidate]);
    }
    node->axis = static_cast<int8_t>(candidate);
    return Outcome::Split;
}

// Splits at the mean of the longest axis by reordering the node's slice in place. Each point lands
// on exactly one side, so no new index arrays are needed, and sibling jobs work on separate parts
// of the shared array.
iKDTree::Outcome iKDTree::SplitPoints(Node* node) {
    const Vector* points = static_cast<const Vector*>(elementData);
    const int32_t count = node->count;
    int32_t* slice = node->Indices();
    Box bounds;
    bounds.SetEmpty();
    double sum[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < count; ++i) {
        if (Aborted()) return Outcome::Aborted;
        const Vector& p = points[slice[i]];
        bounds.Include(p);
        sum[0] += p.x;
        sum[1] += p.y;
        sum[2] += p.z;
    }
    node->box = bounds;
    const bool degenerate = IsDegenerate(bounds);
    if (count < kMinPointSplit || degenerate) {
        // A degenerate pair is not counted as coincident; three or more points are.
        if (degenerate && count > 2) CountCoincident(count);
        return Outcome::Leaf;
    }

    const int axis = bounds.LongestAxis();
    const double mean = sum[axis] / count;
    auto below = [&](int32_t element) { return double{axisOf(points[element], axis)} < mean; };
    int32_t front = 0;
    int32_t back = count - 1;
    // Swaps misplaced pairs from both ends until the scans meet; front is then the number of
    // points below the mean. Values 5 1 4 2 with mean 3 become 2 1 4 5 after one swap, and front
    // stops at 2.
    for (;;) {
        if (Aborted()) return Outcome::Aborted;
        while (front <= back && below(slice[front])) ++front;
        while (back >= front && !below(slice[back])) --back;
        if (front >= back) break;
        std::swap(slice[front], slice[back]);
        ++front;
        --back;
    }
    const int32_t lower = front;
    // A split with an empty side would pass the same points down again and again, so the node
    // stays a leaf.
    if (lower == 0 || lower == count) {
        CountCoincident(count);
        LogMessage("#error in tree division n:%d \n", count);
        return Outcome::Leaf;
    }

    Node* pair = narrowPool.TakePair();
    pair[0].items = slice;
    pair[0].count = lower;
    pair[1].items = slice + lower;
    pair[1].count = count - lower;
    // Without this the node destructors would try to delete pointers into the middle of the shared
    // array.
    for (int side = 0; side < 2; ++side) pair[side].ownsItems = 0;
    node->items = pair;
    node->wideChildren = 0;
    node->split = SplitBelow(mean);
    node->axis = static_cast<int8_t>(axis);
    return Outcome::Split;
}

// No box is tested on the way, so a position outside the tree also ends at some leaf. On an
// oblique plane itself the position goes left.
const iKDTree::Node* iKDTree::FindLeaf(const Vector& position) const {
    const Node* node = &root;
    while (!node->IsLeaf()) {
        bool right;
        if (node->axis == 3) {
            const auto* wide = static_cast<const WideNode*>(node);
            double p[3];
            double point[3];
            double normal[3];
            toDoubles(position, p);
            toDoubles(wide->planePoint, point);
            toDoubles(wide->planeNormal, normal);
            const double offset[3] = {p[0] - point[0], p[1] - point[1], p[2] - point[2]};
            right = dot3(offset, normal) > 0;
        } else {
            right = node->split < axisOf(position, node->axis);
        }
        node = node->Child(right ? 1 : 0);
    }
    return node;
}

// The root's box stays empty after Clear, unlike in Build, because Insert widens it point by
// point.
void iKDTree::InitForInsert(bool points) {
    Clear();
    root.items = newIndexArray(kMinPointSplit);
    root.capacity = kMinPointSplit;
    coincidentFlag = 0;
    coincidentCount = 0;
    KUtils::storeShared(&abort, 0);
    flags = static_cast<uint8_t>(kBuilt | (points ? kPoints : 0));
}

// Descends twice: once to find the leaf, then again to raise the counts and boxes on the path.
// Both walks agree because sideOf reads only split and axis, which the updates leave alone.
// Ancestors above node are not touched.
void iKDTree::Insert(Node* node, int32_t element) {
    Vector p;
    GetPoint(p, element);
    auto sideOf = [&p](const Node* inner) { return inner->split <= axisOf(p, inner->axis) ? 1 : 0; };
    Node* leaf = node;
    while (!leaf->IsLeaf()) leaf = leaf->Child(sideOf(leaf));

    Box grown = leaf->box;
    grown.Include(p);
    // A leaf too small to split keeps the point all the same, as a build does:
    // distinct points far from the origin may still lie this close together.
    const bool degenerate = IsDegenerate(grown);
    if (degenerate && leaf->count + 1 >= 3) {
        ++coincidentCount;
        coincidentFlag |= 1;
    }
    for (Node* inner = node; inner != leaf; inner = inner->Child(sideOf(inner))) {
        ++inner->count;
        inner->box.Include(p);
    }
    // A leaf that is a slice of the shared array must move out first, or the append would
    // overwrite the next leaf's indices. A slice of 5 moves to room for 32, and a full array of 40
    // to room for 80.
    if (!leaf->ownsItems || leaf->count >= leaf->capacity) GrowLeaf(leaf, std::max(kMinPointSplit, 2 * leaf->count));
    leaf->Indices()[leaf->count++] = element;
    leaf->box = grown;
    if (leaf->count >= kMinPointSplit && !degenerate) SplitFullLeaf(leaf);
}

// room must be at least leaf->count. The copy precedes the release, which may free the source and
// clears the pointer.
void iKDTree::GrowLeaf(Node* leaf, int32_t room) {
    int32_t* grown = newIndexArray(room);
    std::copy_n(leaf->Indices(), leaf->count, grown);
    leaf->ReleaseIndices();
    leaf->items = grown;
    leaf->ownsItems = 1;
    leaf->capacity = room;
}

void iKDTree::SplitFullLeaf(Node* leaf) {
    const int32_t count = leaf->count;
    // elementData is set only during Build, so the points are fetched again through GetPoint.
    std::unique_ptr<Vector[]> points(new Vector[static_cast<size_t>(count)]);
    double sum[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < count; ++i) {
        GetPoint(points[i], leaf->Indices()[i]);
        sum[0] += points[i].x;
        sum[1] += points[i].y;
        sum[2] += points[i].z;
    }
    const int axis = leaf->box.LongestAxis();
    const double mean = sum[axis] / count;
    int32_t upper = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (axisOf(points[i], axis) >= mean) ++upper;
    }
    // A plane with every point on one side would leave an empty child; the leaf keeps growing instead.
    if (upper == 0 || upper == count) return;

    Node* pair = narrowPool.TakePair();
    for (int side = 0; side < 2; ++side) {
        // Leaves space for later inserts: 32 points split 20 to 12 give both children room for 32.
        const int32_t room = std::max(kMinPointSplit, side == 0 ? count - upper : upper);
        pair[side].items = newIndexArray(room);
        pair[side].capacity = room;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Has to be the same comparison as in the count above, which sized the arrays.
        Node& child = pair[axisOf(points[i], axis) >= mean ? 1 : 0];
        child.Indices()[child.count++] = leaf->Indices()[i];
        child.box.Include(points[i]);
    }
    leaf->ReleaseIndices();
    leaf->items = pair;
    leaf->wideChildren = 0;
    leaf->split = SplitBelow(mean);
    leaf->axis = static_cast<int8_t>(axis);
}

// Leaves that already own an array are copied as well. The shared array is not freed here but
// stays allocated until Clear.
void iKDTree::OwnLeafArrays(Node* node) {
    if (!node->IsLeaf()) {
        OwnLeafArrays(node->Child(0));
        OwnLeafArrays(node->Child(1));
        return;
    }
    GrowLeaf(node, std::max(kMinPointSplit, node->count));
}
