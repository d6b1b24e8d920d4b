// The KD-tree over one million random points against nanoflann over the same
// points: building the tree, on one thread and on the library's pool, and the
// K nearest points (K = 1 and 8) to the same query positions. Each benchmark
// runs several repetitions, interleaved with the others; the closing table
// gives the medians and the tree's time over nanoflann's (below 1: the tree is
// faster).
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "bench/median_ratio_reporter.h"
#include "cacheloader/kdtree.h"

namespace {

constexpr int32_t kPoints = 1000000;
// One iteration runs the whole batch, so a reported 20 ms means 200 ns a query.
constexpr int kQueries = 100000;
// nanoflann's leaves are sized like the tree's, which splits from 32 points on.
constexpr size_t kNanoflannLeafSize = 31;

// The fixed seed repeats the same sequence on every call, so both trees are measured on equal
// data.
std::vector<KUtils::Vector> randomPositions(int count, uint32_t seed, float low, float high) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(low, high);
    std::vector<KUtils::Vector> made(static_cast<size_t>(count));
    for (KUtils::Vector& p : made) {
        p.x = coordinate(random);
        p.y = coordinate(random);
        p.z = coordinate(random);
    }
    return made;
}

// Made on the first call and kept until the program exits, so trees and adaptors can read the
// points without owning them.
const std::vector<KUtils::Vector>& cloud() {
    static const std::vector<KUtils::Vector> points = randomPositions(kPoints, 1, 0.0f, 1.0f);
    return points;
}

// Query positions over the points' cube and a little beyond.
const std::vector<KUtils::Vector>& queries() {
    // The side of 1.1 gives a volume of 1.331, so about a quarter of the queries fall outside the
    // points' cube. Seed 2 keeps them from repeating the points' sequence.
    static const std::vector<KUtils::Vector> positions = randomPositions(kQueries, 2, -0.05f, 1.05f);
    return positions;
}

class PointTree : public iKDTree {
public:
    // The element indexes the cloud unchecked, so a tree must not be built over more than kPoints
    // elements.
    void GetPoint(KUtils::Vector& out, int32_t element) override { out = cloud()[static_cast<size_t>(element)]; }
};

// The points as nanoflann reads them.
struct CloudAdaptor {
    size_t kdtree_get_point_count() const { return cloud().size(); }
    float kdtree_get_pt(size_t index, size_t axis) const {
        const KUtils::Vector& p = cloud()[index];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    }
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const {
        // False makes nanoflann compute the bounding box from the points itself.
        return false;
    }
};

using NanoflannTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, CloudAdaptor>, CloudAdaptor, 3>;

void treeBuild(benchmark::State& state) {
    const bool parallel = state.range(0) != 0;
    // Makes the points before the timed loop, or the first build would be charged for generating
    // them.
    cloud();
    PointTree tree;
    for (auto _ : state) {
        tree.Build(kPoints, false, parallel, true);
        benchmark::DoNotOptimize(tree.root.count);
    }
    state.counters["depth"] = tree.parallelDepth;
}

void nanoflannBuild(benchmark::State& state) {
    const CloudAdaptor adaptor;
    // The constructor already builds an index, so the loop times rebuilds of it.
    NanoflannTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(kNanoflannLeafSize));
    for (auto _ : state) {
        tree.buildIndex();
        benchmark::ClobberMemory();
    }
}

void reportQueryRate(benchmark::State& state) {
    // The library multiplies the batch by the iterations and divides by the time: 10 iterations in
    // 0.5 s give 2 million queries/s.
    state.counters["queries/s"] = benchmark::Counter(kQueries, benchmark::Counter::kIsIterationInvariantRate);
}

void treeNearest(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(0));
    PointTree tree;
    // Built once outside the loop, on the pool, so that only the searches are timed.
    tree.Build(kPoints, false, true, true);
    std::vector<iKDTree::NearestEntry> entries(static_cast<size_t>(k));
    const float infinity = std::numeric_limits<float>::infinity();
    for (auto _ : state) {
        for (const KUtils::Vector& p : queries()) {
            benchmark::DoNotOptimize(tree.FindNearest(p, entries.data(), k, infinity, nullptr));
        }
    }
    reportQueryRate(state);
}

void nanoflannNearest(benchmark::State& state) {
    const auto k = static_cast<size_t>(state.range(0));
    const CloudAdaptor adaptor;
    // No buildIndex call follows, as the searches use the index the constructor built.
    NanoflannTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(kNanoflannLeafSize));
    std::vector<uint32_t> ids(k);
    std::vector<float> distances(k);
    for (auto _ : state) {
        for (const KUtils::Vector& p : queries()) {
            // knnSearch reads the coordinates through one pointer, hence the copy into an array.
            const float position[3] = {p.x, p.y, p.z};
            benchmark::DoNotOptimize(tree.knnSearch(position, k, ids.data(), distances.data()));
        }
    }
    reportQueryRate(state);
}

// With an odd count the median is a measured time, here the fourth smallest, and not the mean of
// two.
constexpr int kRepetitions = 7;

}  // namespace

// Wall time is needed because the pool's threads do work that the calling thread's CPU time would
// miss.
BENCHMARK(treeBuild)
    ->ArgName("parallel")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(nanoflannBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(treeNearest)
    ->ArgName("k")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(nanoflannNearest)
    ->ArgName("k")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

int main(int argc, char** argv) {
    MedianReporter reporter;
    runInterleaved(argc, argv, reporter);
    struct Pair {
        const char* label;
        const char* tree;
        const char* nanoflann;
    };
    // The names must match the reporter's keys, function/argument:value, so renaming a benchmark
    // or its ArgName silently drops its row. Both build rows divide by the same nanoflann median.
    const Pair pairs[] = {
        {"build, one thread", "treeBuild/parallel:0", "nanoflannBuild"},
        {"build, tree pool", "treeBuild/parallel:1", "nanoflannBuild"},
        {"K=1 nearest", "treeNearest/k:1", "nanoflannNearest/k:1"},
        {"K=8 nearest", "treeNearest/k:8", "nanoflannNearest/k:8"},
    };
    std::ostream& out = reporter.GetOutputStream();
    out << "                   tree ms  nanoflann ms  tree/nanoflann (medians)\n";
    for (const Pair& pair : pairs) {
        const double tree = reporter.median(pair.tree);
        const double nanoflann = reporter.median(pair.nanoflann);
        // A median is 0 when a command line filter left the benchmark out or its runs failed;
        // skipping the row also avoids dividing by zero.
        if (tree <= 0 || nanoflann <= 0) continue;
        char line[96];
        // Medians are in seconds: 0.04 and 0.08 print as 40.00, 80.00 and 0.50. A row that outgrew
        // the buffer would be cut, not overrun it.
        std::snprintf(line, sizeof line, "%-17s %9.2f %13.2f %10.2f\n", pair.label, tree * 1e3, nanoflann * 1e3,
                      tree / nanoflann);
        out << line;
    }
    return 0;
}
