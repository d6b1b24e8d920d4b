#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/registry.h"
#include "tests/support/fake_installer.h"
#include "ui/markup/ovm_parser.h"
#include "utility/text.h"

// How the work of three jobs grows with their input: each runs at doubling
// sizes and reports its time per item, which stays flat when the work grows
// with the input alone.

namespace {

void reportPerItem(benchmark::State& state, int64_t items) {
    state.counters["per item"] = benchmark::Counter(
        static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One paragraph of n emphasised words: the paragraph's node gets 2n children.
void markdownEmphasis(benchmark::State& state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i) text += "*word* ";
    for (auto _ : state) {
        OVMParser parser;
        benchmark::DoNotOptimize(parser.Parse(text.c_str()));
    }
    reportPerItem(state, state.range(0));
}

class ChainEngine : public FakeInstaller {
public:
    // V0 follows SRC, and each later variable the one before it.
    explicit ChainEngine(int64_t length) {
        SetVariable("SRC", "s");
        for (int64_t i = 0; i < length; ++i) {
            VariableRecord record;
            KUtils::copyText(record.name, ("V" + std::to_string(i)).c_str(), sizeof record.name);
            const std::string source = i == 0 ? "$SRC" : "$V" + std::to_string(i - 1);
            record.expression = source + "/x";
            record.recalculate = 1;
            variables_.append(record);
        }
    }
};

// One change of a variable that n others follow in a chain.
void chainedRecalculation(benchmark::State& state) {
    ChainEngine engine(state.range(0));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        engine.SetVariable("SRC", flip ? "a" : "b");
    }
    reportPerItem(state, state.range(0));
}

// A wildcard search over n sibling keys of the registry store, of which only
// the last holds the value.
void registryWildcardSearch(benchmark::State& state) {
    const std::string root = (std::filesystem::temp_directory_path() / "kavo-bench-XXXXXX").string();
    std::string folder = root;
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("KAVO_PLATFORM_ROOT", (folder + "/root").c_str(), 1);
    plat::Registry& registry = plat::current().registry();
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i) {
        plat::RegistryKey key;
        int disposition = 0;
        const std::string path = "SOFTWARE\\Bench\\K" + std::to_string(i);
        if (registry.createKey(plat::rootKey(plat::RegistryRoot::localMachine), path.c_str(), plat::kKeyAllAccess, key,
                               disposition) != 0)
            state.SkipWithError("cannot create a key");
        if (i == count - 1) {
            const char16_t value[] = u"found";
            if (registry.setValue(key, "Path", plat::kRegSz, value, sizeof value) != 0)
                state.SkipWithError("cannot set the value");
        }
    }
    FakeInstaller engine;
    char out[64];
    for (auto _ : state) {
        if (engine.FindRegistryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Bench\\*", "Path", out, sizeof out, nullptr,
                                     '*') != 0)
            state.SkipWithError("the value was not found");
    }
    reportPerItem(state, count);
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(markdownEmphasis)->RangeMultiplier(2)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);
BENCHMARK(chainedRecalculation)->RangeMultiplier(2)->Range(100, 6400)->Unit(benchmark::kMillisecond);
BENCHMARK(registryWildcardSearch)->RangeMultiplier(2)->Range(100, 3200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
