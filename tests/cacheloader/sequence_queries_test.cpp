/*
 * Checks the helpers that turn frame names into patterns, look into the head of a frame file and
 * gather facts about a whole numbered sequence. The file tests first fill the scratch folder, with
 * real frames where the content matters and with empty or junk files where the name is enough. The
 * visitor tests then pass a visitor and a pattern to EnumSequence and read the outcome from the
 * visitor's public fields. Imported frames need the plug-in loaded first, and the fixture empties
 * the plug-in slots around each test.
 */
#include "cacheloader/sequence_queries.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "cacheloader/frame_data.h"
#include "tests/cacheloader/frame_files.h"
#include "tests/cacheloader/plugin_test_support.h"

namespace sequence_queries_test {
namespace {

constexpr int32_t kTemperature = 1 << GridChannel::Temperature;
constexpr int32_t kSmoke = 1 << GridChannel::Smoke;

// A frame of resX x 2 x 2 cells with a temperature channel only.
bool writeTemperatureFrame(const std::string& path, int32_t resX) {
    // The grid has resX * 2 * 2 cells: a resX of 7 gives 28 and a resX of 3 gives 12, the counts
    // MeasureSequence has to compare.
    SolvaneFrameData frame;
    frame.resolution[0] = resX;
    frame.resolution[1] = frame.resolution[2] = 2;
    // The trailing () zeroes the floats; without it the export would read indeterminate values.
    frame.channels[GridChannel::Temperature] = new float[static_cast<size_t>(resX) * 4 + 4]();
    return frame.ExportMrv(path.c_str(), kTemperature) == LoadStatus::Loaded;
}

TEST(SequenceNames, PatternsAndExtensions) {
    struct Case {
        const char* name;
        const char* pattern;
    };
    // Zero-padded digits give one # each, so 0012 becomes ####. Both 12 and -0012 become a single
    // #, which also takes in the minus sign.
    const Case patterns[] = {
        {"x_0012.mrv", "x_####.mrv"},       {"x_12.mrv", "x_#.mrv"}, {"x_-0012.mrv", "x_#.mrv"}, {"x.mrv", "x.mrv"},
        {"dir/x_0_v.mrv", "dir/x_#_v.mrv"}, {nullptr, ""},
    };
    for (const Case& c : patterns) {
        EXPECT_STREQ(SolvaneEnum::MakePatternFromName(c.name).Text(), c.pattern) << (c.name ? c.name : "null");
    }

    // The last '.' of the whole path decides, even one in the directory part, and all after it is
    // replaced. Without a '.' the new extension replaces the entire text.
    EXPECT_STREQ(SolvaneEnum::ReplaceExtension("a.b/c", "ext").Text(), "a.ext");
    EXPECT_STREQ(SolvaneEnum::ReplaceExtension("dir/frame.0001.mrv", "vdb").Text(), "dir/frame.0001.vdb");
    EXPECT_STREQ(SolvaneEnum::ReplaceExtension("noext", "ext").Text(), "ext");
}

class SequenceQueries : public PluginTest {
protected:
    std::string path(const std::string& name) const { return work() + "/" + name; }
};

TEST_F(SequenceQueries, FindSequencePatternKeepsTheShortest) {
    for (const char* name : {"s_0001.mrv", "s_12.mrv", "s_0002.mrv", "t_3.mrv", "s_7.vdb"}) writeFile(path(name), "");
    // s_0001.mrv suggests s_####.mrv and s_12.mrv the shorter s_#.mrv, which wins. The t_ file has
    // another prefix and the .vdb file another extension, so neither counts.
    EXPECT_STREQ(SolvaneEnum::FindSequencePattern(path("s_").c_str(), "mrv").Text(), path("s_#.mrv").c_str());
    EXPECT_STREQ(SolvaneEnum::FindSequencePattern(path("u_").c_str(), "mrv").Text(), "");
}

TEST_F(SequenceQueries, HasChannelsReadsTheHead) {
    const std::string own = path("smoke.mrv");
    ASSERT_TRUE(writeSmokeFrame(own));
    // The cell count is a running maximum: 5 rises to the frame's 24, while the 100 set below
    // stays.
    int32_t cells = 5;
    EXPECT_TRUE(SolvaneEnum::HasChannels(own.c_str(), kTemperature | kSmoke, &cells, nullptr));
    EXPECT_EQ(cells, 24);
    cells = 100;
    EXPECT_TRUE(SolvaneEnum::HasChannels(own.c_str(), kSmoke, &cells, nullptr));
    EXPECT_EQ(cells, 100);
    cells = 0;
    // One absent channel in the mask is enough for a false result, and the count is then left
    // alone.
    EXPECT_FALSE(SolvaneEnum::HasChannels(own.c_str(), kSmoke | (1 << GridChannel::Fuel), &cells, nullptr));
    EXPECT_EQ(cells, 0);
    // Neither of these files exists, so even an empty mask, which asks for no channel, gives
    // false.
    EXPECT_FALSE(SolvaneEnum::HasChannels(path("missing.mrv").c_str(), 0, nullptr, nullptr));
    EXPECT_FALSE(SolvaneEnum::HasChannels(path("smoke.txt").c_str(), 0, nullptr, nullptr));

    // An imported head, through the stand-in Field3D plug-in and its mapping.
    const std::string imported = writeDescription("smoke.f3d", "grid density 1 4 3 2 0.5 0 0 0\n");
    ASSERT_EQ(CacheIO::LoadPlugins(1, nullptr, kPluginDir.c_str(), "test"), 1);
    // The 2 is the channel the density grid goes to, the one kSmoke asks for. The described
    // resolution of 4 x 3 x 2 gives the 24 cells.
    EXPECT_TRUE(SolvaneEnum::HasChannels(imported.c_str(), kSmoke, &cells, "2,density;"));
    EXPECT_EQ(cells, 24);
    EXPECT_FALSE(SolvaneEnum::HasChannels(imported.c_str(), kTemperature, nullptr, "2,density;"));
}

TEST_F(SequenceQueries, FindLastCompleteFrameKeepsToItsLimitAndCompanion) {
    for (int32_t n = 1; n <= 5; ++n) {
        ASSERT_TRUE(writeSmokeFrame(path(SolvaneEnum::MakeFrameName("f_##.mrv", n, "").Text()), n));
    }
    ASSERT_TRUE(writeTemperatureFrame(path("f_04.mrv"), 3));  // without smoke
    for (const char* name : {"c_01.txt", "c_02.txt", "c_04.txt", "c_05.txt"}) writeFile(path(name), "");
    const std::string pattern = path("f_##.mrv");

    // Frame 5 lies above the limit of 4 and frame 4 has no smoke, which leaves frame 3.
    SolvaneEnum::FindLastCompleteFrame limited(4, "", kSmoke, nullptr);
    ASSERT_TRUE(SolvaneEnum::EnumSequence(limited, pattern.c_str(), true));
    EXPECT_EQ(limited.bestPath.Text(), path("f_03.mrv"));
    EXPECT_EQ(limited.bestFrame, 3);

    SolvaneEnum::FindLastCompleteFrame companion(INT_MAX - 1, path("c_##.txt").c_str(), kSmoke, nullptr);
    ASSERT_TRUE(SolvaneEnum::EnumSequence(companion, pattern.c_str(), true));
    EXPECT_EQ(companion.bestPath.Text(), path("f_05.mrv"));
    // Without c_05.txt frame 5 drops out, 4 still lacks smoke and 3 never had a companion, so 2 is
    // left. The reused visitor must forget its earlier pick of 5 for this to work.
    std::filesystem::remove(path("c_05.txt"));
    ASSERT_TRUE(SolvaneEnum::EnumSequence(companion, pattern.c_str(), true));
    EXPECT_EQ(companion.bestPath.Text(), path("f_02.mrv"));
}

TEST_F(SequenceQueries, MeasureSequenceFindsTheLastFrameAndTheLargestGrid) {
    ASSERT_TRUE(writeTemperatureFrame(path("m_0001.mrv"), 7));
    ASSERT_TRUE(writeTemperatureFrame(path("m_0002.mrv"), 3));
    ASSERT_TRUE(writeSmokeFrame(path("m_0009.mrv")));  // 24 cells
    writeFile(path("m_0010.mrv"), "broken");

    // The smoke frame also carries temperature, so it counts here and sets the last frame to 9.
    // The unreadable frame 10 does not extend the sequence.
    SolvaneEnum::MeasureSequence measure(kTemperature, nullptr);
    ASSERT_TRUE(SolvaneEnum::EnumSequence(measure, path("m_####.mrv").c_str(), true));
    EXPECT_EQ(measure.lastFrame, 9);
    EXPECT_EQ(measure.largestCellCount, 28);

    // Only frame 9 has smoke; the 28 cells of frame 1 must not enter this maximum.
    SolvaneEnum::MeasureSequence smoke(kSmoke, nullptr);
    ASSERT_TRUE(SolvaneEnum::EnumSequence(smoke, path("m_####.mrv").c_str(), true));
    EXPECT_EQ(smoke.lastFrame, 9);
    EXPECT_EQ(smoke.largestCellCount, 24);
}

TEST_F(SequenceQueries, FrameRangeSpansTheNumbers) {
    for (const char* name : {"r_0002.mrv", "r_-001.mrv", "r_0007.mrv"}) writeFile(path(name), "");
    SolvaneEnum::FrameRange range;
    ASSERT_TRUE(SolvaneEnum::EnumSequence(range, path("r_####.mrv").c_str(), true));
    EXPECT_EQ(range.lowestFrame, -1);
    EXPECT_EQ(range.highestFrame, 7);
    // A name without a number yields INT_MAX, and a direct Visit takes that into the range like
    // any other value.
    EXPECT_EQ(range.Visit("r.mrv"), INT_MAX);
    EXPECT_EQ(range.highestFrame, INT_MAX);
}

TEST_F(SequenceQueries, DeleteFilesDeletesTheMembersOnly) {
    const char* members[] = {"d_0001.mrv", "d_0002.mrv"};
    // d_01.mrv is frame 1 but the pattern would write it d_0001.mrv, d_abc.mrv has no number, and
    // e_0001.mrv is not matched by the wildcard.
    const char* others[] = {"d_01.mrv", "d_abc.mrv", "e_0001.mrv"};
    for (const char* name : members) writeFile(path(name), "");
    for (const char* name : others) writeFile(path(name), "");
    SolvaneEnum::DeleteFiles deleter;
    // Not strict: the visitor sees every name the wildcard lists.
    ASSERT_TRUE(SolvaneEnum::EnumSequence(deleter, path("d_####.mrv").c_str(), false));
    for (const char* name : members) EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(path(name))) << name;
}

}  // namespace
}  // namespace sequence_queries_test
