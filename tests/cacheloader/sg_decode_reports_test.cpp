#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cacheloader/prefix_coder.h"

// The decoder tells its sink how many values are in place each time a run
// passes a multiple of the chunk length, and at the end; the grid decoder
// undoes difference passes on the slices it is told about.
namespace sg_decode_reports_test {
namespace {

constexpr int32_t kRunThreshold = 4;

// Records the counts reported and whether every value before each count was
// already decoded when it came.
class ReportRecorder final : public DecodedValuesSink {
public:
    ReportRecorder(const int32_t* decoded, const std::vector<int32_t>& expected)
        : decoded_(decoded), expected_(expected) {}

    void ValuesDecoded(int64_t count) override {
        reports.push_back(count);
        inPlace = inPlace && std::equal(decoded_, decoded_ + count, expected_.begin());
    }

    std::vector<int64_t> reports;
    bool inPlace = true;

private:
    const int32_t* decoded_;
    const std::vector<int32_t>& expected_;
};

// values run-length packed and prefix coded.
std::vector<char> encoded(const std::vector<int32_t>& values) {
    std::vector<int32_t> packed(values);
    const int words = RunLengthPack(values.data(), packed.data(), static_cast<int32_t>(values.size()), kRunThreshold);
    PrefixCoder coder;
    const int32_t length = coder.Encode(packed.data(), words);
    EXPECT_GT(length, 0);
    return std::vector<char>(coder.output.items, coder.output.items + length);
}

struct Decoded {
    bool ok;
    std::vector<int64_t> reports;
    bool inPlace;
};

Decoded decodeInChunks(const std::vector<char>& stream, const std::vector<int32_t>& expected, int64_t chunk) {
    PrefixCoder coder;
    if (!coder.ReadTable(stream.data(), static_cast<int64_t>(stream.size()), 0, 1 << 20)) return {false, {}, false};
    std::vector<int32_t> values(expected.size());
    ReportRecorder recorder(values.data(), expected);
    const bool ok = coder.DecodeValues(values.data(), static_cast<int64_t>(values.size()), 0, chunk, recorder);
    return {ok && values == expected, recorder.reports, recorder.inPlace};
}

TEST(SgDecodeReports, RunsThatPassAChunkEndAreReportedWhole) {
    // 12 followed by six copies packs into one run word, ending at 9.
    const std::vector<int32_t> values{10, 11, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15};
    const std::vector<char> stream = encoded(values);
    const struct {
        int64_t chunk;
        std::vector<int64_t> reports;
    } cases[] = {
        {1, {1, 2, 3, 9, 10, 11, 12}}, {2, {2, 9, 10, 12}}, {4, {9, 12}}, {9, {9, 12}}, {100, {12}},
    };
    for (const auto& c : cases) {
        const Decoded decoded = decodeInChunks(stream, values, c.chunk);
        EXPECT_TRUE(decoded.ok) << c.chunk;
        EXPECT_EQ(decoded.reports, c.reports) << c.chunk;
        EXPECT_TRUE(decoded.inPlace) << c.chunk;
    }
}

TEST(SgDecodeReports, CodedStreamsReportEveryChunk) {
    // Enough values, runs among them, for the coded form and its lookup tables.
    std::vector<int32_t> values;
    uint32_t seed = 7;
    while (values.size() < 20000) {
        seed = seed * 1103515245u + 12345u;
        const auto value = static_cast<int32_t>((seed >> 16) % 300);
        const size_t copies = (seed >> 8) % 13 == 0 ? 5 + (seed >> 4) % 40 : 1;
        values.insert(values.end(), copies, value);
    }
    const std::vector<char> stream = encoded(values);
    const auto count = static_cast<int64_t>(values.size());
    for (const int64_t chunk : {int64_t{1}, int64_t{37}, int64_t{4096}, count}) {
        const Decoded decoded = decodeInChunks(stream, values, chunk);
        EXPECT_TRUE(decoded.ok) << chunk;
        EXPECT_TRUE(decoded.inPlace) << chunk;
        ASSERT_FALSE(decoded.reports.empty()) << chunk;
        EXPECT_EQ(decoded.reports.back(), count) << chunk;
        // One report per chunk end passed, at the first value boundary past it.
        int64_t previous = 0;
        for (const int64_t report : decoded.reports) {
            EXPECT_TRUE(report / chunk > previous / chunk || report == count) << chunk << " at " << report;
            previous = report;
        }
    }
}

}  // namespace
}  // namespace sg_decode_reports_test
