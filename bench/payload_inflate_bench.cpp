// Opening a payload cabinet and extracting every entry, per-file and solid
// with 1, 4 and 8 stripes, against zlib's uncompress of the same bytes as one
// stream at the same level. Prints each time as a ratio to that baseline
// (target: within 1.2) with its MB/s.
//   payload_inflate_bench [MB]   (default 300)

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/mixed_bytes.h"
#include "operations/cabinet.h"
#include "operations/cabinet_writer.h"

namespace {

constexpr int kLevel = 6;
constexpr int kRuns = 3;

// Text, code-like lines, incompressible bytes and zeros, in files of 64 KiB
// to 16 MiB.
std::vector<std::string> makeFiles(size_t total) {
    std::vector<std::string> files;
    uint32_t state = 1;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (size_t made = 0, kind = 0; made < total; ++kind) {
        const size_t size = std::min<size_t>(total - made, size_t{65536} << (next() >> 24) % 9);
        files.push_back(mixedBytes(size, kind, next));
        made += size;
    }
    return files;
}

template <typename Work>
double bestSeconds(Work work) {
    double best = 1e30;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    char folder[] = "/tmp/payload-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("KAVO_PLATFORM_ROOT", (std::string(folder) + "/root").c_str(), 1);
    const std::vector<std::string> files = makeFiles(megabytes << 20);
    std::string whole;
    for (const std::string& file : files) whole += file;
    const double mb = static_cast<double>(whole.size()) / (1 << 20);

    uLongf streamLength = compressBound(whole.size());
    std::vector<uint8_t> stream(streamLength);
    compress2(stream.data(), &streamLength, reinterpret_cast<const Bytef*>(whole.data()), whole.size(), kLevel);
    // Its output is allocated afresh each run, as every extraction's is.
    const double baseline = bestSeconds([&] {
        std::unique_ptr<uint8_t[]> inflated(new uint8_t[whole.size()]);
        uLongf length = whole.size();
        uncompress(inflated.get(), &length, stream.data(), streamLength);
    });
    std::printf("%zu files, %.1f MB; one stream: %.3f s, %.0f MB/s\n", files.size(), mb, baseline, mb / baseline);

    for (int stripes : {0, 1, 4, 8}) {
        CabinetWriter writer(kLevel, stripes);
        for (size_t i = 0; i < files.size(); ++i)
            if (writer.Add("file" + std::to_string(i), "file" + std::to_string(i), files[i]) != 0) return 1;
        std::vector<uint8_t> cabinet;
        if (writer.Write(cabinet) != 0) return 1;
        const std::string path = std::string(folder) + "/cabinet";
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(cabinet.data(), 1, cabinet.size(), out) != cabinet.size()) return 1;
        std::fclose(out);
        bool intact = true;
        const double seconds = bestSeconds([&] {
            Cabinet opened;
            intact = opened.Open(path.c_str(), 0, nullptr) == 0 && opened.EntryCount() == static_cast<int>(files.size());
            for (int index = 0; intact && index < opened.EntryCount(); ++index) {
                RefBuffer<> bytes;
                int size = 0;
                intact = opened.ExtractEntry(index, &size, bytes, nullptr) == 0;
            }
        });
        const std::string label = stripes == 0 ? "per-file" : "solid, " + std::to_string(stripes) + " stripes";
        std::printf("%-18s %s  %.3f s, %.0f MB/s, ratio %.2f\n", label.c_str(), intact ? "ok  " : "FAIL", seconds,
                    mb / seconds, seconds / baseline);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
