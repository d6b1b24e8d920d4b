#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

// A console reporter that also keeps every repetition's wall time per
// iteration, by benchmark name, so that ratios can be taken of medians: one
// repetition alone swings with the machine's load.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = nameOf(run);
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                samples_[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                reportedMedians_[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration, the median over the repetitions; 0 when the
    // benchmark did not run.
    double median(const std::string& name) const {
        const auto reported = reportedMedians_.find(name);
        if (reported != reportedMedians_.end()) return reported->second;
        const auto found = samples_.find(name);
        if (found == samples_.end() || found->second.empty()) return 0;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

    size_t repetitions(const std::string& name) const {
        const auto found = samples_.find(name);
        return found == samples_.end() ? 0 : found->second.size();
    }

private:
    // The function and its arguments, without the repetition count.
    static std::string nameOf(const Run& run) {
        return run.run_name.args.empty() ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
    }

    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> reportedMedians_;
};

// Runs the registered benchmarks into reporter with the repetitions of all of
// them interleaved, so that a slow spell of the machine falls on every
// benchmark alike instead of on one side of a ratio. A flag on the command
// line still decides.
inline void runInterleaved(int argc, char** argv, MedianReporter& reporter) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
