// Decoding a smoke-like 128^3 float grid: the SGCompressor stream at a few bit
// depths and pass counts against zlib's uncompress of the same floats deflated
// at level 6. Both report values decoded per second.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "cacheloader/sg_compressor.h"

namespace {

constexpr int kSide = 128;
constexpr int64_t kValues = int64_t{kSide} * kSide * kSide;

// Three soft plumes rising along z, widening and swirling, with fine detail
// inside and empty air around them, as a smoke density grid looks.
const std::vector<float>& smokeField() {
    static const std::vector<float> field = [] {
        std::vector<float> values(kValues);
        const float centres[3][2] = {{40, 44}, {84, 60}, {60, 92}};
        for (int z = 0; z < kSide; ++z) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    float density = 0;
                    for (const auto& centre : centres) {
                        const float cx = centre[0] + 10 * std::sin(z * 0.05f + centre[1]);
                        const float cy = centre[1] + 10 * std::cos(z * 0.04f + centre[0]);
                        const float radius = 6 + z * 0.15f;
                        const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                        const float detail = 0.6f + 0.4f * std::sin(x * 0.3f + y * 0.2f + z * 0.15f) *
                                                        std::cos(y * 0.25f - z * 0.1f);
                        density += std::exp(-d2 / (radius * radius)) * detail;
                    }
                    values[(int64_t{z} * kSide + y) * kSide + x] = density < 0.02f ? 0.0f : density;
                }
            }
        }
        return values;
    }();
    return field;
}

const std::vector<char>& sgcStream(int bits, int passes) {
    static std::map<std::pair<int, int>, std::vector<char>> streams;
    std::vector<char>& stream = streams[{bits, passes}];
    if (stream.empty()) {
        SGCompressor<3> coder;
        const int32_t size[3] = {kSide, kSide, kSide};
        const int length = coder.Compress(smokeField().data(), size, bits, 0.0f, passes);
        stream.assign(coder.output.items, coder.output.items + length);
    }
    return stream;
}

void reportRates(benchmark::State& state, size_t compressedBytes) {
    state.counters["values/s"] = benchmark::Counter(static_cast<double>(kValues), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio"] = static_cast<double>(kValues * sizeof(float)) / static_cast<double>(compressedBytes);
}

void sgcDecode(benchmark::State& state) {
    const std::vector<char>& stream = sgcStream(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<float> out(kValues);
    SGCompressor<3> coder;
    for (auto _ : state) {
        if (!coder.Decompress(stream.data(), static_cast<int64_t>(stream.size()), out.data(), kValues)) {
            state.SkipWithError("the stream did not decode");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportRates(state, stream.size());
}

void zlibUncompress(benchmark::State& state) {
    const std::vector<float>& field = smokeField();
    const uLong rawBytes = static_cast<uLong>(field.size() * sizeof(float));
    std::vector<Bytef> deflated(compressBound(rawBytes));
    uLongf deflatedBytes = static_cast<uLongf>(deflated.size());
    if (compress2(deflated.data(), &deflatedBytes, reinterpret_cast<const Bytef*>(field.data()), rawBytes, 6) != Z_OK) {
        state.SkipWithError("deflate failed");
        return;
    }
    std::vector<float> out(kValues);
    for (auto _ : state) {
        uLongf outBytes = rawBytes;
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outBytes, deflated.data(), deflatedBytes) != Z_OK) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportRates(state, deflatedBytes);
}

}  // namespace

BENCHMARK(sgcDecode)->ArgsProduct({{8, 12, 16}, {0, 1, 2}})->ArgNames({"bits", "passes"})->Unit(benchmark::kMillisecond);
BENCHMARK(zlibUncompress)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
