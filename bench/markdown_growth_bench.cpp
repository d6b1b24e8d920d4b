#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "ui/markup/ovm_parser.h"
#include "ui/markup/plain_text_translator.h"

// How the markdown parser's time and memory grow with its input: documents of
// 1 to 8 MB in four shapes, each reported per input byte, one of them parsed
// and written as the console's plain text. Both figures stay flat while the
// work and memory grow with the input alone.
//
// Memory is the peak resident size of the process during one parse, above
// what it held before: Linux resets the peak on request.

namespace {

constexpr int64_t kMegabyte = 1 << 20;

// The "kB" figure of a line of /proc/self/status, 0 when there is none.
int64_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stoll(line.substr(prefix.size()));
    }
    return 0;
}

// Starts a new peak at the present resident size, after handing the heap's
// free pages back, so that the parse's own pages count. False where the
// system cannot.
bool resetPeakResidentSize() {
    malloc_trim(0);
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    return static_cast<bool>(clearRefs);
}

// The unit repeated to the size, cut at its end.
std::string repeated(const std::string& unit, int64_t size) {
    std::string text;
    text.reserve(static_cast<size_t>(size));
    while (static_cast<int64_t>(text.size()) < size) text += unit;
    text.resize(static_cast<size_t>(size));
    return text;
}

// The console's plain text of an 80-column window.
void writeConsoleText(const OVMParser& parser) {
    PlainTextOptions options;
    options.flags = PlainTextOptions::kIndentItems | PlainTextOptions::kWrap | PlainTextOptions::kCollectSpans;
    options.indentChar = ' ';
    options.indentWidth = 2;
    options.wrapWidth = 78;
    InstallerPlainTextTranslator translator(options);
    parser.Translate(translator);
    benchmark::DoNotOptimize(translator.GetText());
}

void parseGrowth(benchmark::State& state, const std::string& unit, bool asConsoleText = false) {
    const std::string text = repeated(unit, state.range(0) * kMegabyte);
    int64_t peakBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!resetPeakResidentSize()) {
            state.SkipWithError("the peak resident size cannot be reset");
            return;
        }
        const int64_t before = statusKilobytes("VmRSS");
        state.ResumeTiming();
        {
            OVMParser parser;
            benchmark::DoNotOptimize(parser.Parse(text.c_str()));
            if (asConsoleText) writeConsoleText(parser);
        }
        state.PauseTiming();
        peakBytes = std::max(peakBytes, (statusKilobytes("VmHWM") - before) * 1024);
        state.ResumeTiming();
    }
    const auto size = static_cast<double>(text.size());
    state.counters["time per byte"] =
        benchmark::Counter(size, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes per byte"] = static_cast<double>(peakBytes) / size;
}

// Nothing but line ends: every byte is a line.
void blankLines(benchmark::State& state) { parseGrowth(state, "\n"); }

// Thirty levels of quotes on every line.
void nestedQuotes(benchmark::State& state) {
    std::string line;
    for (int i = 0; i < 30; ++i) line += "> ";
    parseGrowth(state, line + "quoted text\n");
}

// Headings, paragraphs, lists and quotes with emphasis, as licences are written.
void licenceText(benchmark::State& state) {
    parseGrowth(state,
                "# Terms of *use*\n\nThe **licensee** may copy the software.\n\n- one item\n- two *items*\n"
                "    1. nested\n\n> a quote\n> > deeper quote\n\n");
}

// Lists nested 500 deep, an item a line, as the console shows them: past the
// parser's nesting limit the lines stay text, indentation and all.
void deepListsAsText(benchmark::State& state) {
    std::string lists;
    for (int depth = 0; depth < 500; ++depth)
        lists += std::string(4 * static_cast<size_t>(depth), ' ') + "- item word\n";
    parseGrowth(state, lists + "\n", true);
}

}  // namespace

BENCHMARK(blankLines)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(nestedQuotes)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(licenceText)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(deepListsAsText)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
