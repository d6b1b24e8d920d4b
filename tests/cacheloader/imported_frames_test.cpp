/*
 * Imports frames through the Field3D and OpenVDB test plug-ins and checks what ends up in the
 * frame and which status comes back. A test writes a text description, loads plug-ins by flag and
 * suffix, and calls an import with a mapping from channel ids to grid names. The loaded plug-ins
 * are shared state outside the frame: without a usable one, an import returns status 2. Channels
 * are checked twice, as bits in the mask and as arrays actually held, because the two can differ.
 */
#include "cacheloader/imported_frames.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "cacheloader/frame_data.h"
#include "cacheloader/log_message.h"
#include "tests/cacheloader/plugin_test_support.h"

namespace imported_frames_test {
namespace {

using ImportFunction = int32_t (*)(const char*, SolvaneFrameData&, const char*, bool);

// Pairs a plug-in flag with its import function so that one loop can cover both formats.
// LoadPlugins takes the flag as a request bit and returns the same bit when that plug-in is
// usable.
struct Format {
    const char* name;
    int32_t flag;
    ImportFunction import;
};

const Format kFormats[] = {
    {"Field3D", 1, CacheIO::ImportF3D},
    {"OpenVDB", 2, CacheIO::ImportVDB},
};

// Four grids of 4 x 3 x 2 cells; density's cell (x, y, z) holds 0.5 + x + 10y + 100z.
constexpr const char* kSmokeFrame =
    "transform 1 2 3 4 5 6 7 8 9 10 11 12\n"
    "grid density 1 4 3 2 0.5 1 10 100\n"
    "grid vx 1 4 3 2 1 0 0 0\n"
    "grid vy 1 4 3 2 2 0 0 0\n"
    "grid vz 1 4 3 2 3 0 0 0\n";
// Each entry is a channel id, a comma and a grid name, closed by a semicolon; 4, 5 and 6 are the
// velocity components.
constexpr const char* kFullMapping = "2,density;4,vx;5,vy;6,vz;";

// The mask is signed, so it is tested as unsigned, which keeps bit 31 well defined.
std::set<int> maskBits(int32_t mask) {
    std::set<int> bits;
    for (int bit = 0; bit < 32; ++bit) {
        if (static_cast<uint32_t>(mask) & (1u << bit)) bits.insert(bit);
    }
    return bits;
}

// Looks at the arrays themselves, not the mask, so it shows whether cells were really read.
std::set<int> decodedChannels(const SolvaneFrameData& frame) {
    std::set<int> ids;
    for (int id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
        if (frame.channels[id]) ids.insert(id);
    }
    return ids;
}

// Read through the host interface: nine matrix values, column by column, then the offset.
std::array<float, 12> transformOf(SolvaneFrameData& frame) {
    std::array<float, 12> values;
    static_cast<IMrv&>(frame).GetTransform(values.data());
    return values;
}

class ImportedFrame : public PluginTest {
protected:
    std::string smokeFrame() { return writeDescription("smoke.dat", kSmokeFrame); }
};

TEST_F(ImportedFrame, HoldsWhatThePluginDelivered) {
    for (const Format& format : kFormats) {
        ASSERT_EQ(CacheIO::LoadPlugins(format.flag, nullptr, kPluginDir.c_str(), "test"), format.flag);
        SolvaneFrameData frame;
        ASSERT_EQ(format.import(smokeFrame().c_str(), frame, kFullMapping, false), 0) << format.name;
        IMrv& host = frame;
        int32_t resolution[3];
        host.GetResolution(resolution);
        EXPECT_EQ(std::vector<int32_t>(resolution, resolution + 3), (std::vector<int32_t>{4, 3, 2}));
        EXPECT_EQ(maskBits(frame.channelMask), (std::set<int>{2, 4, 5, 6}));
        const float* density = host.GetChannel(GridChannel::Smoke);
        ASSERT_NE(density, nullptr);
        for (int z = 0; z < 2; ++z) {
            for (int y = 0; y < 3; ++y) {
                // For the last cell, (3, 2, 1), the index is 3 + 4 * (2 + 3 * 1) = 23 and the
                // value 0.5 + 3 + 20 + 100 = 123.5.
                for (int x = 0; x < 4; ++x) EXPECT_EQ(density[x + 4 * (y + 3 * z)], 0.5f + x + 10 * y + 100 * z);
            }
        }
        EXPECT_EQ(host.GetChannel(GridChannel::VelocityZ)[23], 3.0f);
        // Speed comes only from a velocity block, and an imported frame has none.
        EXPECT_FALSE(host.HasChannel(GridChannel::Speed));
        EXPECT_EQ(host.GetChannel(GridChannel::Speed), nullptr);
        // The imported frame gets a block list with the single entry 0.
        EXPECT_EQ(frame.dataSize, 1);
        ASSERT_NE(frame.blocks, nullptr);
        EXPECT_EQ(frame.blocks[0], 0);
        EXPECT_EQ(pluginCalls(std::string(format.flag == 1 ? "f3d" : "vdb") + "bridge_test.so", "Import"), 1);
        // Unloading here lets the next format start with no plug-in loaded.
        CacheIO::UnloadPlugins();
    }
}

TEST_F(ImportedFrame, TransformColumnsTurnedForEachFormat) {
    struct Case {
        const char* label;
        int32_t flag;
        ImportFunction import;
        const char* transform;
        std::array<float, 12> expected;
    };
    // Both formats keep the first column and the offset but exchange the other two columns,
    // negating one. With columns (4, 5, 6) and (7, 8, 9), Field3D gives (7, 8, 9) and (-4, -5,
    // -6), while OpenVDB gives (-7, -8, -9) and (4, 5, 6).
    const Case cases[] = {
        {"Field3D identity", 1, CacheIO::ImportF3D, "1 0 0 0 1 0 0 0 1 5 6 7", {1, 0, 0, 0, 0, 1, 0, -1, 0, 5, 6, 7}},
        {"OpenVDB identity", 2, CacheIO::ImportVDB, "1 0 0 0 1 0 0 0 1 5 6 7", {1, 0, 0, 0, 0, -1, 0, 1, 0, 5, 6, 7}},
        {"Field3D", 1, CacheIO::ImportF3D, "1 2 3 4 5 6 7 8 9 10 11 12", {1, 2, 3, 7, 8, 9, -4, -5, -6, 10, 11, 12}},
        {"OpenVDB", 2, CacheIO::ImportVDB, "1 2 3 4 5 6 7 8 9 10 11 12", {1, 2, 3, -7, -8, -9, 4, 5, 6, 10, 11, 12}},
    };
    ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "test"), 3);
    for (const Case& c : cases) {
        const std::string path =
            writeDescription("t.dat", std::string("transform ") + c.transform + "\ngrid density 1 1 1 1 0 0 0 0\n");
        SolvaneFrameData frame;
        ASSERT_EQ(c.import(path.c_str(), frame, "2,density;", false), 0) << c.label;
        EXPECT_EQ(transformOf(frame), c.expected) << c.label;
    }
}

TEST_F(ImportedFrame, MappingDecidesTheChannelsAndVelocityComesWhole) {
    struct Case {
        const char* mapping;
        std::set<int> channels;
    };
    // Velocity is kept only when all three components arrive: a missing entry or an unknown grid
    // name drops the other two as well. One grid may feed several channels, and ids such as 40 or
    // -1 are ignored without failing the import.
    const Case cases[] = {
        {kFullMapping, {2, 4, 5, 6}},   {"2,density;4,vx;5,vy;", {2}},    {"4,vx;5,vy;6,missing;2,density;", {2}},
        {"4,vx;5,vy;6,vz;", {4, 5, 6}}, {"1,density;2,density;", {1, 2}}, {"2,density;40,vx;-1,vy;", {2}},
    };
    ASSERT_EQ(CacheIO::LoadPlugins(1, nullptr, kPluginDir.c_str(), "test"), 1);
    const std::string path = smokeFrame();
    for (const Case& c : cases) {
        SolvaneFrameData frame;
        ASSERT_EQ(CacheIO::ImportF3D(path.c_str(), frame, c.mapping, false), 0) << c.mapping;
        EXPECT_EQ(maskBits(frame.channelMask), c.channels) << c.mapping;
        EXPECT_EQ(decodedChannels(frame), c.channels) << c.mapping;
    }
    SolvaneFrameData twice;
    ASSERT_EQ(CacheIO::ImportF3D(path.c_str(), twice, "1,density;2,density;", false), 0);
    EXPECT_EQ(twice.channels[1][23], twice.channels[2][23]);
}

TEST_F(ImportedFrame, HeaderOnlyKeepsVelocityBitsWithoutGrids) {
    ASSERT_EQ(CacheIO::LoadPlugins(2, nullptr, kPluginDir.c_str(), "test"), 2);
    const std::string path = smokeFrame();
    SolvaneFrameData frame;
    ASSERT_EQ(CacheIO::ImportVDBHeader(path.c_str(), frame, kFullMapping), 0);
    EXPECT_EQ(maskBits(frame.channelMask), (std::set<int>{2, 4, 5, 6}));
    // The mask announces four channels, yet no array is allocated; a reader of a head-only frame
    // must not take a set bit as proof of cells.
    EXPECT_TRUE(decodedChannels(frame).empty());
    EXPECT_NE(frame.flags & SolvaneFrameData::kHeadOnly, 0);
    EXPECT_EQ(frame.resolution[0], 4);
    EXPECT_EQ(frame.dataSize, 1);
    // The column turn applies to a header import too: the second column starts with the negated 7
    // of the third.
    EXPECT_EQ(transformOf(frame)[3], -7.0f);

    SolvaneFrameData partial;
    // The rule that velocity comes whole also holds without grids, so bits 4 and 5 are cleared
    // when 6 is not mapped.
    ASSERT_EQ(CacheIO::ImportVDBHeader(path.c_str(), partial, "2,density;4,vx;5,vy;"), 0);
    EXPECT_EQ(maskBits(partial.channelMask), (std::set<int>{2}));
}

TEST_F(ImportedFrame, NoPluginComesBeforeNoMapping) {
    for (const Format& format : kFormats) {
        SolvaneFrameData frame;
        // Values that differ from the defaults, so that the checks after the loop can tell a reset
        // head from an untouched one.
        frame.timeStep = 5;
        frame.channelMask = 0xff;
        frame.flags = 7;
        // With no plug-in loaded, even an empty or null mapping gives 2, not 7, so the plug-in
        // check has to come first.
        for (const char* mapping : {"", static_cast<const char*>(nullptr), kFullMapping}) {
            EXPECT_EQ(format.import(smokeFrame().c_str(), frame, mapping, false), 2) << format.name;
        }
        // The head was reset all the same.
        EXPECT_EQ(frame.timeStep, 1.0f / 30.0f);
        EXPECT_EQ(frame.channelMask, 0);
        EXPECT_EQ(frame.flags, 0);
    }
}

TEST_F(ImportedFrame, NoMappingIsStatus7AndThePluginIsNotCalled) {
    const std::string log = work() + "/loader.log";
    SetLogMessagePath(log.c_str());
    ASSERT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), "test"), 3);
    const std::string path = smokeFrame();
    // "junk" holds no id and name pair, so it counts as no mapping, just like the empty and the
    // null string.
    for (const char* mapping : {"", static_cast<const char*>(nullptr), "junk"}) {
        SolvaneFrameData frame;
        EXPECT_EQ(CacheIO::ImportF3D(path.c_str(), frame, mapping, false), 7);
        EXPECT_EQ(CacheIO::ImportVDBHeader(path.c_str(), frame, mapping), 7);
    }
    // The log path is taken back before the file is read.
    SetLogMessagePath(nullptr);
    EXPECT_EQ(pluginCalls("f3dbridge_test.so", "Import"), 0);
    EXPECT_EQ(pluginCalls("vdbbridge_test.so", "Import"), 0);
    // One line per refused import; the log is a text-mode file, so each ends in CR LF.
    std::string expected;
    // Three mappings with two imports each give six lines, F3D before VDB in each round, as in the
    // loop above.
    for (int mapping = 0; mapping < 3; ++mapping) {
        expected += "Trying to import F3D files with no mappings specified!\r\n";
        expected += "Trying to import VDB files with no mappings specified!\r\n";
    }
    EXPECT_EQ(readFile(log), expected);
}

// Each variant's usable bits and import status on a first and a later load.
TEST_F(ImportedFrame, StatusThroughEachVariant) {
    struct Case {
        const char* suffix;
        int32_t firstInitialize;
        int32_t firstBits;
        int32_t firstStatus;
        int32_t laterBits;
        int32_t laterStatus;
    };
    // A first Initialize result of 1 makes "test" unusable for that load only: it gives bits 0 and
    // status 2, then 3 and 0 on the next. The "error" variant loads normally and fails in the
    // import itself with 9, whereas "initfail" and "noentry" stay unusable both times.
    const Case cases[] = {
        {"test", 0, 3, 0, 3, 0},    {"test", 1, 0, 2, 3, 0},  {"initfail", 0, 0, 2, 0, 2},
        {"noentry", 0, 0, 2, 0, 2}, {"error", 0, 3, 9, 3, 9},
    };
    const std::string path = smokeFrame();
    for (const Case& c : cases) {
        const std::string label = std::string(c.suffix) + " first Initialize " + std::to_string(c.firstInitialize);
        // LoadPlugins takes a pointer to a non-const value, so the constant table entry is copied
        // first.
        int32_t firstInitialize = c.firstInitialize;
        EXPECT_EQ(CacheIO::LoadPlugins(3, &firstInitialize, kPluginDir.c_str(), c.suffix), c.firstBits) << label;
        for (const Format& format : kFormats) {
            SolvaneFrameData frame;
            EXPECT_EQ(format.import(path.c_str(), frame, kFullMapping, false), c.firstStatus) << label;
        }
        // Loads again without unloading in between, so this shows what an earlier load, failed or
        // not, leaves behind.
        EXPECT_EQ(CacheIO::LoadPlugins(3, nullptr, kPluginDir.c_str(), c.suffix), c.laterBits) << label;
        for (const Format& format : kFormats) {
            SolvaneFrameData frame;
            EXPECT_EQ(format.import(path.c_str(), frame, kFullMapping, false), c.laterStatus) << label;
        }
        // The next case uses another suffix or first result and must start with nothing loaded.
        CacheIO::UnloadPlugins();
    }
}

TEST_F(ImportedFrame, AFailedImportLeavesTheFrameAsThePluginLeftIt) {
    ASSERT_EQ(CacheIO::LoadPlugins(1, nullptr, kPluginDir.c_str(), "error"), 1);
    SolvaneFrameData frame;
    ASSERT_EQ(CacheIO::ImportF3D(smokeFrame().c_str(), frame, "2,density;4,vx;5,vy;", false), 9);
    // Everything that follows a successful plug-in call is skipped on status 9. The columns are
    // still unturned, channels 4 and 5 remain although 6 is missing, and no block list has been
    // made.
    EXPECT_EQ(transformOf(frame), (std::array<float, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(decodedChannels(frame), (std::set<int>{2, 4, 5}));
    EXPECT_EQ(frame.dataSize, 0);
    EXPECT_EQ(frame.blocks, nullptr);
}

// The leak checker of the sanitizer build sees a block list or channel that is dropped unfreed.
TEST_F(ImportedFrame, WhatTheFrameHeldBeforeIsFreed) {
    ASSERT_EQ(CacheIO::LoadPlugins(1, nullptr, kPluginDir.c_str(), "test"), 1);
    // The description asks for blocks as well, yet the frame must still end with the one-entry
    // list.
    const std::string path = writeDescription("blocks.dat", std::string(kSmokeFrame) + "blocks 4\n");
    SolvaneFrameData frame;
    // The frame owns these arrays and frees them, so they come from new[]. Channel 9 is not in the
    // mapping; its absence afterwards shows that old channels are dropped, not merged with the new
    // ones.
    frame.blocks = new int32_t[3]{2, 1, 0};
    frame.dataSize = 3;
    frame.channels[9] = new float[4]();
    ASSERT_EQ(CacheIO::ImportF3D(path.c_str(), frame, "2,density;", false), 0);
    EXPECT_EQ(frame.dataSize, 1);
    EXPECT_EQ(frame.blocks[0], 0);
    EXPECT_EQ(decodedChannels(frame), (std::set<int>{2}));

    // A second import into the same frame must release the first one's channel and block list.
    EXPECT_EQ(CacheIO::ImportF3D(path.c_str(), frame, "2,density;", false), 0);
    EXPECT_EQ(frame.dataSize, 1);
}

}  // namespace
}  // namespace imported_frames_test
