// The KD-tree over one million random points against nanoflann over the same
// points: building the tree, on one thread and on the library's pool. The
// last lines give the times as ratios to nanoflann's.
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cacheloader/kdtree.h"

namespace {

constexpr int32_t kPoints = 1000000;
// nanoflann's leaves are sized like the tree's, which splits from 32 points on.
constexpr size_t kNanoflannLeafSize = 31;

const std::vector<KUtils::Vector>& cloud() {
    static const std::vector<KUtils::Vector> points = [] {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> coordinate(0.0f, 1.0f);
        std::vector<KUtils::Vector> made(kPoints);
        for (KUtils::Vector& p : made) {
            p.x = coordinate(random);
            p.y = coordinate(random);
            p.z = coordinate(random);
        }
        return made;
    }();
    return points;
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
    }

private:
    void ratio(const char* label, const std::string& tree, const std::string& reference) {
        const auto mine = secondsPerIteration_.find(tree);
        const auto theirs = secondsPerIteration_.find(reference);
        if (mine == secondsPerIteration_.end() || theirs == secondsPerIteration_.end()) return;
        GetOutputStream() << label << ": " << mine->second / theirs->second << "\n";
    }

    std::map<std::string, double> secondsPerIteration_;
};

}  // namespace

BENCHMARK(treeBuild)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(nanoflannBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
