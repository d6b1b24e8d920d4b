// The KD-tree over one million random points against nanoflann over the same
// points: building the tree, on one thread and on the library's pool, and the
// K nearest points (K = 1 and 8) to the same query positions. The last lines
// give the build times as ratios to nanoflann's, and the queries per second as
// ratios to nanoflann's.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cacheloader/kdtree.h"

namespace {

constexpr int32_t kPoints = 1000000;
constexpr int kQueries = 100000;
// nanoflann's leaves are sized like the tree's, which splits from 32 points on.
constexpr size_t kNanoflannLeafSize = 31;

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

const std::vector<KUtils::Vector>& cloud() {
    static const std::vector<KUtils::Vector> points = randomPositions(kPoints, 1, 0.0f, 1.0f);
    return points;
}

// Query positions over the points' cube and a little beyond.
const std::vector<KUtils::Vector>& queries() {
    static const std::vector<KUtils::Vector> positions = randomPositions(kQueries, 2, -0.05f, 1.05f);
    return positions;
}

class PointTree : public iKDTree {
public:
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
        return false;
    }
};

using NanoflannTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, CloudAdaptor>, CloudAdaptor, 3>;

void treeBuild(benchmark::State& state) {
    const bool parallel = state.range(0) != 0;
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
    NanoflannTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(kNanoflannLeafSize));
    for (auto _ : state) {
        tree.buildIndex();
        benchmark::ClobberMemory();
    }
}

void reportQueryRate(benchmark::State& state) {
    state.counters["queries/s"] = benchmark::Counter(kQueries, benchmark::Counter::kIsIterationInvariantRate);
}

void treeNearest(benchmark::State& state) {
    const auto k = static_cast<int32_t>(state.range(0));
    PointTree tree;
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
    NanoflannTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(kNanoflannLeafSize));
    std::vector<uint32_t> ids(k);
    std::vector<float> distances(k);
    for (auto _ : state) {
        for (const KUtils::Vector& p : queries()) {
            const float position[3] = {p.x, p.y, p.z};
            benchmark::DoNotOptimize(tree.knnSearch(position, k, ids.data(), distances.data()));
        }
    }
    reportQueryRate(state);
}

// Prints as usual, then each of the tree's times over nanoflann's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                secondsPerIteration_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("build, one thread / nanoflann", "treeBuild/parallel:0/real_time", "nanoflannBuild/real_time");
        ratio("build, tree pool / nanoflann", "treeBuild/parallel:1/real_time", "nanoflannBuild/real_time");
        // Queries per second go the other way: nanoflann's time over the tree's.
        for (const char* k : {"1", "8"}) {
            ratio((std::string("K=") + k + " queries per second, tree / nanoflann").c_str(),
                  std::string("nanoflannNearest/k:") + k + "/real_time", std::string("treeNearest/k:") + k + "/real_time");
        }
    }

private:
    void ratio(const char* label, const std::string& numerator, const std::string& denominator) {
        const auto over = secondsPerIteration_.find(numerator);
        const auto under = secondsPerIteration_.find(denominator);
        if (over == secondsPerIteration_.end() || under == secondsPerIteration_.end()) return;
        GetOutputStream() << label << ": " << over->second / under->second << "\n";
    }

    std::map<std::string, double> secondsPerIteration_;
};

}  // namespace

BENCHMARK(treeBuild)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(nanoflannBuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(treeNearest)->ArgName("k")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(nanoflannNearest)->ArgName("k")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
