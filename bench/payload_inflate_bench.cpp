// Opening a payload cabinet and extracting every entry, per-file and solid
// with 1, 4 and 8 stripes, against zlib's uncompress of the same bytes as one
// stream at the same level. The baseline inflates into one buffer kept for
// every run, and the cabinet into a buffer it reuses, as an install does:
// fresh memory would add its first-touch page faults to one side only. The
// runs of all five are interleaved, so that the machine's load falls on each
// alike; each time is the median of the runs, and its ratio to the
// baseline's median (target: within 1.2) is printed with its MB/s.
//   payload_inflate_bench [MB]   (default 300)

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/mixed_bytes.h"
#include "operations/payload/cabinet.h"
#include "operations/payload/cabinet_writer.h"

namespace {

constexpr int kLevel = 6;
constexpr int kRuns = 7;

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

double secondsOf(const std::function<bool()>& work, bool& intact) {
    const auto start = std::chrono::steady_clock::now();
    intact = work() && intact;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
    std::vector<uint8_t> inflated(whole.size());

    struct Layout {
        std::string label;
        std::string path;
        std::vector<double> times;
        bool intact = true;
    };
    std::vector<Layout> layouts;
    for (const int stripes : {0, 1, 4, 8}) {
        CabinetWriter writer(kLevel, stripes);
        for (size_t i = 0; i < files.size(); ++i)
            if (writer.Add("file" + std::to_string(i), "file" + std::to_string(i), files[i]) != 0) return 1;
        std::vector<uint8_t> cabinet;
        if (writer.Write(cabinet) != 0) return 1;
        const std::string path = std::string(folder) + "/cabinet" + std::to_string(stripes);
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(cabinet.data(), 1, cabinet.size(), out) != cabinet.size()) return 1;
        std::fclose(out);
        layouts.push_back({stripes == 0 ? "per-file" : "solid, " + std::to_string(stripes) + " stripes", path, {}});
    }

    const auto baseline = [&] {
        uLongf length = inflated.size();
        return uncompress(inflated.data(), &length, stream.data(), streamLength) == Z_OK && length == whole.size();
    };
    const auto extractAll = [&](const Layout& layout) {
        Cabinet opened;
        if (opened.Open(layout.path.c_str(), 0, nullptr) != 0 || opened.EntryCount() != static_cast<int>(files.size()))
            return false;
        RefBuffer<> bytes;
        for (int index = 0; index < opened.EntryCount(); ++index) {
            int size = 0;
            const std::string name = "file" + std::to_string(index);
            if (opened.ExtractReusing(name.c_str(), &size, bytes, nullptr) != 0) return false;
        }
        return true;
    };

    // A first round, untimed, touches every buffer and reads every file.
    bool baselineIntact = baseline();
    for (Layout& layout : layouts) layout.intact = extractAll(layout);
    std::vector<double> baselineTimes;
    for (int run = 0; run < kRuns; ++run) {
        baselineTimes.push_back(secondsOf(baseline, baselineIntact));
        for (Layout& layout : layouts)
            layout.times.push_back(secondsOf([&] { return extractAll(layout); }, layout.intact));
    }

    const double base = median(baselineTimes);
    std::printf("%zu files, %.1f MB; median of %d interleaved runs\n", files.size(), mb, kRuns);
    std::printf("%-18s %s  %.3f s, %.0f MB/s\n", "one stream", baselineIntact ? "ok  " : "FAIL", base, mb / base);
    for (const Layout& layout : layouts) {
        const double seconds = median(layout.times);
        std::printf("%-18s %s  %.3f s, %.0f MB/s, ratio %.2f\n", layout.label.c_str(), layout.intact ? "ok  " : "FAIL",
                    seconds, mb / seconds, seconds / base);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
