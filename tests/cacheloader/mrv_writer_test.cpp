/*
 * Tests writing frames to .mrv files by two routes. Most tests build a SolvaneFrameData in memory,
 * export it, import the file into a second frame and compare the two byte for byte. The others
 * read the raw file bytes and walk the chunks by the offsets and sizes stored in them. The free
 * helpers build grids, blocks and particle channels, and the fixture supplies paths below its work
 * directory. A grid can start out as a compressed block or as a decoded array, and a particle
 * channel as packed bytes or plain values, because the writer has to handle each form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cacheloader/frame_data.h"
#include "cacheloader/particle_group.h"
#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/frame_contents.h"
#include "tests/cacheloader/frame_files.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace mrv_writer_test {
namespace {

namespace fs = std::filesystem;
using PGroup = SolvaneFrameData::PGroup;

// Return codes expected from ExportMrv and SaveFrame: 0 for success, 8 for each kind of failure
// tested below.
constexpr int kWritten = 0;
constexpr int kWriteFailed = 8;
// "MORV", records 1 to 5 and 9 to 12 and the end record, without the block list.
constexpr int64_t kHeadBytes = 692;

// Reads a T at a byte offset. It copies with memcpy because names of arbitrary length come before
// some fields, so a position need not be aligned for T. Nothing checks bounds: position +
// sizeof(T) must lie within bytes.
template <typename T>
T at(const std::string& bytes, int64_t position) {
    T value{};
    std::memcpy(&value, bytes.data() + position, sizeof value);
    return value;
}

// Packs bytes into 32-bit words, rounding up: 5 bytes give 2 words. The vector starts zeroed, so
// the padding after the last byte has a fixed value.
std::vector<int32_t> words(const void* data, size_t bytes) {
    std::vector<int32_t> out((bytes + 3) / 4, 0);
    std::memcpy(out.data(), data, bytes);
    return out;
}

// One compressed grid block {id, n, n words of stream}.
std::vector<int32_t> gridBlock(int32_t id, const std::vector<float>& values, const int32_t resolution[3]) {
    SGCompressor<3> coder;
    const int length = coder.Compress(values.data(), resolution, 12, 0, 1);
    EXPECT_GT(length, 0);
    std::vector<int32_t> block = words(coder.output.items, static_cast<size_t>(length));
    // The initializer list is evaluated before the insertion, so the count covers the stream words
    // alone and not the two header words.
    block.insert(block.begin(), {id, static_cast<int32_t>(block.size())});
    return block;
}

// Returns a new[] array with four zeroed floats beyond the values. The tests store the pointer in
// frame.channels and do not delete it themselves.
float* decodedGrid(const std::vector<float>& values) {
    auto* grid = new float[values.size() + 4]();
    std::copy(values.begin(), values.end(), grid);
    return grid;
}

// Each value is computed from its index instead of by repeated addition, so rounding errors do not
// build up along a long grid.
std::vector<float> ramp(size_t n, float start, float step) {
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = start + step * static_cast<float>(i);
    return values;
}

// The tests compare bytes instead of floats, because a float comparison would treat NaN as unequal
// to itself and -0.0 as equal to 0.0.
std::vector<char> rawBytes(const iArray<char>& array) {
    return std::vector<char>(array.items, array.items + array.count);
}

std::vector<char> rawBytes(const float* values, size_t count) {
    const auto* begin = reinterpret_cast<const char*>(values);
    return std::vector<char>(begin, begin + count * sizeof(float));
}

// A frame with every head field set, one compressed grid and two groups whose
// channels are held packed (raw and zlib) or decoded only.
void fillFrame(SolvaneFrameData& frame) {
    // The resolution has to be set first, since gridBlock below compresses with frame.resolution.
    // 4 x 3 x 2 gives the 24 cells of the smoke ramp.
    setResolution(frame, 4, 3, 2);
    for (int i = 0; i < 12; ++i) reinterpret_cast<float*>(&frame.transform)[i] = 0.5f * static_cast<float>(i + 1);
    for (int i = 0; i < 36; ++i) reinterpret_cast<float*>(frame.extraTransforms)[i] = -0.25f * static_cast<float>(i);
    // The values wrap at 256: index 36 gives 255 and index 37 gives 6.
    for (int i = 0; i < SolvaneFrameData::kSettingsSize; ++i) frame.settings[i] = static_cast<uint8_t>(i * 7 + 3);
    frame.frameNumber = 42;
    frame.timeStep = 0.04f;
    frame.auxValue = 0.75f;
    frame.extraText.Assign("carried along");
    frame.particleBox = Box{{-1, -2, -3}, {4, 5, 6}};
    setBlockList(frame, gridBlock(GridChannel::Smoke, ramp(24, 0.0f, 0.125f), frame.resolution));

    frame.SetGroupCount(2);
    PGroup& fluid = *frame.groups.Item(0);
    fluid.frame = &frame;
    fluid.name.Assign("fluid");
    fluid.groupType = PGroup::kOwnVelocity;
    fluid.count = 3;
    for (int i = 0; i < 8; ++i) fluid.extra[i] = static_cast<uint8_t>(0xA0 + i);
    // Three particles with three floats each make 9 values. Position is held as plain values,
    // while Velocity below exists only as a zlib stream of the same 36 bytes.
    setValues(fluid, PrtChannel::Position, ramp(9, 1.0f, 1.5f));
    const std::vector<float> velocity = ramp(9, -4.0f, 0.5f);
    iArray<char> deflated;
    ASSERT_TRUE(DeflateBuffer(velocity.data(), static_cast<int32_t>(velocity.size() * 4), deflated));
    setPacked(fluid, PrtChannel::Velocity, PrtCompression::Zlib, rawBytes(deflated));
    // The ids are unsorted and one is negative, so a lookup has to go through the id order and
    // cannot assume that id and index agree. RebuildIdOrder must follow, once the ids are in
    // place.
    setValues(fluid, PrtChannel::Id, std::vector<int64_t>{9, -5, 7});
    fluid.RebuildIdOrder();

    PGroup& spray = *frame.groups.Item(1);
    spray.frame = &frame;
    spray.name.Assign("spray");
    spray.count = 2;
    const std::vector<float> positions = ramp(6, 10.0f, 1.0f);
    // Raw packing stores the 24 bytes of two positions unchanged, which covers the packed path
    // without zlib.
    setPacked(spray, PrtChannel::Position, PrtCompression::Raw, rawBytes(positions.data(), positions.size()));
    setValues(spray, 3, std::vector<float>{0.25f, 0.5f});
}

class MrvWriter : public TempPlatformRoot {
protected:
    std::string path(const std::string& name) const { return work() + "/" + name; }

    // Writes the frame and reads it back.
    void roundTrip(SolvaneFrameData& frame, SolvaneFrameData& back, int mask, const std::string& name = "frame.mrv") {
        ASSERT_EQ(frame.ExportMrv(path(name).c_str(), mask), kWritten);
        ASSERT_EQ(back.ImportMrv(path(name).c_str(), true, false), 0);
    }
};

TEST_F(MrvWriter, FrameReadsBackWithTheSameHeadBlocksAndGroups) {
    SolvaneFrameData frame;
    fillFrame(frame);
    // Bit 2 selects Smoke. Bit 31 makes the int negative; it has to survive in channelMask and
    // also show up as kMaskTopBit in flags.
    const int mask = static_cast<int>(0x80000004u);
    SolvaneFrameData back;
    roundTrip(frame, back, mask);

    EXPECT_EQ(back.channelMask, mask);
    EXPECT_EQ(back.flags & SolvaneFrameData::kMaskTopBit, SolvaneFrameData::kMaskTopBit);
    EXPECT_EQ(std::memcmp(back.resolution, frame.resolution, sizeof frame.resolution), 0);
    EXPECT_EQ(std::memcmp(&back.transform, &frame.transform, sizeof frame.transform), 0);
    EXPECT_EQ(std::memcmp(back.extraTransforms, frame.extraTransforms, sizeof frame.extraTransforms), 0);
    EXPECT_EQ(std::memcmp(back.settings, frame.settings, sizeof frame.settings), 0);
    EXPECT_EQ(std::memcmp(&back.particleBox, &frame.particleBox, sizeof frame.particleBox), 0);
    EXPECT_EQ(back.frameNumber, 42);
    EXPECT_EQ(back.timeStep, 0.04f);
    EXPECT_EQ(back.auxValue, 0.75f);
    EXPECT_STREQ(back.extraText.Text(), "carried along");

    ASSERT_EQ(back.dataSize, frame.dataSize);
    EXPECT_EQ(std::memcmp(back.blocks, frame.blocks, static_cast<size_t>(frame.dataSize) * 4), 0);
    ASSERT_NE(back.GetChannel(GridChannel::Smoke), nullptr);
    // Compared with what the source frame decodes, not with the ramp that was compressed, so the
    // test does not depend on the compression being exact.
    EXPECT_EQ(rawBytes(back.GetChannel(GridChannel::Smoke), 24), rawBytes(frame.GetChannel(GridChannel::Smoke), 24));

    ASSERT_EQ(back.groups.Count(), 2);
    for (int32_t g = 0; g < 2; ++g) {
        PGroup& original = *frame.groups.Item(g);
        PGroup& copy = *back.groups.Item(g);
        SCOPED_TRACE(original.name.Text());
        EXPECT_TRUE(copy.name.Equals(original.name));
        EXPECT_EQ(copy.groupType, original.groupType);
        EXPECT_EQ(copy.count, original.count);
        EXPECT_EQ(std::memcmp(copy.extra, original.extra, sizeof original.extra), 0);
        for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
            SCOPED_TRACE(id);
            // The original may still hold this channel packed only. It is decoded here so that its
            // values can be compared; channels without packed bytes skip the call.
            ASSERT_TRUE(original.channels[id].packed.count == 0 || original.DecompressChannel(id, false));
            // Decoded has to run before the next line, because a channel read from a file can stay
            // packed until it is asked for. A channel missing from the original must give false
            // and an empty array.
            EXPECT_EQ(copy.Decoded(id), original.channels[id].values.count > 0);
            EXPECT_EQ(rawBytes(copy.channels[id].values), rawBytes(original.channels[id].values));
        }
    }
    PGroup& fluid = *back.groups.Item(0);
    // The ids were stored as 9, -5, 7, so the results are their indexes, and the absent 8 gives
    // -1. The test does not rebuild the order on the frame it read, so the import has to leave the
    // lookup working.
    EXPECT_EQ(fluid.FindParticleById(9), 0);
    EXPECT_EQ(fluid.FindParticleById(-5), 1);
    EXPECT_EQ(fluid.FindParticleById(7), 2);
    EXPECT_EQ(fluid.FindParticleById(8), -1);
}

TEST_F(MrvWriter, FrameReadFromAFileIsWrittenAgainWithoutLosingParticles) {
    SolvaneFrameData frame;
    fillFrame(frame);
    SolvaneFrameData first;
    roundTrip(frame, first, 4, "first.mrv");
    // Some channels read (decoded, their packed bytes freed), the others still packed.
    PGroup& fluid = *first.groups.Item(0);
    // This call has a purpose beyond the check: it decodes Velocity and drops its packed bytes, so
    // the second export can take that channel only from its values. The second group is left
    // alone, and its channel 3 is exported from packed bytes.
    ASSERT_TRUE(fluid.Decoded(PrtChannel::Velocity));
    EXPECT_EQ(fluid.channels[PrtChannel::Velocity].packed.count, 0);
    EXPECT_GT(first.groups.Item(1)->channels[3].packed.count, 0);
    SolvaneFrameData second;
    roundTrip(first, second, 4, "second.mrv");
    ASSERT_EQ(second.groups.Count(), first.groups.Count());
    for (int32_t g = 0; g < first.groups.Count(); ++g) {
        for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
            SCOPED_TRACE(testing::Message() << "group " << g << " channel " << id);
            // Both sides are decoded by these calls, which is why the values are compared only
            // afterwards.
            EXPECT_EQ(second.groups.Item(g)->Decoded(id), first.groups.Item(g)->Decoded(id));
            EXPECT_EQ(rawBytes(second.groups.Item(g)->channels[id].values),
                      rawBytes(first.groups.Item(g)->channels[id].values));
        }
    }
    EXPECT_EQ(second.groups.Item(0)->FindParticleById(-5), 1);
}

TEST_F(MrvWriter, DecodedOnlyGridsComeBackBitForBit) {
    // As an imported or blended frame holds them: a one-word list without blocks.
    SolvaneFrameData frame;
    setResolution(frame, 3, 2, 2);
    setBlockList(frame, {0});
    std::vector<float> smoke = ramp(12, 0.0f, 0.1f);
    // NaN, negative zero, a denormal and infinity would reveal any conversion or arithmetic on the
    // way through the file.
    smoke[1] = std::numeric_limits<float>::quiet_NaN();
    smoke[2] = -0.0f;
    smoke[3] = std::numeric_limits<float>::denorm_min();
    smoke[4] = std::numeric_limits<float>::infinity();
    frame.channels[GridChannel::Smoke] = decodedGrid(smoke);
    frame.channels[GridChannel::ColorB] = decodedGrid(ramp(12, 5.0f, -1.0f));

    SolvaneFrameData back;
    // The mask has bits 2 and 9 set, one for each of the two grids.
    roundTrip(frame, back, 0x204);
    for (int32_t id : {GridChannel::Smoke, GridChannel::ColorB}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(back.HasChannel(id));
        ASSERT_NE(back.GetChannel(id), nullptr);
        EXPECT_EQ(rawBytes(back.GetChannel(id), 12), rawBytes(frame.channels[id], 12));
    }
    EXPECT_FALSE(back.HasChannel(GridChannel::Temperature));
}

TEST_F(MrvWriter, DecodedOnlyGridsFollowTheReachableBlocks) {
    SolvaneFrameData frame;
    setResolution(frame, 4, 3, 2);
    const std::vector<float> temperature = ramp(24, 300.0f, 2.0f);
    std::vector<int32_t> list = gridBlock(GridChannel::Temperature, temperature, frame.resolution);
    // A block of no words ends the list; what follows it is never read.
    list.insert(list.end(), {GridChannel::Fuel, 0, 12345});
    setBlockList(frame, list);
    // Decodes Temperature, so the frame now holds that grid both as a block and as an array. The
    // size check at the end shows that it is not written a second time.
    ASSERT_NE(frame.GetChannel(GridChannel::Temperature), nullptr);
    frame.channels[GridChannel::Fuel] = decodedGrid(ramp(24, 1.0f, 1.0f));

    SolvaneFrameData back;
    roundTrip(frame, back, 0x402);
    EXPECT_EQ(rawBytes(back.GetChannel(GridChannel::Temperature), 24),
              rawBytes(frame.GetChannel(GridChannel::Temperature), 24));
    ASSERT_NE(back.GetChannel(GridChannel::Fuel), nullptr);
    EXPECT_EQ(rawBytes(back.GetChannel(GridChannel::Fuel), 24), rawBytes(frame.channels[GridChannel::Fuel], 24));
    // Temperature keeps its one compressed block.
    const int64_t rawFuelWords = 2 + (7 + 24 * 4 + 3) / 4;
    // Subtracting 3 removes the unreachable tail, which must not be copied to the file.
    EXPECT_EQ(back.dataSize, static_cast<int64_t>(list.size()) - 3 + rawFuelWords);
}

TEST_F(MrvWriter, SpeedComputedFromVelocityBlocksIsNotStoredAgain) {
    SolvaneFrameData frame;
    setResolution(frame, 2, 2, 2);
    std::vector<int32_t> list;
    for (int32_t id : {GridChannel::VelocityX, GridChannel::VelocityY, GridChannel::VelocityZ}) {
        const std::vector<int32_t> block = gridBlock(id, ramp(8, static_cast<float>(id), 0.5f), frame.resolution);
        list.insert(list.end(), block.begin(), block.end());
    }
    setBlockList(frame, list);
    // No Speed block is in the list, so this call derives the grid from the three velocity
    // components. The pointer belongs to the frame and is used again after the export.
    const float* speed = frame.GetChannel(GridChannel::Speed);
    ASSERT_NE(speed, nullptr);

    SolvaneFrameData back;
    roundTrip(frame, back, 0x78);
    // An unchanged size shows that the derived grid was left out although the mask asks for it.
    // The reader has to compute it again and arrive at the same bytes.
    EXPECT_EQ(back.dataSize, frame.dataSize);
    ASSERT_NE(back.GetChannel(GridChannel::Speed), nullptr);
    EXPECT_EQ(rawBytes(back.GetChannel(GridChannel::Speed), 8), rawBytes(speed, 8));
}

TEST_F(MrvWriter, LargeGridsAreWrittenWhole) {
    SolvaneFrameData frame;
    setResolution(frame, 128, 64, 40);
    setBlockList(frame, {0});
    // 327,680 cells make 1,310,720 bytes, far more than the other grids here.
    const std::vector<float> density = ramp(128 * 64 * 40, -1.0f, 1e-5f);
    frame.channels[GridChannel::Smoke] = decodedGrid(density);

    SolvaneFrameData back;
    roundTrip(frame, back, 4);
    ASSERT_NE(back.GetChannel(GridChannel::Smoke), nullptr);
    EXPECT_EQ(std::memcmp(back.GetChannel(GridChannel::Smoke), density.data(), density.size() * 4), 0);
}

TEST_F(MrvWriter, EmptyFrameHasTheDerivedSizes) {
    SolvaneFrameData frame;
    frame.particleBox.SetEmpty();
    ASSERT_EQ(frame.ExportMrv(path("empty.mrv").c_str(), 0), kWritten);
    const std::string bytes = readFile(path("empty.mrv"));
    // 692 head bytes plus 88 bytes after the data offset. With no block list, the data offset
    // equals the head size.
    ASSERT_EQ(bytes.size(), 780u);

    EXPECT_EQ(bytes.substr(0, 4), "MORV");
    const int64_t offset = kHeadBytes;
    EXPECT_EQ(at<int32_t>(bytes, offset - 4), 0);  // the end record
    EXPECT_EQ(at<int32_t>(bytes, offset), 13);
    EXPECT_EQ(at<int32_t>(bytes, offset + 4), 1000);
    // The size counts from just after its own field: 28 bytes starting at offset + 16 end at
    // offset + 44, where the next marker stands.
    EXPECT_EQ(at<int64_t>(bytes, offset + 8), 28);
    EXPECT_EQ(at<int32_t>(bytes, offset + 16), 0);
    EXPECT_EQ(at<int32_t>(bytes, offset + 44), 100000);
    EXPECT_EQ(at<int32_t>(bytes, offset + 48), 1001);
    EXPECT_EQ(at<int64_t>(bytes, offset + 52), 4);
    EXPECT_EQ(at<int32_t>(bytes, offset + 60), 0);
    // No chunk 1002 without groups.
    EXPECT_EQ(at<int32_t>(bytes, offset + 64), 9999999);
    // The last 20 bytes hold the 64-bit data offset, a 32-bit word and eight characters. The
    // offset lets a reader find the chunks from the end of the file.
    EXPECT_EQ(at<int64_t>(bytes, offset + 68), offset);
    EXPECT_EQ(at<int32_t>(bytes, offset + 76), 4);
    EXPECT_EQ(bytes.substr(offset + 80), "MORV2SLV");
}

TEST_F(MrvWriter, ChunkSizesAndTheDataOffsetMatchTheContent) {
    SolvaneFrameData frame;
    fillFrame(frame);
    ASSERT_EQ(frame.ExportMrv(path("full.mrv").c_str(), 4), kWritten);
    const std::string bytes = readFile(path("full.mrv"));
    const auto size = static_cast<int64_t>(bytes.size());

    // Holds because the only grid is already a compressed block, so the list goes into the file
    // with its length unchanged.
    const int64_t offset = kHeadBytes + 4 * int64_t{frame.dataSize};
    EXPECT_EQ(at<int64_t>(bytes, size - 20), offset);
    EXPECT_EQ(at<int32_t>(bytes, offset), 13);

    // Each chunk's size covers exactly what lies between its size field and the next item.
    int64_t position = offset + 4;
    EXPECT_EQ(at<int32_t>(bytes, position), 1000);
    // A chunk header takes 12 bytes, a 32-bit id and a 64-bit size. The 100000 marker that follows
    // has no size, so it is stepped over with 4 bytes.
    position += 12 + at<int64_t>(bytes, position + 4);
    EXPECT_EQ(at<int32_t>(bytes, position), 100000);
    position += 4;
    EXPECT_EQ(at<int32_t>(bytes, position), 1001);
    // A 4-byte length and the 13 characters of "carried along", without a terminator.
    EXPECT_EQ(at<int64_t>(bytes, position + 4), 4 + 13);
    position += 12 + at<int64_t>(bytes, position + 4);
    EXPECT_EQ(at<int32_t>(bytes, position), 1002);
    position += 12 + at<int64_t>(bytes, position + 4);
    EXPECT_EQ(at<int32_t>(bytes, position), 9999999);
    EXPECT_EQ(position + 4 + 20, size);
}

// The channel mask chunk 1000 lists for the first group.
int32_t listedMask(const std::string& bytes) {
    const int64_t offset = at<int64_t>(bytes, static_cast<int64_t>(bytes.size()) - 20);
    // Skips the leading word, the 12-byte chunk header and the first word of the chunk, arriving
    // at the length of the first group's name.
    const int64_t name = offset + 4 + 12 + 4;
    // Steps over the length, the text and one more 32-bit word. For the name "g" the mask is at
    // name + 9.
    return at<int32_t>(bytes, name + 4 + at<int32_t>(bytes, name) + 4);
}

TEST_F(MrvWriter, GroupListsItsChannelsAndTheGridVelocity) {
    struct MaskCase {
        const char* what;
        int32_t groupType;
        int exportMask;
        bool velocityGrid;
        int32_t expected;
    };
    // Each group holds just Position and Id, which give 0x401; bit 1 stands for velocity. With
    // kOwnVelocity the bit follows the export mask, and with type 0 it follows whether the frame
    // has a velocity grid, even when the export mask is 0.
    const MaskCase cases[] = {
        {"own velocity written with the grid velocity", PGroup::kOwnVelocity, 0x10, false, 0x403},
        {"own velocity written without it", PGroup::kOwnVelocity, 0x01, false, 0x401},
        {"grid velocity the frame lacks", 0, 0x70, false, 0x401},
        {"grid velocity the frame holds", 0, 0, true, 0x403},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.what);
        SolvaneFrameData frame;
        setResolution(frame, 1, 1, 1);
        if (c.velocityGrid) setBlockList(frame, gridBlock(GridChannel::VelocityX, {1.0f}, frame.resolution));
        frame.SetGroupCount(1);
        PGroup& group = *frame.groups.Item(0);
        group.frame = &frame;
        group.name.Assign("g");
        group.groupType = c.groupType;
        group.count = 1;
        setValues(group, PrtChannel::Position, std::vector<float>{1, 2, 3});
        setValues(group, PrtChannel::Id, std::vector<int64_t>{77});
        ASSERT_EQ(frame.ExportMrv(path("mask.mrv").c_str(), c.exportMask), kWritten);
        EXPECT_EQ(listedMask(readFile(path("mask.mrv"))), c.expected);
    }
}

TEST_F(MrvWriter, MissingDirectoriesAreCreated) {
    SolvaneFrameData frame;
    fillFrame(frame);
    const std::string deep = path("a/b/c/frame.mrv");
    ASSERT_EQ(frame.ExportMrv(deep.c_str(), 4), kWritten);
    SolvaneFrameData back;
    EXPECT_EQ(back.ImportMrv(deep.c_str(), true, false), 0);
    EXPECT_EQ(back.frameNumber, 42);

    // SaveFrame replaces the run of # with the frame number padded to the same width, so frame 42
    // becomes 0042.
    ASSERT_EQ(frame.SaveFrame(path("seq/cache_####.mrv").c_str(), 4), kWritten);
    EXPECT_TRUE(fs::is_regular_file(path("seq/cache_0042.mrv")));
}

TEST_F(MrvWriter, FailuresAreReported) {
    SolvaneFrameData frame;
    fillFrame(frame);
    // A regular file stands where the path needs a directory, so the missing directory cannot be
    // created.
    writeFile(path("plain"), "");
    EXPECT_EQ(frame.ExportMrv(path("plain/frame.mrv").c_str(), 4), kWriteFailed);
    EXPECT_EQ(frame.SaveFrame(path("plain/x_####.mrv").c_str(), 4), kWriteFailed);
    EXPECT_EQ(frame.ExportMrv(nullptr, 4), kWriteFailed);
    EXPECT_EQ(frame.ExportMrv("", 4), kWriteFailed);
    // A decoded grid too large for the format is refused rather than left out.
    SolvaneFrameData huge;
    // 65536 x 65536 is 2^32 cells, a count that wraps to 0 in 32 bits. The array has only four
    // floats, so the writer must refuse from the resolution alone, before it reads any cell or
    // creates the file.
    setResolution(huge, 65536, 65536, 1);
    huge.channels[GridChannel::Smoke] = new float[4]();
    EXPECT_EQ(huge.ExportMrv(path("huge.mrv").c_str(), 4), kWriteFailed);
    EXPECT_FALSE(fs::exists(path("huge.mrv")));
    // Every write fails; the small file stays buffered until it is closed.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(frame.ExportMrv("/dev/full", 4), kWriteFailed);
    }
}

}  // namespace
}  // namespace mrv_writer_test
