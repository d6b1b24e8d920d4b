// The registry store under a workload like an installation's: a key of many
// values, read back one by one and exported, with the parsed hives kept
// between calls and, for comparison, parsed on every call. The last lines
// give the ratio of the two for each workload.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/registry_store.h"

namespace {

constexpr int kValues = 400;
constexpr char kKey[] = "SOFTWARE\\Kavo\\Bench";

// The platform root this program made, removed at its end.
std::string scratchRoot;

std::string valueName(int i) { return "Value" + std::to_string(i); }

plat::Registry& registry() { return plat::current().registry(); }

// A fresh platform root holding the key, made once.
bool prepareRoot() {
    static const bool prepared = [] {
        char folder[] = "/tmp/kavo-registry-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) return false;
        scratchRoot = folder;
        ::setenv("KAVO_PLATFORM_ROOT", folder, 1);
        plat::RegistryKey key;
        int disposition = 0;
        if (registry().createKey(plat::rootKey(plat::RegistryRoot::localMachine), kKey, plat::kKeyAllAccess, key,
                                 disposition) != 0) {
            return false;
        }
        for (int i = 0; i < kValues; ++i) {
            const std::string data = "C:\\Program Files\\Kavo\\file" + std::to_string(i) + ".dat";
            if (registry().setValue(key, valueName(i).c_str(), plat::kRegSz, data.c_str(),
                                    static_cast<uint32_t>(data.size() + 1)) != 0) {
                return false;
            }
        }
        return true;
    }();
    return prepared;
}

void readEveryValue(benchmark::State& state) {
    if (!prepareRoot()) {
        state.SkipWithError("the platform root could not be prepared");
        return;
    }
    plat::setHiveCacheEnabled(state.range(0) != 0);
    for (auto _ : state) {
        plat::RegistryKey key;
        if (registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine), kKey, plat::kKeyRead, key) != 0) {
            state.SkipWithError("the key could not be opened");
            break;
        }
        char data[256];
        for (int i = 0; i < kValues; ++i) {
            uint32_t type = 0;
            uint32_t size = sizeof data;
            if (registry().queryValue(key, valueName(i).c_str(), type, data, size) != 0) {
                state.SkipWithError("a value could not be read");
                break;
            }
        }
    }
    plat::setHiveCacheEnabled(true);
}

void exportMachine(benchmark::State& state) {
    if (!prepareRoot()) {
        state.SkipWithError("the platform root could not be prepared");
        return;
    }
    plat::setHiveCacheEnabled(state.range(0) != 0);
    for (auto _ : state) {
        std::string text;
        if (plat::exportKey(registry(), plat::rootKey(plat::RegistryRoot::localMachine), text) != 0) {
            state.SkipWithError("the export failed");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
    plat::setHiveCacheEnabled(true);
}

// Prints as usual, then for each workload its time without the kept hives
// over its time with them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                seconds_[run.run_name.function_name][run.run_name.args == "0" ? 0 : 1] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, times] : seconds_) {
            if (times[0] > 0 && times[1] > 0) {
                GetOutputStream() << name << ": parsed every call / kept: " << times[0] / times[1] << "\n";
            }
        }
    }

private:
    std::map<std::string, double[2]> seconds_;
};

}  // namespace

BENCHMARK(readEveryValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(exportMachine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!scratchRoot.empty()) std::filesystem::remove_all(scratchRoot);
    return 0;
}
