// Decoding a smoke-like 128^3 float grid: the SGCompressor stream at a few bit
// depths and pass counts against zlib's uncompress of the same floats deflated
// at level 6. Both report values decoded per second.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "bench/smoke_field.h"
#include "cacheloader/sg_compressor.h"

namespace {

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
