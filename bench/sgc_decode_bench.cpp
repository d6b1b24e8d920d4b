// Decoding 128^3 float grids, a smoke-like one with empty air around its plumes
// and a dense noisy one: the SGCompressor stream at a few bit depths and pass
// counts, each against zlib's uncompress of the very floats that stream
// decodes to, deflated at level 6. Each benchmark runs several repetitions,
// interleaved with the others; the closing table gives the ratio of their
// medians per field and setting, with the processors the bench may run on
// and the machine's load before and after the runs, which move the ratios.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/median_ratio_reporter.h"
#include "bench/smoke_field.h"
#include "cacheloader/sg_compressor.h"

namespace {

const std::vector<int64_t> kFields{0, 1};
const char* const kFieldNames[] = {"smoke", "noise"};
const std::vector<int64_t> kBits{8, 12, 16};
const std::vector<int64_t> kPasses{0, 1, 2};

struct Setting {
    std::vector<char> stream;
    std::vector<float> decoded;   // what the stream decodes to
    std::vector<Bytef> deflated;  // the decoded floats at zlib level 6
};

const std::vector<float>& field(int64_t index) { return index == 0 ? smokeField() : denseNoiseField(); }

// Empty vectors when the setting could not be prepared.
const Setting& setting(const benchmark::State& state) {
    const int64_t fieldIndex = state.range(0);
    const auto bits = static_cast<int>(state.range(1));
    const auto passes = static_cast<int>(state.range(2));
    static std::map<std::tuple<int64_t, int, int>, Setting> settings;
    Setting& s = settings[{fieldIndex, bits, passes}];
    if (!s.stream.empty()) return s;
    SGCompressor<3> coder;
    const int32_t size[3] = {kSide, kSide, kSide};
    const int length = coder.Compress(field(fieldIndex).data(), size, bits, 0.0f, passes);
    if (length <= 0) return s;
    s.stream.assign(coder.output.items, coder.output.items + length);
    s.decoded.resize(kValues);
    if (!coder.Decompress(s.stream.data(), length, s.decoded.data(), kValues)) return s;
    const uLong rawBytes = static_cast<uLong>(kValues * sizeof(float));
    s.deflated.resize(compressBound(rawBytes));
    uLongf deflatedBytes = static_cast<uLongf>(s.deflated.size());
    if (compress2(s.deflated.data(), &deflatedBytes, reinterpret_cast<const Bytef*>(s.decoded.data()), rawBytes, 6) !=
        Z_OK) {
        s.deflated.clear();
    } else {
        s.deflated.resize(deflatedBytes);
    }
    return s;
}

void reportRates(benchmark::State& state, size_t compressedBytes) {
    state.counters["values/s"] =
        benchmark::Counter(static_cast<double>(kValues), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = static_cast<double>(kValues * sizeof(float)) / static_cast<double>(compressedBytes);
}

void sgcDecode(benchmark::State& state) {
    const Setting& s = setting(state);
    if (s.stream.empty()) {
        state.SkipWithError("the stream could not be made");
        return;
    }
    std::vector<float> out(kValues);
    SGCompressor<3> coder;
    for (auto _ : state) {
        if (!coder.Decompress(s.stream.data(), static_cast<int64_t>(s.stream.size()), out.data(), kValues)) {
            state.SkipWithError("the stream did not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportRates(state, s.stream.size());
}

void zlibUncompress(benchmark::State& state) {
    const Setting& s = setting(state);
    if (s.deflated.empty()) {
        state.SkipWithError("deflate failed");
        return;
    }
    std::vector<float> out(kValues);
    for (auto _ : state) {
        uLongf outBytes = static_cast<uLongf>(kValues * sizeof(float));
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outBytes, s.deflated.data(), s.deflated.size()) != Z_OK) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportRates(state, s.deflated.size());
}

constexpr int kRepetitions = 5;

// The load averages over 1, 5 and 15 minutes, or "unknown".
std::string loadText() {
    double load[3];
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

int allowedProcessors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

BENCHMARK(sgcDecode)
    ->ArgsProduct({kFields, kBits, kPasses})
    ->ArgNames({"field", "bits", "passes"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);
BENCHMARK(zlibUncompress)
    ->ArgsProduct({kFields, kBits, kPasses})
    ->ArgNames({"field", "bits", "passes"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions);

int main(int argc, char** argv) {
    MedianReporter reporter;
    const std::string loadBefore = loadText();
    runInterleaved(argc, argv, reporter);
    std::ostream& out = reporter.GetOutputStream();
    out << "processors " << allowedProcessors() << ", load average (1, 5, 15 min) " << loadBefore << " before, "
        << loadText() << " after\n";
    out << "field bits passes   sgc ms  zlib ms  sgc/zlib (medians)\n";
    for (const int64_t fieldIndex : kFields) {
        for (const int64_t bits : kBits) {
            for (const int64_t passes : kPasses) {
                const std::string args = "/field:" + std::to_string(fieldIndex) + "/bits:" + std::to_string(bits) +
                                         "/passes:" + std::to_string(passes);
                const double sgc = reporter.median("sgcDecode" + args);
                const double zlib = reporter.median("zlibUncompress" + args);
                if (sgc <= 0 || zlib <= 0) continue;
                char line[80];
                std::snprintf(line, sizeof line, "%-5s %4lld %6lld %8.2f %8.2f %9.2f\n", kFieldNames[fieldIndex],
                              static_cast<long long>(bits), static_cast<long long>(passes), sgc * 1e3, zlib * 1e3,
                              sgc / zlib);
                out << line;
            }
        }
    }
    return 0;
}
