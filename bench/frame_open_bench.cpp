// What a host pays to open a cache frame and get one 128^3 grid through
// libmrvloader.so's exported interface (loaded with dlopen, as hosts do),
// against reading the same floats from a zlib-compressed file. The grid is
// stored as the writer stores it, quantised to 12 bits with one difference
// pass; zlib keeps every bit at level 6. The last line gives the ratio.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench/smoke_field.h"
#include "cacheloader/frame_data.h"
#include "cacheloader/mrvloader.h"
#include "cacheloader/sg_compressor.h"

namespace {

using NewFrame = IMrv* (*)(const char*);
using DeleteFrame = void (*)(IMrv*);

struct Library {
    void* handle = nullptr;
    NewFrame newFrame = nullptr;
    DeleteFrame deleteFrame = nullptr;
};

const Library& library() {
    static const Library loaded = [] {
        Library library;
        library.handle = dlopen(MRVLOADER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library.handle) return library;
        library.newFrame = reinterpret_cast<NewFrame>(dlsym(library.handle, "_ZN4IMrv3NewEPKc"));
        library.deleteFrame = reinterpret_cast<DeleteFrame>(dlsym(library.handle, "_ZN4IMrv6DeleteEPS_"));
        return library;
    }();
    return loaded;
}

std::string scratchPath(const char* name) {
    static const std::string folder = [] {
        char pattern[] = "/tmp/frame_open_bench.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder + "/" + name;
}

// The smoke field as channel 2 of a cache frame; empty when it could not be written.
std::string smokeFramePath() {
    static const std::string path = [] {
        SGCompressor<3> coder;
        const int32_t size[3] = {kSide, kSide, kSide};
        const int length = coder.Compress(smokeField().data(), size, 12, 0.0f, 1);
        const int32_t words = (length + 3) / 4;
        SolvaneFrameData frame;
        frame.resolution[0] = frame.resolution[1] = frame.resolution[2] = kSide;
        frame.dataSize = words + 2;
        frame.blocks = new int32_t[static_cast<size_t>(frame.dataSize)]();
        frame.blocks[0] = GridChannel::Smoke;
        frame.blocks[1] = words;
        std::memcpy(frame.blocks + 2, coder.output.items, static_cast<size_t>(length));
        const std::string file = scratchPath("smoke_0001.mrv");
        return frame.ExportMrv(file.c_str(), 1 << GridChannel::Smoke) == LoadStatus::Loaded ? file : std::string();
    }();
    return path;
}

std::vector<Bytef> readWhole(const std::string& path) {
    std::vector<Bytef> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    Bytef piece[1 << 16];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(file);
    return bytes;
}

// The smoke field deflated at level 6; empty when it could not be written.
std::string zlibFilePath() {
    static const std::string path = [] {
        const std::vector<float>& field = smokeField();
        const uLong rawBytes = static_cast<uLong>(field.size() * sizeof(float));
        std::vector<Bytef> deflated(compressBound(rawBytes));
        uLongf deflatedBytes = static_cast<uLongf>(deflated.size());
        if (compress2(deflated.data(), &deflatedBytes, reinterpret_cast<const Bytef*>(field.data()), rawBytes, 6) !=
            Z_OK)
            return std::string();
        const std::string file = scratchPath("smoke.zlib");
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) return std::string();
        const bool written = std::fwrite(deflated.data(), 1, deflatedBytes, out) == deflatedBytes;
        return std::fclose(out) == 0 && written ? file : std::string();
    }();
    return path;
}

void openFrameAndGrid(benchmark::State& state) {
    const Library& loader = library();
    const std::string path = smokeFramePath();
    if (!loader.newFrame || !loader.deleteFrame || path.empty()) {
        state.SkipWithError("the library or the frame file is missing");
        return;
    }
    for (auto _ : state) {
        IMrv* frame = loader.newFrame(path.c_str());
        const float* smoke = frame ? frame->GetChannel(GridChannel::Smoke) : nullptr;
        if (!smoke) {
            state.SkipWithError("the frame did not open");
            break;
        }
        benchmark::DoNotOptimize(smoke);
        loader.deleteFrame(frame);
    }
}

void readZlibFile(benchmark::State& state) {
    const std::string path = zlibFilePath();
    if (path.empty()) {
        state.SkipWithError("the zlib file could not be written");
        return;
    }
    std::vector<float> out(kValues);
    for (auto _ : state) {
        const std::vector<Bytef> deflated = readWhole(path);
        uLongf outBytes = static_cast<uLongf>(out.size() * sizeof(float));
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outBytes, deflated.data(), deflated.size()) != Z_OK) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// Prints as usual, then the time per frame opened over the time per zlib file read.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                secondsPerIteration_[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto frame = secondsPerIteration_.find("openFrameAndGrid");
        const auto zlib = secondsPerIteration_.find("readZlibFile");
        if (frame == secondsPerIteration_.end() || zlib == secondsPerIteration_.end()) return;
        GetOutputStream() << "open frame + grid / zlib file: " << frame->second / zlib->second << "\n";
    }

private:
    std::map<std::string, double> secondsPerIteration_;
};

}  // namespace

BENCHMARK(openFrameAndGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(readZlibFile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* name : {"smoke_0001.mrv", "smoke.zlib"}) std::remove(scratchPath(name).c_str());
    rmdir(scratchPath("").c_str());
    return 0;
}
