/*
 * Checks the text form that ties grid names to channel numbers, "id,name;" per pair, and the code
 * that fills it in by default. The first tests need no files: they format and parse records, build
 * the Field3D and OpenVDB mappings from grid lists made by hand, and describe a frame. The
 * DefaultMapping tests go the whole way, from a path or sequence pattern through the plug-ins to a
 * list of grids and then to the mapping text. Those tests must load the plug-ins first, because
 * without them the list stays empty.
 */
#include "cacheloader/channel_mapping.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cacheloader/frame_data.h"
#include "tests/cacheloader/plugin_test_support.h"

namespace channel_mapping_test {
namespace {

using CacheIO::AvaiableChannels;
using CacheIO::GridMapping;

using Pair = std::pair<int32_t, std::string>;

// Parses into a fresh list and returns the (id, name) pairs in record order. The text carries
// neither scale nor reserved, so each record is also checked for the defaults 1 and 0. The result
// code must be 1 whatever the text, null and malformed input included.
std::vector<Pair> parse(const char* text) {
    iArray<GridMapping> records;
    EXPECT_EQ(CacheIO::ParseMapping(text, records), 1);
    std::vector<Pair> pairs;
    for (int32_t i = 0; i < records.Count(); ++i) {
        const GridMapping& record = *records.Item(i);
        EXPECT_EQ(record.scale, 1.0f);
        EXPECT_EQ(record.reserved, 0);
        pairs.emplace_back(record.channel, record.name.Text());
    }
    return pairs;
}

// One entry of a hand-made channel list. The type code matters only when a grid competes for the
// smoke fallback; a match by name ignores it, as the type 0 grids below show.
struct Grid {
    const char* name;
    int32_t type;
};

// Growing a list with SetCount must leave usable records, not raw memory. Channel -1 means that
// nothing is assigned yet, since 0 would be a valid number.
TEST(ChannelMappingRecords, GrownRecordsTakeTheirDefaults) {
    iArray<GridMapping> records;
    records.SetCount(3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(records.Item(i)->name.Text(), "");
        EXPECT_EQ(records.Item(i)->channel, -1);
        EXPECT_EQ(records.Item(i)->scale, 1.0f);
        EXPECT_EQ(records.Item(i)->reserved, 0);
    }
    iArray<AvaiableChannels> channels;
    channels.SetCount(2);
    EXPECT_STREQ(channels.Item(1)->name.Text(), "");
}

TEST(ChannelMappingText, FormattedRecordsParseBackInOrder) {
    iArray<GridMapping> records;
    const Pair pairs[] = {{2, "density"}, {1, "temperature"}, {-1, ""}, {10, "FireFuel"}};
    for (const Pair& pair : pairs) {
        GridMapping* record = records.AddNew();
        record->channel = pair.first;
        record->name.Assign(pair.second.c_str());
        // The scale has no place in the text, so this odd value must be lost: parse() expects 1
        // again after the round trip.
        record->scale = -33.3f;
    }
    // Formatting replaces what the string held, so "stale" must vanish. With no records the result
    // is an empty string, not the text of the previous call.
    iString text("stale");
    EXPECT_EQ(CacheIO::FormatMapping(records, text), 1);
    EXPECT_STREQ(text.Text(), "2,density;1,temperature;-1,;10,FireFuel;");
    EXPECT_EQ(parse(text.Text()), std::vector<Pair>(std::begin(pairs), std::end(pairs)));

    iArray<GridMapping> none;
    EXPECT_EQ(CacheIO::FormatMapping(none, text), 1);
    EXPECT_STREQ(text.Text(), "");
}

// The parser takes the characters up to ',' as the id and those up to ';' as the name, then goes
// on behind the ';'. In "1,a;;2,b;" the second id is therefore ";2", which starts with no digit
// and reads as 0, giving {0, "b"}.
TEST(ChannelMappingText, ParserCases) {
    struct Case {
        const char* text;
        std::vector<Pair> expected;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"2,density;1,temperature;", {{2, "density"}, {1, "temperature"}}},
        // The id is read as atoi reads it.
        {"x,abc;", {{0, "abc"}}},
        {" -3,a;+4,b;", {{-3, "a"}, {4, "b"}}},
        {"7up,a;", {{7, "a"}}},
        {"99999999999,a;", {{INT_MAX, "a"}}},
        {"2,;", {{2, ""}}},
        // A last pair without its ';' ends at the end of the text.
        {"2,density", {{2, "density"}}},
        {"2,density;4,", {{2, "density"}, {4, ""}}},
        // Characters without a ',' are no pair.
        {"2,density;junk", {{2, "density"}}},
        {"5", {}},
        {";;", {}},
        // Up to the next ',' is the id, even across a ';'.
        {"1,a;;2,b;", {{1, "a"}, {0, "b"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// Parsing doesn't clear the list, so a caller that wants only the new pairs must pass an empty
// one. CollectAvailableChannels differs: it drops the old entries.
TEST(ChannelMappingText, ParsingAppendsToTheRecordsGiven) {
    iArray<GridMapping> records;
    records.AddNew()->channel = 9;
    CacheIO::ParseMapping("2,density;", records);
    ASSERT_EQ(records.Count(), 2);
    EXPECT_EQ(records.Item(0)->channel, 9);
    EXPECT_STREQ(records.Item(1)->name.Text(), "density");
}

// One grid list with the text expected from each of the two name tables, as the same names can map
// differently in them.
struct MappingCase {
    const char* label;
    std::vector<Grid> grids;
    const char* f3d;
    const char* vdb;
};

// Names are looked up first; if that leaves channel 2 without a grid, one grid of a suitable type
// is taken as smoke. With the Field3D table the four vel.x, vel.y, vel.z and mystery grids match
// no name, so the first becomes "2,vel.x;" and the rest stay out. The OpenVDB table knows the
// three velocities, so the fallback reaches mystery. A grid with a ',' or ';' in its name would
// break the text format, and it doesn't use up the fallback either: "plain" still gets channel 2.
TEST(DefaultMappingTables, NamesAndTheSmokeFallback) {
    const MappingCase cases[] = {
        {"Field3D velocities in grid order, x and z the other way round",
         {{"Smoke", 1}, {"VelocitiesX", 1}, {"VelocitiesY", 1}, {"VelocitiesZ", 1}},
         "2,Smoke;6,VelocitiesX;5,VelocitiesY;4,VelocitiesZ;",
         "2,Smoke;"},
        {"OpenVDB velocities, an unknown grid of type 1 as smoke",
         {{"vel.x", 1}, {"vel.y", 1}, {"vel.z", 1}, {"mystery", 1}},
         "2,vel.x;",
         "4,vel.x;5,vel.y;6,vel.z;2,mystery;"},
        {"a grid mapped twice", {{"temperature", 1}}, "1,temperature;2,temperature;", "1,temperature;2,temperature;"},
        {"names in one table only",
         {{"Density", 0}, {"fluid_density", 0}, {"rest.y", 0}, {"TextureCoord(z)", 0}},
         "2,Density;9,TextureCoord(z);",
         "1,fluid_density;8,rest.y;"},
        {"names are compared with their case",
         {{"velocity(x)", 0},
          {"velocity(y)", 0},
          {"velocity(Y)", 0},
          {"velocity(z)", 0},
          {"velocity(Z)", 0},
          {"DENSITY", 0}},
         "4,velocity(x);5,velocity(Y);6,velocity(Z);",
         ""},
        {"the fallback takes types 5, 4, 3 and 1 only", {{"a", 0}, {"b", 2}, {"c", 6}, {"d", 4}}, "2,d;", "2,d;"},
        {"the fallback passes over velocity names",
         {{"VelocitiesY", 5}, {"vel.y", 5}, {"other", 3}},
         "5,VelocitiesY;2,vel.y;",
         "5,vel.y;2,VelocitiesY;"},
        {"nothing maps", {{"a", 0}, {"b", 7}}, "", ""},
        {"names holding ',' or ';' are left out",
         {{"a;4,b", 1}, {"c,d", 5}, {"density;", 0}, {"plain", 1}},
         "2,plain;",
         "2,plain;"},
    };
    for (const MappingCase& c : cases) {
        iArray<AvaiableChannels> list;
        for (const Grid& grid : c.grids) {
            AvaiableChannels* channel = list.AddNew();
            channel->name.Assign(grid.name);
            channel->type = grid.type;
        }
        EXPECT_STREQ(CacheIO::MakeF3DMapping(list).Text(), c.f3d) << c.label;
        EXPECT_STREQ(CacheIO::MakeVDBMapping(list).Text(), c.vdb) << c.label;
    }
    iArray<AvaiableChannels> empty;
    EXPECT_STREQ(CacheIO::MakeF3DMapping(empty).Text(), "");
    EXPECT_STREQ(CacheIO::MakeVDBMapping(empty).Text(), "");
}

// The resolution is written even when it is zero, followed by the names of the channels whose mask
// bits are set.
TEST(DescribeFrame, ResolutionAndTheNamedChannels) {
    SolvaneFrameData frame;
    EXPECT_STREQ(CacheIO::DescribeFrame(frame).Text(), "[0x0x0]");
    frame.resolution[0] = 64;
    frame.resolution[1] = 32;
    frame.resolution[2] = 16;
    // Only the first bit of velocity and colour is named; 0, 11 and 31 have no name.
    for (int bit : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 31}) {
        // The bit is set in unsigned arithmetic because bit 31 is the sign bit of the int32 mask.
        frame.channelMask = static_cast<int32_t>(static_cast<uint32_t>(frame.channelMask) | (1u << bit));
    }
    EXPECT_STREQ(CacheIO::DescribeFrame(frame).Text(), "[64x32x16]Temperature;Smoke;Speed;Velocity;Color;Fuel;");
    // Bits 5 and 8 are later components of velocity and texture coordinates and add no name, so
    // only bit 2 shows up.
    frame.channelMask = (1 << 5) | (1 << 8) | (1 << 2);
    EXPECT_STREQ(CacheIO::DescribeFrame(frame).Text(), "[64x32x16]Smoke;");
}

// Grids collected through the stand-in plug-ins from the files a path names.
class DefaultMapping : public PluginTest {
protected:
    // The "stale" entry must be gone after collecting, or it would turn up in the returned set. A
    // set hides duplicates, so its size is compared with the list's count to prove that a grid
    // found in several files is listed once.
    std::set<std::string> collectedNames(const char* path) {
        iArray<AvaiableChannels> list;
        list.AddNew()->name.Assign("stale");
        CacheIO::CollectAvailableChannels(path, list);
        std::set<std::string> names;
        for (int32_t i = 0; i < list.Count(); ++i) names.insert(list.Item(i)->name.Text());
        EXPECT_EQ(names.size(), static_cast<size_t>(list.Count())) << "each name once";
        return names;
    }
};

TEST_F(DefaultMapping, OneFileOrEveryFileOfASequence) {
    // The first argument and the result are bit masks: 1 for the Field3D plug-in, 2 for the
    // OpenVDB one, 3 for both. ASSERT stops the test here, as the expectations below mean nothing
    // without them.
    ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "test"), 3);
    // The first file's grids begin the second's, so the order of the union
    // does not depend on the order the folder lists them in.
    writeDescription("smoke_0001.vdb", "grid density 1 2 2 2 0 0 0 0\ngrid vel.x 1 2 2 2 0 0 0 0\n");
    writeDescription("smoke_0002.vdb",
                     "grid density 1 2 2 2 0 0 0 0\ngrid vel.x 1 2 2 2 0 0 0 0\ngrid temperature 1 2 2 2 0 0 0 0\n");
    // Not a member of the sequence: its number is not written with four digits.
    writeDescription("smoke_3.vdb", "grid fuel 1 2 2 2 0 0 0 0\n");

    const std::string pattern = work() + "/smoke_####.vdb";
    // The union holds temperature, which only the second file has, and lacks fuel from
    // smoke_3.vdb.
    EXPECT_EQ(collectedNames(pattern.c_str()), (std::set<std::string>{"density", "vel.x", "temperature"}));
    EXPECT_STREQ(CacheIO::MakeDefaultMapping(pattern.c_str()).Text(), "2,density;4,vel.x;1,temperature;");

    // A path without a pattern names just that file, so temperature from its neighbour must not
    // appear.
    const std::string single = work() + "/smoke_0001.vdb";
    EXPECT_STREQ(CacheIO::MakeDefaultMapping(single.c_str()).Text(), "2,density;4,vel.x;");
    // The extension is compared without regard to case.
    writeDescription("upper.VDB", "grid density 1 2 2 2 0 0 0 0\n");
    EXPECT_STREQ(CacheIO::MakeDefaultMapping((work() + "/upper.VDB").c_str()).Text(), "2,density;");

    // The printf form of a pattern works like the '#' form. Channel 6 for VelocitiesX shows that
    // the extension also picks the Field3D name table.
    writeDescription("fire_0001.f3d", "grid Smoke 1 2 2 2 0 0 0 0\ngrid VelocitiesX 1 2 2 2 0 0 0 0\n");
    EXPECT_STREQ(CacheIO::MakeDefaultMapping((work() + "/fire_%04d.f3d").c_str()).Text(), "2,Smoke;6,VelocitiesX;");
}

// The type codes are chosen so that the mapping reveals which one was kept. With its first code,
// 2, "other" can't be the smoke fallback and "last" with type 3 gets channel 2; had the second
// code, 1, replaced it, "other" would qualify too.
TEST_F(DefaultMapping, AGridListedTwiceKeepsItsFirstTypeCode) {
    ASSERT_EQ(CacheIO::LoadPlugins(2, nullptr, kPluginDir.c_str(), "test"), 2);
    const std::string path = writeDescription(
        "x.vdb", "grid other 2 2 2 2 0 0 0 0\ngrid other 1 2 2 2 0 0 0 0\ngrid last 3 1 1 1 0 0 0 0\n");
    iArray<AvaiableChannels> list;
    CacheIO::CollectAvailableChannels(path.c_str(), list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_STREQ(list.Item(0)->name.Text(), "other");
    EXPECT_EQ(list.Item(0)->type, 2);
    EXPECT_EQ(list.Item(1)->type, 3);
    EXPECT_STREQ(CacheIO::MakeDefaultMapping(path.c_str()).Text(), "2,last;");
}

// Each way to end up without grids gives an empty text rather than an error: no plug-in loaded,
// one that lacks an entry point, a foreign extension, a missing file, an empty or a null path.
TEST_F(DefaultMapping, EmptyWithoutAUsablePluginOrForOtherFiles) {
    const std::string vdb = writeDescription("a.vdb", "grid density 1 2 2 2 0 0 0 0\n");
    const std::string f3d = writeDescription("a.f3d", "grid density 1 2 2 2 0 0 0 0\n");
    const std::string own = writeDescription("a_0001.mrv", "grid density 1 2 2 2 0 0 0 0\n");
    const std::string other = writeDescription("a.txt", "grid density 1 2 2 2 0 0 0 0\n");
    EXPECT_STREQ(CacheIO::MakeDefaultMapping(vdb.c_str()).Text(), "");

    // A plug-in that lacks an entry point is not asked.
    ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "noentry"), 0);
    EXPECT_STREQ(CacheIO::MakeDefaultMapping(f3d.c_str()).Text(), "");
    // Leaves nothing of the failed load behind before the working plug-ins are loaded.
    CacheIO::UnloadPlugins();

    ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "test"), 3);
    const std::string ownPattern = work() + "/a_####.mrv";
    const std::string missing = work() + "/missing.vdb";
    for (const std::string& path : {own, ownPattern, other, missing, std::string()}) {
        EXPECT_STREQ(CacheIO::MakeDefaultMapping(path.c_str()).Text(), "") << path;
    }
    EXPECT_STREQ(CacheIO::MakeDefaultMapping(nullptr).Text(), "");
    // An empty text alone could also come from a plug-in that found nothing. The call counts prove
    // that neither was asked, not even for missing.vdb, whose extension fits.
    EXPECT_EQ(pluginCalls("f3dbridge_test.so", "GetAvailableChannels"), 0);
    EXPECT_EQ(pluginCalls("vdbbridge_test.so", "GetAvailableChannels"), 0);
}

// Visit's result tells whether the extension belongs to a plug-in format, not whether grids were
// found: a.f3d gives 1 with no plug-in loaded and adds nothing. The plug-in is looked up at each
// visit, so the same visitor fills the list once one is loaded. It writes to the list it was
// given, which must outlive it.
TEST_F(DefaultMapping, VisitorAnswersByExtension) {
    iArray<AvaiableChannels> list;
    Find3rdPartyCacheChannelsEnum visitor(&list);
    const std::string f3d = writeDescription("a.f3d", "grid density 1 2 2 2 0 0 0 0\n");
    EXPECT_EQ(visitor.Visit(f3d.c_str()), 1);
    EXPECT_EQ(visitor.Visit("a.mrv"), 0);
    EXPECT_EQ(list.Count(), 0);
    ASSERT_EQ(CacheIO::LoadPlugins(1, nullptr, kPluginDir.c_str(), "test"), 1);
    EXPECT_EQ(visitor.Visit(f3d.c_str()), 1);
    EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace channel_mapping_test
