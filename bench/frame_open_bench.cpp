// What a host pays to open a cache frame and get one 128^3 grid through
// libmrvloader.so's exported interface (loaded with dlopen, as hosts do),
// against reading the same floats from a zlib-compressed file and, when the
// bench is built with OpenVDB, from a .vdb file (OpenVDB's default
// compression) copied into a dense array. The grid is stored as the writer
// stores it, quantised to 12 bits with one difference pass; zlib keeps every
// bit at level 6. Each benchmark runs several repetitions; the last lines give
// the ratios of their medians.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bench/median_ratio_reporter.h"
#include "bench/smoke_field.h"
#include "cacheloader/frame_data.h"
#include "cacheloader/mrvloader.h"
#include "cacheloader/sg_compressor.h"

#ifdef KAVO_BENCH_OPENVDB
#include <openvdb/io/File.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#endif

namespace {

using NewFrame = IMrv* (*)(const char*);
using DeleteFrame = void (*)(IMrv*);

// Each pointer stays null when the load or its lookup fails, and openFrameAndGrid tests both
// functions before it calls them. The handle is never closed, because the function pointers lead
// into the loaded library.
struct Library {
    void* handle = nullptr;
    NewFrame newFrame = nullptr;
    DeleteFrame deleteFrame = nullptr;
};

const Library& library() {
    // Loaded once, on the first call, which openFrameAndGrid makes ahead of its loop, so the cost
    // of dlopen stays out of the timings.
    static const Library loaded = [] {
        Library library;
        library.handle = dlopen(MRVLOADER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library.handle) return library;
        // These are the mangled names of IMrv::New(char const*) and IMrv::Delete(IMrv*). dlsym
        // finds exact symbols only, so a change to either signature leaves its pointer null.
        library.newFrame = reinterpret_cast<NewFrame>(dlsym(library.handle, "_ZN4IMrv3NewEPKc"));
        library.deleteFrame = reinterpret_cast<DeleteFrame>(dlsym(library.handle, "_ZN4IMrv6DeleteEPS_"));
        return library;
    }();
    return loaded;
}

std::string scratchPath(const char* name) {
    static const std::string folder = [] {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // The folder is made once and shared by the later calls.
        char pattern[] = "/tmp/frame_open_bench.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder + "/" + name;
}

// The smoke field as channel 2 of a cache frame; empty when it could not be written.
std::string smokeFramePath() {
    // The benchmark function is entered again for each repetition, but the static keeps the coding
    // and writing to the first call. A failure is kept too, as an empty path.
    static const std::string path = [] {
        SGCompressor<3> coder;
        const int32_t size[3] = {kSide, kSide, kSide};
        const int length = coder.Compress(smokeField().data(), size, 12, 0.0f, 1);
        // Rounded up to whole 32-bit words: 5 bytes give (5 + 3) / 4 = 2 words.
        const int32_t words = (length + 3) / 4;
        SolvaneFrameData frame;
        frame.resolution[0] = frame.resolution[1] = frame.resolution[2] = kSide;
        // Two words go ahead of the coded data: the channel and the number of data words that
        // follow.
        frame.dataSize = words + 2;
        // The trailing () zeroes the words, so the up to three padding bytes after the coded data
        // have a fixed value.
        frame.blocks = new int32_t[static_cast<size_t>(frame.dataSize)]();
        frame.blocks[0] = GridChannel::Smoke;
        frame.blocks[1] = words;
        std::memcpy(frame.blocks + 2, coder.output.items, static_cast<size_t>(length));
        const std::string file = scratchPath("smoke_0001.mrv");
        return frame.ExportMrv(file.c_str(), 1 << GridChannel::Smoke) == LoadStatus::Loaded ? file : std::string();
    }();
    return path;
}

// Gives no bytes when the file cannot be opened; the inflate in readZlibFile then fails and
// reports it.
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
        // compressBound gives the worst-case size, so the output always fits. deflatedBytes goes
        // in as that capacity and comes back as the length really used.
        std::vector<Bytef> deflated(compressBound(rawBytes));
        uLongf deflatedBytes = static_cast<uLongf>(deflated.size());
        if (compress2(deflated.data(), &deflatedBytes, reinterpret_cast<const Bytef*>(field.data()), rawBytes, 6) !=
            Z_OK)
            return std::string();
        const std::string file = scratchPath("smoke.zlib");
        FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) return std::string();
        const bool written = std::fwrite(deflated.data(), 1, deflatedBytes, out) == deflatedBytes;
        // fclose comes first in the test so that the file is closed even after a short write. It
        // also flushes the last buffered bytes, so its result counts as part of the write.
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
    // Each pass opens the frame, fetches the grid and deletes the frame, so the deletion is timed
    // as well. After SkipWithError the loop has to be left by hand.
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
    // Allocated once outside the loop, so the timing covers reading and inflating but not this
    // buffer's allocation.
    std::vector<float> out(kValues);
    for (auto _ : state) {
        const std::vector<Bytef> deflated = readWhole(path);
        // Set anew in each pass, because uncompress takes the capacity from it and overwrites it
        // with the size it produced.
        uLongf outBytes = static_cast<uLongf>(out.size() * sizeof(float));
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outBytes, deflated.data(), deflated.size()) != Z_OK) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

#ifdef KAVO_BENCH_OPENVDB
// The smoke field as an OpenVDB float grid, written with the library's
// default compression; empty when it could not be written.
std::string vdbFilePath() {
    static const std::string path = [] {
        // Registers OpenVDB's grid types, which has to happen before a grid is written or read.
        // readOpenVdbFile relies on it through its call of this function.
        openvdb::initialize();
        // The box includes both corners, hence kSide - 1: a side of 128 runs from 0 to 127.
        const openvdb::CoordBBox box(openvdb::Coord(0), openvdb::Coord(kSide - 1));
        openvdb::tools::Dense<float, openvdb::tools::LayoutZYX> dense(box);
        for (int z = 0; z < kSide; ++z) {
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    // In the field x varies fastest, then y, then z. With a side of 128, the voxel
                    // x = 3, y = 2, z = 1 is at (1 * 128 + 2) * 128 + 3 = 16643.
                    dense.setValue(x, y, z, smokeField()[static_cast<size_t>((int64_t{z} * kSide + y) * kSide + x)]);
                }
            }
        }
        openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(0.0f);
        // With a tolerance of 0 only values exactly equal to the background are left out of the
        // sparse grid, so the copy loses nothing.
        openvdb::tools::copyFromDense(dense, *grid, 0.0f);
        grid->setName("density");
        const std::string file = scratchPath("smoke.vdb");
        try {
            openvdb::io::File out(file);
            out.write({grid});
            out.close();
        } catch (const openvdb::Exception&) {
            return std::string();
        }
        return file;
    }();
    return path;
}

void readOpenVdbFile(benchmark::State& state) {
    const std::string path = vdbFilePath();
    if (path.empty()) {
        state.SkipWithError("the .vdb file could not be written");
        return;
    }
    const openvdb::CoordBBox box(openvdb::Coord(0), openvdb::Coord(kSide - 1));
    for (auto _ : state) {
        openvdb::io::File file(path);
        file.open();
        openvdb::FloatGrid::Ptr grid = openvdb::gridPtrCast<openvdb::FloatGrid>(file.readGrid("density"));
        file.close();
        if (!grid) {
            state.SkipWithError("the .vdb file did not read");
            break;
        }
        // The dense array is made in each pass, so its allocation is timed here, unlike the output
        // buffer of readZlibFile.
        openvdb::tools::Dense<float, openvdb::tools::LayoutZYX> dense(box);
        openvdb::tools::copyToDense(*grid, dense);
        benchmark::DoNotOptimize(dense.data());
    }
}
#endif

}  // namespace

// An odd count leaves a single middle value: the fourth of seven sorted times.
constexpr int kRepetitions = 7;

// main asks the reporter for medians by these function names, written as strings, so a renamed
// benchmark has to be renamed there too.
BENCHMARK(openFrameAndGrid)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
BENCHMARK(readZlibFile)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
#ifdef KAVO_BENCH_OPENVDB
BENCHMARK(readOpenVdbFile)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions);
#endif

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double frame = reporter.median("openFrameAndGrid");
    std::ostream& out = reporter.GetOutputStream();
    for (const char* peer : {"readZlibFile", "readOpenVdbFile"}) {
        const double other = reporter.median(peer);
        // A ratio below 1 means that the frame was faster: 5 ms against 20 ms gives 0.25.
        // readOpenVdbFile is registered only in a build with OpenVDB, and a peer without a
        // positive median gets no line.
        if (frame > 0 && other > 0) out << "open frame + grid / " << peer << " (medians): " << frame / other << "\n";
    }
    // The files go first, since rmdir removes only an empty folder. Names that were never written
    // just make remove fail, which is ignored.
    for (const char* name : {"smoke_0001.mrv", "smoke.zlib", "smoke.vdb"}) std::remove(scratchPath(name).c_str());
    rmdir(scratchPath("").c_str());
    return 0;
}
