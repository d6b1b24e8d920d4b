/*
 * These tests drive SolvaneFrameData::ImportMrv with files built byte by byte and check its
 * status, the frame it leaves and the messages it logs. The helpers at the top assemble a head of
 * tagged records, optional chunks and a trailer; the fixture writes the bytes to a scratch folder
 * and imports them. Later tests swap the reader's file access for scripted or in-memory opens, a
 * setting shared by the whole process that has to be put back afterwards. Packed channels are
 * decoded on first use, so tests that look at the packed bytes do so before they ask for values.
 */
#include "cacheloader/mrv_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cacheloader/frame_data.h"
#include "cacheloader/particle_group.h"
#include "tests/cacheloader/cache_file_builder.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/cacheloader/stream_builder.h"
#include "tests/support/test_files.h"

namespace mrv_reader_test {
namespace {

using PGroup = SolvaneFrameData::PGroup;
using Bytes = std::vector<uint8_t>;
using Build = std::function<void(CacheFileBuilder&)>;

// The statuses ImportMrv returns in these tests: read, could not be opened, and opened but not
// sound. ExportMrv's success is compared with kRead too.
constexpr int kRead = 0;
constexpr int kCannotOpen = 3;
constexpr int kBroken = 4;

// The length is passed along, so zero bytes inside the data are kept and do not end the text.
std::string bytesText(const void* data, size_t length) { return std::string(static_cast<const char*>(data), length); }

// Compresses into a buffer of zlib's upper bound, then cuts it to the length that compress2 wrote
// back. Without the cut, the file would carry trailing zeros counted as part of the packed
// channel.
std::string zlibText(const std::string& data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(length);
    return out;
}

// The values as they lie in memory, used both to fill raw channels of a file and to compare with
// channelText. Two channels are equal here when their bytes are, so 0 and -0 would differ.
template <typename T>
std::string valuesText(const std::vector<T>& values) {
    return bytesText(values.data(), values.size() * sizeof(T));
}

// The values of a channel once it is read.
std::string channelText(PGroup& group, int32_t channel) {
    // The decode has to come first: a channel from a chunk holds just packed bytes until then, and
    // its values array would still be empty.
    group.Decoded(channel);
    const iArray<char>& values = group.channels[channel].values;
    return std::string(values.items, values.items + values.count);
}

// The particles' positions sorted by id. Ids 1, 2, -1 give 2, 0, 1, because the smallest id stands
// last.
std::vector<int> idOrder(const PGroup& group) {
    return std::vector<int>(group.idOrder.items, group.idOrder.items + group.idOrder.count);
}

// A stream's bytes as the words of a particle record's data area.
std::vector<int32_t> areaWords(const Bytes& stream) {
    // Offsets into the data area count words of four bytes, so a stream is filled up with zeros to
    // the next word. A stream of 13 bytes becomes 16 bytes, or 4 words, and whatever is appended
    // behind it starts on a word boundary.
    Bytes padded = stream;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    std::vector<int32_t> words(padded.size() / 4);
    std::memcpy(words.data(), padded.data(), padded.size());
    return words;
}

// "MORV", the records the builder adds and the end record; no trailer.
std::string headFile(const Build& records) {
    // Tag 0 is the end record. With no trailer behind it, the file is read by its head alone, as
    // the older files with particle records are.
    CacheFileBuilder file;
    file.head();
    records(file);
    return file.tag(0).bytes();
}

// A head with one record, then the chunks the builder adds and the trailer.
std::string chunkFile(const Build& chunks, int32_t version = 4) {
    // The single head record sets frame number 31, which lets a test see that the head is read as
    // well as the chunks. The version chooses the form of the trailer that finish writes.
    CacheFileBuilder file(version);
    file.head().tag(4).i32(31).endHead();
    chunks(file);
    return file.finish().bytes();
}

// One group of a particle record: name, count, offsets, sub-records, end.
void recordGroup(CacheFileBuilder& file, const std::string& name, int32_t count,
                 std::initializer_list<std::pair<int, int32_t>> offsets, const Build& subRecords = {}) {
    // The order is the file's own: name, particle count, pairs of channel and word offset into the
    // data area, sub-records, then tag 0 to end the group.
    file.text(name).i32(count).offsets(offsets);
    // The default is an empty std::function, and calling that would throw, so a group without
    // sub-records skips the call.
    if (subRecords) subRecords(file);
    file.tag(0);
}

// Each test gets a new folder and an empty frame. The folder is declared first and therefore
// outlives the frame.
class MrvReaderTest : public ::testing::Test {
protected:
    int read(const std::string& bytes, bool headerOnly = false) {
        writeFile(path(), bytes);
        // The second argument turns off the repeated opens, so a test whose file cannot be opened
        // fails at once and does not wait.
        return frame.ImportMrv(path().c_str(), true, headerOnly);
    }
    std::string path() const { return scratch.file("frame.mrv"); }

    ScratchFolder scratch;
    SolvaneFrameData frame;
};

TEST_F(MrvReaderTest, HeadRecordsLandInTheFrame) {
    // Twelve floats, 48 bytes, which is the length compared below for each transform.
    const std::vector<float> transform{2, 0, 0, 0, 3, 0, 0, 0, 4, 1, 2, 3};
    // Channel 2 of a grid of 2 x 2 x 1 cells, one value per cell.
    const std::vector<int32_t> block = gridBlock(2, rawStream({1, 2, 3, 4}).take());
    std::string settings(400, '\0');
    // The pattern repeats after 251 bytes, not after a power of two, so settings copied from a
    // wrong offset such as 8 or 256 would not match.
    for (size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<char>(i % 251);
    // The order of the records matters, since several of them write into the same settings bytes:
    // record 9 comes before record 12 and gets overwritten, record 8 comes after it and keeps its
    // value.
    std::string bytes = headFile([&](CacheFileBuilder& f) {
        // Bits 31, 5 and 2. The mask is kept as it is, and its top bit also shows as bit 0 of the
        // flags; the mask 5 further down leaves that flag clear.
        f.tag(1).i32(static_cast<int32_t>(0x80000024u));
        f.tag(2).floats(transform);
        f.tag(3).i32(2).i32(2).i32(1).i32(static_cast<int32_t>(block.size())).words(block);
        f.tag(5).f32(0.04f);
        f.tag(6).floats(transform);
        f.tag(9).i32(0x11223344).f32(0.5f);
        f.tag(12).i32(400).raw(settings);  // 392 bytes kept, 8 skipped
        f.tag(4).i32(99);
        f.tag(8).f32(2.5f);
    });
    bytes.resize(bytes.size() + 40, '\x07');  // after the end record nothing is read
    ASSERT_EQ(read(bytes), kRead);

    EXPECT_EQ(frame.channelMask, static_cast<int32_t>(0x80000024u));
    EXPECT_EQ(frame.flags & 1, 1);
    EXPECT_EQ(std::memcmp(&frame.transform, transform.data(), 48), 0);
    EXPECT_EQ(std::memcmp(&frame.extraTransforms[0], transform.data(), 48), 0);
    EXPECT_EQ(frame.resolution[1], 2);
    EXPECT_EQ(frame.dataSize, static_cast<int32_t>(block.size()));
    const float* smoke = frame.GetChannel(2);
    // An assertion that stops the test, since the next line reads through the pointer. Index 3 is
    // the last of the four cells.
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(smoke[3], 4);
    EXPECT_EQ(frame.timeStep, 0.04f);
    EXPECT_EQ(frame.auxValue, 0.5f);
    EXPECT_EQ(frame.frameNumber, 99);
    // Record 12 wrote the settings whole after record 9; record 8 wrote its double last.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.settings) + 16, 376), settings.substr(16, 376));
    // The file holds a four-byte float, the settings an eight-byte double at byte 8. The value 2.5
    // is exact in both, so it can be compared for equality.
    double value = 0;
    std::memcpy(&value, frame.settings + 8, 8);
    EXPECT_EQ(value, 2.5);
    EXPECT_TRUE(frame.extraText.IsEmpty());

    // Record 10 overwrites what record 8 stored; record 11 sets all three transforms.
    SolvaneFrameData later;
    // A new frame, so that nothing of the first file can pass for a value of this one.
    writeFile(path(), headFile([&](CacheFileBuilder& f) {
                  // Record 10 brings two doubles, for bytes 8 and 16 of the settings. The first
                  // lands where record 8 has just put 2.5, so 7.25 shows that the later record
                  // holds.
                  f.tag(8).f32(2.5f).tag(10).f64(7.25).f64(-1);
                  // Three transforms of 48 bytes, then 8 bytes that land at 384, the last ones of
                  // the 392 bytes of settings.
                  f.tag(11).floats(transform).floats(transform).floats(transform).raw("tailtail", 8);
                  f.tag(1).i32(5);
              }));
    ASSERT_EQ(later.ImportMrv(path().c_str(), true, false), kRead);
    std::memcpy(&value, later.settings + 8, 8);
    EXPECT_EQ(value, 7.25);
    std::memcpy(&value, later.settings + 16, 8);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(std::memcmp(later.settings + 384, "tailtail", 8), 0);
    EXPECT_EQ(std::memcmp(&later.extraTransforms[2], transform.data(), 48), 0);
    EXPECT_EQ(later.flags & 1, 0);
}

// The same chunks are written under three trailer versions. Versions 3 and 4 are read to the last
// chunk, while version 2 yields the group list and nothing behind it.
TEST_F(MrvReaderTest, TrailerVersions) {
    struct Case {
        int32_t version;
        bool readsPastGroupList;
    };
    for (const Case& c : {Case{4, true}, Case{3, true}, Case{2, false}}) {
        SolvaneFrameData versioned;
        writeFile(path(), chunkFile(
                              [](CacheFileBuilder& f) {
                                  // A group list entry is name, count, channel mask and type;
                                  // after the last entry come six floats, the lowest corner of the
                                  // box and then the highest.
                                  f.beginChunk(1000).i32(1).text("spray").i32(5).i32(3).i32(7);
                                  f.floats({-1, -2, -3, 4, 5, 6}).endChunk().i32(100000);
                                  // An id the reader does not know. It has to be stepped over by
                                  // its size, or the notes in the next chunk would not be found.
                                  f.beginChunk(4242).raw("not for this reader").endChunk();
                                  f.beginChunk(1001).text("notes").endChunk();
                              },
                              c.version));
        ASSERT_EQ(versioned.ImportMrv(path().c_str(), true, false), kRead) << c.version;
        // Checked with an assertion because the lines below take the first group without asking
        // whether there is one.
        ASSERT_EQ(versioned.GetPrtGroupCount(), 1) << c.version;
        const PGroup& group = *versioned.groups.Item(0);
        EXPECT_STREQ(group.name.Text(), "spray");
        EXPECT_EQ(group.count, 5);
        EXPECT_EQ(group.channelMask, 3);
        EXPECT_EQ(group.groupType, 7);
        EXPECT_EQ(versioned.particleBox.min.y, -2);
        EXPECT_EQ(versioned.particleBox.max.z, 6);
        EXPECT_STREQ(versioned.extraText.Text(), c.readsPastGroupList ? "notes" : "") << c.version;
        // The frame number comes from the head, which is read whatever the trailer's version.
        EXPECT_EQ(versioned.frameNumber, 31) << c.version;
    }
}

TEST_F(MrvReaderTest, ChunkOfPackedParticles) {
    const std::vector<float> positions{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<float> velocities{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    // The negative id stands last on purpose: the order by id then differs from the order in the
    // file, and ids must be compared as signed numbers.
    const std::vector<int64_t> ids{1, 2, -1};
    const std::string zlibVelocities = zlibText(valuesText(velocities));
    const std::string bytes = chunkFile([&](CacheFileBuilder& f) {
        // The mask 0x403 names channels 0, 1 and 10. The list gives count, mask and type, in that
        // order.
        f.beginChunk(1000).i32(2).text("water").i32(3).i32(0x403).i32(0x30000).text("foam").i32(1).i32(1).i32(0);
        f.floats({0, 0, 0, 10, 10, 10}).endChunk().i32(100000);
        f.beginChunk(1002).i32(2);
        // In this chunk the type comes before the count, unlike in the group list. Then follow 8
        // extra bytes and the number of channels.
        f.text("water").i32(0x30000).i32(3).raw("extra-01", 8).i32(4);
        // Each channel is its id, its coding, its length in bytes and the bytes. Coding 0 is raw:
        // 3 particles with 3 floats of 4 bytes make 36.
        f.i32(0).i32(0).i32(36).floats(positions);
        // Coding 1 is zlib data, and the length is that of the packed bytes, not of the 36 bytes
        // they unpack to.
        f.i32(1).i32(1).i32(static_cast<int32_t>(zlibVelocities.size())).raw(zlibVelocities);
        // Channel 10 holds the ids as 64-bit integers, so 3 particles take 24 bytes.
        f.i32(10).i32(0).i32(24).raw(valuesText(ids));
        f.i32(5).i32(0).i32(8).floats({1, 2});  // 8 bytes for 3 particles: left without data
        const Bytes foam = rawStream({-1, -2, -3}).take();
        // Coding 2 is a stream from the stream builder, here with the three floats of a single
        // particle.
        f.text("foam").i32(0).i32(1).raw("extra-02", 8).i32(1).i32(0).i32(2).i32(static_cast<int32_t>(foam.size()));
        f.raw(foam).endChunk();
    });
    ASSERT_EQ(read(bytes), kRead);
    ASSERT_EQ(frame.GetPrtGroupCount(), 2);
    PGroup& water = *frame.groups.Item(0);
    EXPECT_EQ(water.frame, &frame);
    EXPECT_EQ(water.groupType, 0x30000);
    EXPECT_EQ(water.channelMask, 0);  // the groups were made anew
    EXPECT_EQ(std::memcmp(water.extra, "extra-01", 8), 0);
    // Channels stay packed until they are read, and are then freed of their packed bytes.
    for (int32_t id : {0, 1, 5, 10}) {
        // Channel 5 passes these checks too: that its 8 bytes do not suit 3 particles shows when
        // it is decoded, not while the file is read.
        EXPECT_EQ(water.channels[id].values.count, 0) << id;
        EXPECT_GT(water.channels[id].packed.count, 0) << id;
    }
    EXPECT_EQ(channelText(water, 0), valuesText(positions));
    EXPECT_EQ(channelText(water, 1), valuesText(velocities));
    // Checked after the read of channel 1 above, which is what released the packed bytes.
    EXPECT_EQ(water.channels[1].packed.count, 0);
    EXPECT_FALSE(water.HasChannel(5));
    // This is the first use of channel 10, so the lookup has to work from ids that are still
    // packed. The result is a position, and an id may be negative itself.
    EXPECT_EQ(water.FindParticleById(-1), 2);
    EXPECT_EQ(water.FindParticleById(2), 1);
    // Sorted, the ids are -1, 1, 2, found at positions 2, 0 and 1.
    EXPECT_EQ(idOrder(water), (std::vector<int>{2, 0, 1}));
    PGroup& foam = *frame.groups.Item(1);
    EXPECT_EQ(channelText(foam, 0), valuesText(std::vector<float>{-1, -2, -3}));
    // The box comes from the group list, not from the positions.
    EXPECT_EQ(frame.particleBox.max.x, 10);

    // Head only: the group list without particle data, and a block list without blocks.
    SolvaneFrameData head;
    // The same file again, now with the flag for the head only.
    ASSERT_EQ(head.ImportMrv(path().c_str(), true, true), kRead);
    ASSERT_EQ(head.GetPrtGroupCount(), 2);
    EXPECT_EQ(head.groups.Item(0)->channelMask, 0x403);
    EXPECT_EQ(head.groups.Item(0)->count, 3);
    // The list promises 3 particles, but none were loaded, so callers that loop over the particles
    // find nothing to do.
    EXPECT_EQ(head.groups.Item(0)->GetParticleCount(), 0);
    EXPECT_EQ(head.particleBox.max.y, 10);
    // The block list is a single word, a zero. The pointer is not null, yet GetChannel finds
    // nothing in it for any channel.
    EXPECT_EQ(head.dataSize, 1);
    ASSERT_NE(head.blocks, nullptr);
    EXPECT_EQ(head.blocks[0], 0);
    EXPECT_EQ(head.flags & SolvaneFrameData::kHeadOnly, SolvaneFrameData::kHeadOnly);
    for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
        EXPECT_FALSE(head.HasChannel(id)) << id;
        EXPECT_EQ(head.GetChannel(id), nullptr) << id;
    }
}

// A group of 2 particles lists channel 3 twice, each time with 8 bytes, so the size does not tell
// the two apart and the values must.
TEST_F(MrvReaderTest, ChannelListedTwiceKeepsTheLaterRecord) {
    const std::vector<float> first{1, 2};
    const std::vector<float> later{3, 4};
    const std::string bytes = chunkFile([&](CacheFileBuilder& f) {
        f.beginChunk(1002).i32(1).text("mist").i32(0).i32(2).raw("........", 8).i32(3);
        f.i32(0).i32(0).i32(24).floats({0, 0, 0, 1, 1, 1});
        f.i32(3).i32(0).i32(8).floats(first);
        f.i32(3).i32(0).i32(8).floats(later);
        f.endChunk();
    });
    ASSERT_EQ(read(bytes), kRead);
    PGroup& mist = *frame.groups.Item(0);
    EXPECT_EQ(channelText(mist, 3), valuesText(later));
    // After decoding, no packed bytes are left from either of the two records.
    EXPECT_EQ(mist.channels[3].packed.count, 0);
}

// The particle records of older files: raw values (7) or SGCompressor streams
// component after component (13), with their group sub-records.
TEST_F(MrvReaderTest, LegacyParticleRecords) {
    // Ids that rise from particle to particle need no index, while descending ones do; the two
    // streams cover both.
    const Bytes ascending = idStream({5, 6, 7});
    const Bytes descending = idStream({5, 3});
    // Group a: 2 particles, positions at word 0 and channel 2 at word 6; group b: 1 bad particle at word 8.
    const std::vector<float> area{1, 2, 3, -1, -2, -3, 0.25f, 0.75f, 1e6f, 0, 0};
    const std::string raw = headFile([&](CacheFileBuilder& f) {
        f.tag(7).i32(static_cast<int32_t>(area.size())).floats(area).i32(2);
        // The offsets count words, not bytes: channel 2 begins at word 6, behind two positions of
        // three floats.
        recordGroup(f, "a", 2, {{0, 0}, {2, 6}}, [&](CacheFileBuilder& g) {
            // Sub-record 1 is the group's type, 3 its 8 extra bytes and 2 its ids, a length in
            // bytes followed by the stream.
            g.tag(1).i32(9).tag(3).raw("12345678", 8);
            g.tag(2).i32(static_cast<int32_t>(descending.size())).raw(descending);
        });
        recordGroup(f, "b", 1, {{0, 8}});
    });
    ASSERT_EQ(read(raw), kRead);
    ASSERT_EQ(frame.GetPrtGroupCount(), 2);
    PGroup& a = *frame.groups.Item(0);
    EXPECT_EQ(a.groupType, 9);
    EXPECT_EQ(std::memcmp(a.extra, "12345678", 8), 0);
    EXPECT_EQ(channelText(a, 0), valuesText(std::vector<float>{1, 2, 3, -1, -2, -3}));
    EXPECT_EQ(channelText(a, 2), valuesText(std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(channelText(a, 10), valuesText(std::vector<int64_t>{5, 3}));
    // The ids are 5 and 3, so the particle at position 1 comes first.
    EXPECT_EQ(idOrder(a), (std::vector<int>{1, 0}));
    // The box is measured from the positions; the bad particle of b stays out.
    EXPECT_EQ(frame.particleBox.min.x, -1);
    EXPECT_EQ(frame.particleBox.max.z, 3);
    EXPECT_NE(scratch.log().find("bad particles found in group b, count:1\r\n"), std::string::npos);

    // Group c: 3 particles whose positions come component after component, and
    // a constant channel 9; ids with differences 5, -2, 4. Group d: differences 5, 1, 1.
    const Bytes positions = rawStream({0, 1, 2, 10, 11, 12, 20, 21, 22}).take();
    const Bytes constant = constantStream(3, 4.5f).take();
    std::vector<int32_t> words = areaWords(positions);
    // Taken before the second stream is appended, so it is the word at which that stream will
    // begin.
    const auto constantAt = static_cast<int32_t>(words.size());
    const std::vector<int32_t> constantWords = areaWords(constant);
    words.insert(words.end(), constantWords.begin(), constantWords.end());
    const Bytes unordered = idStream({5, 3, 7});
    const std::string coded = headFile([&](CacheFileBuilder& f) {
        f.tag(13).i32(static_cast<int32_t>(words.size())).words(words).i32(2);
        recordGroup(f, "c", 3, {{0, 0}, {9, constantAt}},
                    [&](CacheFileBuilder& g) { g.tag(2).i32(static_cast<int32_t>(unordered.size())).raw(unordered); });
        // Group d points at the same offset as c. Two groups may share one stretch of the data
        // area, and each decodes it for itself.
        recordGroup(f, "d", 3, {{0, 0}},
                    [&](CacheFileBuilder& g) { g.tag(2).i32(static_cast<int32_t>(ascending.size())).raw(ascending); });
    });
    for (bool headerOnly : {false, true}) {
        // A new frame for each round, so that the particles seen in the head-only round cannot be
        // left over from the full one.
        SolvaneFrameData codedFrame;
        writeFile(path(), coded);
        ASSERT_EQ(codedFrame.ImportMrv(path().c_str(), true, headerOnly), kRead) << headerOnly;
        PGroup& c = *codedFrame.groups.Item(0);
        PGroup& d = *codedFrame.groups.Item(1);
        // Without a group list the particles are read even for the head, for the box.
        EXPECT_EQ(channelText(c, 0), valuesText(std::vector<float>{0, 10, 20, 1, 11, 21, 2, 12, 22})) << headerOnly;
        EXPECT_EQ(channelText(c, 9), valuesText(std::vector<float>{4.5f, 4.5f, 4.5f})) << headerOnly;
        EXPECT_EQ(codedFrame.particleBox.max.x, 2) << headerOnly;
        EXPECT_EQ(codedFrame.particleBox.max.z, 22) << headerOnly;
        if (headerOnly) {
            // With the head only, the ids are not decoded, and the checks below on ids and their
            // order do not apply.
            EXPECT_FALSE(c.channels[10].values.count > 0);
            continue;
        }
        EXPECT_EQ(channelText(c, 10), valuesText(std::vector<int64_t>{5, 3, 7}));
        EXPECT_EQ(idOrder(c), (std::vector<int>{1, 0, 2}));
        EXPECT_EQ(channelText(d, 10), valuesText(std::vector<int64_t>{5, 6, 7}));
        // The ids 5, 6, 7 already rise in file order, so no index is kept and the order stays
        // empty.
        EXPECT_TRUE(idOrder(d).empty());
    }
}

// Files that describe a group more than once, or only list it: what the reader
// leaves is whole, and a file written from it reads back the same.
TEST_F(MrvReaderTest, GroupsDescribedAgainOrOnlyListed) {
    const std::vector<float> positions{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A velocity grid of one cell, channel 4 of the frame, from which a group without velocities
    // of its own can answer for its channel 1.
    const std::vector<int32_t> velocity = gridBlock(4, rawStream({0.5f}).take());
    struct GroupCase {
        const char* what;
        std::string bytes;
        int32_t count;
        std::vector<int32_t> present;  // the channels the group holds (1: from the grid)
    };
    const std::vector<GroupCase> cases{
        {"a later record counts the group anew, without channel 3",
         headFile([&](CacheFileBuilder& f) {
             // Eight words: two positions, then two values of channel 3 at word 6.
             f.tag(7).i32(8).floats({1, 2, 3, 4, 5, 6, 0.25f, 0.75f}).i32(1);
             recordGroup(f, "g", 2, {{0, 0}, {3, 6}});
             // With 3 particles, the 2 old values of channel 3 no longer fit the group, so the
             // channel has to go and channel 0 is left alone.
             f.tag(7).i32(9).floats(positions).i32(1);
             recordGroup(f, "g", 3, {{0, 0}});
         }),
         3,
         {0}},
        {"a later record of the same count keeps channel 3",
         headFile([&](CacheFileBuilder& f) {
             f.tag(7).i32(8).floats({1, 2, 3, 4, 5, 6, 0.25f, 0.75f}).i32(1);
             recordGroup(f, "g", 2, {{0, 0}, {3, 6}});
             // The count stays at 2, so the old values of channel 3 still belong to the particles
             // although the positions are new.
             f.tag(7).i32(6).floats({6, 5, 4, 3, 2, 1}).i32(1);
             recordGroup(f, "g", 2, {{0, 0}});
         }),
         2,
         {0, 3}},
        {"the group list counts the packed group anew",
         chunkFile([&](CacheFileBuilder& f) {
             f.beginChunk(1002).i32(1).text("g").i32(0).i32(2).raw("........", 8).i32(2);
             f.i32(0).i32(0).i32(24).floats({1, 2, 3, 4, 5, 6});
             f.i32(3).i32(0).i32(8).floats({0.25f, 0.75f}).endChunk();
             // The mask 9 names channels 0 and 3, but the count of 3 contradicts the packed data
             // for 2 particles. The data is dropped, and a mask alone does not make a channel
             // present.
             f.beginChunk(1000).i32(1).text("g").i32(3).i32(9).i32(0).floats({0, 0, 0, 1, 1, 1});
             f.endChunk().i32(100000);
         }),
         3,
         {}},
        {"a listed group samples the frame's velocity",
         [&] {
             // Built by hand because chunkFile offers no way to add a grid to the head. The lambda
             // is called on the spot and yields the bytes.
             CacheFileBuilder file;
             file.head().tag(3).i32(1).i32(1).i32(1).i32(static_cast<int32_t>(velocity.size())).words(velocity);
             // The list says 0 particles and the mask 2, that is channel 1. The group holds no
             // data, and channel 1 still counts as present through the grid.
             file.endHead().beginChunk(1000).i32(1).text("g").i32(0).i32(2).i32(0);
             file.floats({0, 0, 0, 1, 1, 1}).endChunk().i32(100000);
             return file.finish().bytes();
         }(),
         0,
         {1}},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.what);
        SolvaneFrameData first;
        writeFile(path(), c.bytes);
        ASSERT_EQ(first.ImportMrv(path().c_str(), true, false), kRead);
        const std::string written = scratch.file("written.mrv");
        // Writing the frame and reading it back shows whether count and channels agree: a leftover
        // channel of the wrong length would turn up in the second frame or spoil the file.
        ASSERT_EQ(first.ExportMrv(written.c_str(), 0), kRead);
        SolvaneFrameData second;
        ASSERT_EQ(second.ImportMrv(written.c_str(), true, false), kRead);
        for (SolvaneFrameData* read : {&first, &second}) {
            ASSERT_EQ(read->GetPrtGroupCount(), 1);
            PGroup& group = *read->groups.Item(0);
            EXPECT_EQ(group.count, c.count);
            std::vector<int32_t> present;
            // Every channel is asked for, so one that is there unexpectedly fails the comparison
            // just as a missing one does.
            for (int32_t channel = 0; channel < SolvaneFrameData::kChannelCount; ++channel) {
                if (group.HasChannel(channel)) present.push_back(channel);
            }
            EXPECT_EQ(present, c.present) << (read == &first ? "read" : "read back");
        }
    }
}

// Ids stored as a record's channel are found like those of its sub-record,
// also where an earlier chunk left an index of other ids.
TEST_F(MrvReaderTest, IdsOfARecordChannelAreIndexed) {
    // The two sets share no id, so a lookup shows at once which of them the index was made from.
    const std::vector<int64_t> packedIds{1, 2, -1};
    const std::vector<int64_t> recordIds{9, 5, 7};
    CacheFileBuilder file;
    const std::vector<float> positions{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Fifteen words: 3 ids of two words each, then 9 floats. The ids therefore start at word 0 and
    // the positions at word 6.
    file.head().tag(7).i32(15).raw(valuesText(recordIds)).floats(positions).i32(1);
    recordGroup(file, "g", 3, {{0, 6}, {10, 0}});
    // The chunk stands behind the record in the file and names the same group, yet the record's
    // ids are the ones that must remain.
    file.endHead().beginChunk(1002).i32(1).text("g").i32(0).i32(3).raw("........", 8).i32(1);
    file.i32(10).i32(0).i32(24).raw(valuesText(packedIds)).endChunk();
    ASSERT_EQ(read(file.finish().bytes()), kRead);
    PGroup& group = *frame.groups.Item(0);
    // Nothing of the chunk's ids stays to be written out again in their place.
    EXPECT_EQ(group.channels[10].packed.count, 0);
    EXPECT_EQ(channelText(group, 10), valuesText(recordIds));
    // Sorted, the record's ids are 5, 7, 9, at positions 1, 2 and 0.
    EXPECT_EQ(idOrder(group), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(group.FindParticleById(5), 1);
    EXPECT_EQ(group.FindParticleById(9), 0);
    // The id -1 belonged to the chunk alone. The result -1 is the answer for an id that is not
    // there, not a position.
    EXPECT_EQ(group.FindParticleById(-1), -1);
}

// Opens that fail with EINVAL, as for a file another process is still writing.
struct ScriptedOpen {
    // The script and what it records are static because the hooks are static functions without an
    // object. Every case sets them again before it opens a file.
    static int failures;
    static int error;
    static int opens;
    static std::vector<uint32_t> pauses;

    static FILE* open(const char* path, const char* mode) {
        // Each attempt is counted, also one that succeeds. With 3 failures, attempts 1 to 3 fail
        // and the fourth opens the real file.
        if (++opens <= failures) {
            // The reader decides by errno whether another attempt is worthwhile, so a failing open
            // has to set it as fopen would.
            errno = error;
            return nullptr;
        }
        return std::fopen(path, mode);
    }
    // Notes the wait without sleeping. Thirty real waits of 200 milliseconds would take six
    // seconds.
    static void pause(uint32_t milliseconds) { pauses.push_back(milliseconds); }
};
int ScriptedOpen::failures = 0;
int ScriptedOpen::error = 0;
int ScriptedOpen::opens = 0;
std::vector<uint32_t> ScriptedOpen::pauses;

TEST_F(MrvReaderTest, OpenIsRetriedWhileItFailsWithEinval) {
    writeFile(path(), headFile([](CacheFileBuilder& f) { f.tag(4).i32(8); }));
    // The hooks hold for the whole process, so the former ones are kept and put back below. The
    // checks in between use EXPECT, since a failing ASSERT would leave the test before that.
    const MrvFileAccess previous = SetMrvFileAccess({ScriptedOpen::open, ScriptedOpen::pause});
    struct Case {
        const char* name;
        int failures;
        int error;
        bool noRetry;
        int status;
        int opens;
    };
    // Only EINVAL is tried again, up to 30 attempts in all, and not when the caller asks for no
    // retries.
    const Case cases[] = {
        {"opens at the fourth attempt", 3, EINVAL, false, kRead, 4},
        {"never opens", 1000, EINVAL, false, kCannotOpen, 30},
        {"no retries asked for", 1000, EINVAL, true, kCannotOpen, 1},
        {"another error", 1000, ENOENT, false, kCannotOpen, 1},
    };
    for (const Case& c : cases) {
        ScriptedOpen::failures = c.failures;
        ScriptedOpen::error = c.error;
        ScriptedOpen::opens = 0;
        ScriptedOpen::pauses.clear();
        SolvaneFrameData opened;
        EXPECT_EQ(opened.ImportMrv(path().c_str(), c.noRetry, false), c.status) << c.name;
        EXPECT_EQ(ScriptedOpen::opens, c.opens) << c.name;
        // A wait follows every failed attempt, including the last: 3 failures give 3 waits, and
        // 1000 failures stop at 30 attempts with 30 waits.
        const size_t waits = c.error == EINVAL && !c.noRetry ? static_cast<size_t>(std::min(c.failures, 30)) : 0;
        EXPECT_EQ(ScriptedOpen::pauses, std::vector<uint32_t>(waits, 200)) << c.name;
    }
    SetMrvFileAccess(previous);

    SolvaneFrameData none;
    // These calls use the former file access again. A null or empty path is answered like a file
    // that cannot be opened, and a missing file is not waited for although retries are allowed.
    EXPECT_EQ(none.ImportMrv(nullptr, true, false), kCannotOpen);
    EXPECT_EQ(none.ImportMrv("", false, false), kCannotOpen);
    EXPECT_EQ(none.ImportMrv(scratch.file("missing.mrv").c_str(), false, false), kCannotOpen);
}

TEST_F(MrvReaderTest, BrokenFilesAreRefused) {
    const Bytes badStream{0x01, 0xFD, 0, 0};
    // Seven values for a group that codedRecord gives 2 particles, so the stream is sound in
    // itself and fails by its length.
    const Bytes longStream = rawStream({1, 2, 3, 4, 5, 6, 7}).take();
    Bytes cutIds = idStream({1, 2});
    // One byte less, while the record states the shortened length. The stream then ends inside its
    // own bounds, which is a different failure from running past the file.
    cutIds.resize(cutIds.size() - 1);
    // A record 7 of one group of count particles with positions at offset.
    auto rawRecord = [](int32_t words, int32_t groups, const std::string& name, int32_t count, int32_t offset) {
        return headFile([=](CacheFileBuilder& f) {
            // The size is written as given, even when negative, but the words behind it are
            // counted from 0: converted to size_t, -1 would ask for a vector of enormous length.
            f.tag(7).i32(words).words(std::vector<int32_t>(static_cast<size_t>(std::max(words, 0)), 0)).i32(groups);
            recordGroup(f, name, count, {{0, offset}});
        });
    };
    auto codedRecord = [](const Bytes& stream, const Build& subRecords) {
        return headFile([=](CacheFileBuilder& f) {
            const std::vector<int32_t> words = areaWords(stream);
            f.tag(13).i32(static_cast<int32_t>(words.size())).words(words).i32(1);
            // The stream is channel 2 of a group of 2 particles, so it is accepted when it decodes
            // to exactly 2 values.
            recordGroup(f, "g", 2, {{2, 0}}, subRecords);
        });
    };
    auto packedChannel = [](int32_t id, int32_t length, int32_t particles = 1, int32_t channels = 1) {
        return chunkFile([=](CacheFileBuilder& f) {
            f.beginChunk(1002).i32(1).text("g").i32(0).i32(particles).raw("12345678", 8).i32(channels);
            // The payload is 12 bytes whatever length is stated, which lets a case claim more than
            // the file holds, or a negative length.
            f.i32(id).i32(0).i32(length).floats({1, 2, 3}).endChunk();
        });
    };
    auto withTrailer = [](int64_t dataOffset, int32_t version) {
        CacheFileBuilder file(version);
        file.head().endHead().i32(9999999);
        // The data offset goes into the trailer unchecked, so that a case can point it behind the
        // file or before its start.
        return file.trailer(dataOffset).bytes();
    };
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // The refused files come first, roughly one per check in the reader, and the odd files that
    // still have to read come last, so that stricter checks do not shut them out.
    const Case cases[] = {
        {"empty file", "", kBroken},
        {"shorter than 8 bytes", "MORV", kBroken},
        {"wrong magic", "MROV" + std::string(12, '\0'), kBroken},
        {"no end record", CacheFileBuilder().head().tag(4).i32(1).bytes(), kBroken},
        {"a field cut short", CacheFileBuilder().head().tag(4).raw("\1\0", 2).bytes(), kBroken},
        {"negative grid size", headFile([](CacheFileBuilder& f) { f.tag(3).i32(1).i32(1).i32(1).i32(-1); }), kBroken},
        {"grid beyond the file", headFile([](CacheFileBuilder& f) { f.tag(3).i32(1).i32(1).i32(1).i32(40).i32(2); }),
         kBroken},
        {"grid of 2^29 words", headFile([](CacheFileBuilder& f) { f.tag(3).i32(1).i32(1).i32(1).i32(1 << 29); }),
         kBroken},
        {"settings of negative length",
         headFile([](CacheFileBuilder& f) { f.tag(12).i32(-1).raw(std::string(392, 's')); }), kBroken},
        {"settings longer than the file",
         headFile([](CacheFileBuilder& f) { f.tag(12).i32(500).raw(std::string(392, 's')); }), kBroken},
        {"data area of negative size", rawRecord(-1, 1, "g", 0, -1), kBroken},
        {"data area beyond the file", headFile([](CacheFileBuilder& f) { f.tag(7).i32(1000).i32(0); }), kBroken},
        {"group count beyond the file", rawRecord(0, 1000000, "g", 0, -1), kBroken},
        {"negative group count", rawRecord(0, -1, "g", 0, -1), kBroken},
        {"negative particle count", rawRecord(6, 1, "g", -2, 0), kBroken},
        {"group name beyond the file",
         headFile([](CacheFileBuilder& f) { f.tag(7).i32(0).i32(1).i32(100000).raw(std::string(200, 'g')); }), kBroken},
        {"group name of negative length",
         headFile([](CacheFileBuilder& f) { f.tag(7).i32(0).i32(1).i32(-5).raw(std::string(200, '\0')); }), kBroken},
        {"offset outside the data area", rawRecord(6, 1, "g", 2, 7), kBroken},
        {"offset below -1", rawRecord(6, 1, "g", 2, -2), kBroken},
        {"raw values past the data area", rawRecord(6, 1, "g", 3, 0), kBroken},
        {"coded values that do not decode", codedRecord(badStream, {}), kBroken},
        {"coded values more than the group holds", codedRecord(longStream, {}), kBroken},
        {"coded values fewer than the group holds", codedRecord(rawStream({1}).take(), {}), kBroken},
        {"2^28 particles of a stream of one value", headFile([](CacheFileBuilder& f) {
             // The stream is a few bytes long and holds one value, while the group claims 2^28
             // particles, a gigabyte of floats. The claim has to be refused although nothing runs
             // past the end of the file.
             const std::vector<int32_t> words = areaWords(constantStream(1, 1.0f).take());
             f.tag(13).i32(static_cast<int32_t>(words.size())).words(words).i32(1);
             recordGroup(f, "g", 1 << 28, {{2, 0}});
         }),
         kBroken},
        {"2^27 ids of one symbol in 13 bytes", headFile([](CacheFileBuilder& f) {
             // A coded table of one symbol: codes of no bits at all.
             StreamBuilder table;
             table.u8(0).i32(1).i32(0).bits(1, 6).bits(1, 6).bits(1, 1).bits(1, 1).bits(0, 1);
             const Bytes ids = table.take();
             f.tag(13).i32(0).i32(1);
             // With codes of no bits, the stream's length sets no limit on how many ids it could
             // yield. At 8 bytes each, 2^27 ids would be a gigabyte, so the count itself has to be
             // checked.
             recordGroup(f, "g", 1 << 27, {},
                         [&](CacheFileBuilder& g) { g.tag(2).i32(static_cast<int32_t>(ids.size())).raw(ids); });
         }),
         kBroken},
        {"ids cut short",
         codedRecord(rawStream({1, 2}).take(),
                     [&](CacheFileBuilder& g) { g.tag(2).i32(static_cast<int32_t>(cutIds.size())).raw(cutIds); }),
         kBroken},
        {"ids beyond the file", codedRecord(rawStream({1, 2}).take(), [](CacheFileBuilder& g) { g.tag(2).i32(900); }),
         kBroken},
        {"group sub-record of kind 4", codedRecord(rawStream({1, 2}).take(), [](CacheFileBuilder& g) { g.tag(4); }),
         kBroken},
        {"version 4 trailer in 12 bytes", "MORVMORV2SLV", kBroken},
        {"data offset beyond the file", withTrailer(5000, 4), kBroken},
        {"negative data offset", withTrailer(-4, 4), kBroken},
        {"negative data offset, version 3", withTrailer(-4, 3), kBroken},
        {"packed channel id 40", packedChannel(40, 4), kBroken},
        {"packed channel id -1", packedChannel(-1, 4), kBroken},
        {"packed channel beyond the file", packedChannel(2, 5000), kBroken},
        {"packed channel of negative length", packedChannel(2, -4), kBroken},
        {"packed channel count beyond the file", packedChannel(2, 4, 1, 100000), kBroken},
        {"packed group of negative count", packedChannel(2, 4, -1), kBroken},
        {"negative chunk size", chunkFile([](CacheFileBuilder& f) { f.i32(5000).sizeField(-16).raw("x", 1); }),
         kBroken},
        {"negative chunk size, version 3",
         chunkFile([](CacheFileBuilder& f) { f.i32(5000).sizeField(-8).raw("x", 1); }, 3), kBroken},
        {"chunk size beyond the file", chunkFile([](CacheFileBuilder& f) { f.i32(5000).sizeField(4000); }), kBroken},
        {"group list beyond the file",
         chunkFile([](CacheFileBuilder& f) { f.beginChunk(1000).i32(100000).endChunk(); }), kBroken},
        {"chunk area without its end",
         [] {
             // Calls trailer directly, not finish, so the trailer follows the last chunk with no
             // end of the chunk area between them.
             CacheFileBuilder file;
             file.head().endHead().beginChunk(1001).text("x").endChunk();
             return file.trailer(file.dataOffset()).bytes();
         }(),
         kBroken},
        // Odd but sound: these read.
        {"a tag outside 1..13 ends the head",
         CacheFileBuilder().head().tag(4).i32(1).tag(77).raw(std::string(20, '\xff')).bytes(), kRead},
        {"a group without particles", rawRecord(0, 1, "g", 0, 0), kRead},
        {"an offset for a channel of width 0", headFile([](CacheFileBuilder& f) {
             f.tag(7).i32(0).i32(1);
             // Channel 6 has no values per particle, so its offset into an empty data area reads
             // nothing and does no harm.
             recordGroup(f, "g", 2, {{6, 0}});
         }),
         kRead},
        {"a packed channel that does not decode", packedChannel(2, 12), kRead},
        {"an empty unknown chunk", chunkFile([](CacheFileBuilder& f) { f.beginChunk(5000).endChunk(); }), kRead},
    };
    for (const Case& c : cases) {
        // A new frame per case, so nothing left by one file can hide what the next one does.
        SolvaneFrameData loaded;
        writeFile(path(), c.bytes);
        EXPECT_EQ(loaded.ImportMrv(path().c_str(), true, false), c.status) << c.name;
        // Holds for the readable cases as well, as none of them has a grid. For the grid cases it
        // shows that no half-read block list stays behind.
        EXPECT_EQ(loaded.blocks, nullptr) << c.name;
        EXPECT_EQ(loaded.dataSize, 0) << c.name;
    }
    // The log gathers the messages of all cases above, so each text is searched for anywhere in
    // it.
    const std::string log = scratch.log();
    EXPECT_NE(log.find("no hdr\r\n"), std::string::npos);
    EXPECT_NE(log.find("SolvaneFrameData::ImportMrv bad DataSize!"), std::string::npos);
    EXPECT_NE(log.find("19\r\n"), std::string::npos);
    EXPECT_NE(log.find("SolvaneFrameData::ImportMrv broken or bad memory allocation. File is: " + path() + "\r\n"),
              std::string::npos);

    // What was read before the failure stays, except the block list.
    const std::vector<int32_t> block = gridBlock(2, rawStream({1}).take());
    SolvaneFrameData partly;
    writeFile(path(), headFile([&](CacheFileBuilder& f) {
                  f.tag(4).i32(6).tag(3).i32(1).i32(1).i32(1).i32(static_cast<int32_t>(block.size())).words(block);
                  // The negative size of the data area stops the read after frame number and grid
                  // have been taken in.
                  f.tag(13).i32(-3);
              }));
    EXPECT_EQ(partly.ImportMrv(path().c_str(), true, false), kBroken);
    EXPECT_EQ(partly.frameNumber, 6);
    EXPECT_EQ(partly.resolution[0], 1);
    EXPECT_EQ(partly.blocks, nullptr);
}

// A read that comes up short logs the text of the field it was reading.
TEST(MrvReaderMessages, ShortReadsNameTheirField) {
    // The trailer will send the reader to byte 5000, far behind the end of this short file.
    CacheFileBuilder offsetPastTheEnd;
    offsetPastTheEnd.head().endHead().i32(9999999);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"shorter than 8 bytes", "MORV", "Failed while seeking to morv2 magic!\r\n"},
        {"no end record", CacheFileBuilder().head().tag(4).i32(1).bytes(), "0\r\n"},
        {"data offset past the end", offsetPastTheEnd.trailer(5000).bytes(), "Failed reading chunk id!\r\n"},
        {"packed channel past the end", chunkFile([](CacheFileBuilder& f) {
             f.beginChunk(1002).i32(1).text("g").i32(0).i32(1).raw("12345678", 8).i32(1);
             f.i32(2).i32(0).i32(5000).floats({1}).endChunk();
         }),
         "Failed to load compressed particle data!\r\n"},
    };
    for (const Case& c : cases) {
        // Each case has its own folder and thus an empty log. In a shared one, the messages of the
        // case before would stand first.
        ScratchFolder scratch;
        const std::string path = scratch.file("frame.mrv");
        writeFile(path, c.bytes);
        SolvaneFrameData frame;
        EXPECT_EQ(frame.ImportMrv(path.c_str(), true, false), kBroken) << c.name;
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // the log begins with the message. Further lines, such as the general one about a broken
        // file, may follow.
        EXPECT_EQ(scratch.log().rfind(c.message, 0), 0u) << c.name << ": " << scratch.log();
    }
}

// A file with every kind of record and chunk.
std::string fullFile() {
    // The file is kept sound and consistent: the record and the chunks describe the same group
    // with the same count, type, ids and extra bytes.
    const std::vector<int32_t> block = gridBlock(2, rawStream({1, 2, 3, 4}).take());
    // The positions component after component: x is 0, 1, 2, y is 0 throughout and z is 5.
    const std::vector<int32_t> words = areaWords(rawStream({0, 1, 2, 0, 0, 0, 5, 5, 5}).take());
    const Bytes ids = idStream({4, 2, 9});
    // The same three positions particle by particle, as the chunk stores them, which differs from
    // the order in the record.
    const std::string positions = zlibText(valuesText(std::vector<float>{0, 0, 5, 1, 0, 5, 2, 0, 5}));
    CacheFileBuilder file;
    file.head().tag(1).i32(0x2C).tag(2).floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    file.tag(3).i32(2).i32(2).i32(1).i32(static_cast<int32_t>(block.size())).words(block);
    file.tag(4).i32(12).tag(5).f32(0.04f).tag(9).i32(77).f32(0.5f).tag(10).f64(1.5).f64(2.5);
    // Record 11 is 36 floats, three transforms, and 8 bytes behind them. Record 12 has exactly the
    // 392 bytes that are kept, so nothing is skipped.
    file.tag(11).floats(std::vector<float>(36, 1)).i64(99).tag(12).i32(392).raw(std::string(392, 's'));
    file.tag(13).i32(static_cast<int32_t>(words.size())).words(words).i32(1);
    recordGroup(file, "jet", 3, {{0, 0}}, [&](CacheFileBuilder& g) {
        g.tag(1).i32(4).tag(2).i32(static_cast<int32_t>(ids.size())).raw(ids).tag(3).raw("extra!!!", 8);
    });
    file.endHead();
    // The box matches the positions: from 0, 0, 5 to 2, 0, 5.
    file.beginChunk(1000).i32(1).text("jet").i32(3).i32(1).i32(4).floats({0, 0, 5, 2, 0, 5}).endChunk().i32(100000);
    file.beginChunk(1001).text("notes").endChunk();
    file.beginChunk(1002).i32(1).text("jet").i32(4).i32(3).raw("extra!!!", 8).i32(2);
    file.i32(0).i32(1).i32(static_cast<int32_t>(positions.size())).raw(positions);
    file.i32(10).i32(0).i32(24).raw(valuesText(std::vector<int64_t>{4, 2, 9})).endChunk();
    // An unknown chunk, so that cuts and changes also hit the code that steps over one.
    file.beginChunk(4242).raw("skip me").endChunk();
    return file.finish().bytes();
}

// Serves every file the reader opens from bytes in memory, so that a thousand
// variants of a file cost no disk writes.
class FilesFromMemory {
public:
    // Setting the hooks returns the former ones, which are kept for the destructor. The default
    // pause stays, as just the opening is replaced.
    FilesFromMemory() : previous_(SetMrvFileAccess({open, DefaultMrvFileAccess().pause})) {}
    // Runs also when a failing ASSERT leaves the test early, so later tests open real files again.
    ~FilesFromMemory() { SetMrvFileAccess(previous_); }
    // A copy would put the former hooks back when it is destroyed, while the first object is still
    // meant to be in use.
    FilesFromMemory(const FilesFromMemory&) = delete;
    FilesFromMemory& operator=(const FilesFromMemory&) = delete;

    // Static because open has no object to ask. It must not be changed while a file opened from it
    // is still being read.
    static std::string bytes;

private:
    // The path is ignored. fmemopen reads the string's own memory without copying it, and closing
    // the file leaves the string alone.
    static FILE* open(const char*, const char*) { return fmemopen(&bytes[0], bytes.size(), "rb"); }

    MrvFileAccess previous_;
};
std::string FilesFromMemory::bytes;

// Whatever a file was cut to or changed into, the read ends with a status,
// and what it left can be used.
TEST_F(MrvReaderTest, TruncatedAndMutatedFilesEndWithAStatus) {
    const std::string full = fullFile();
    // The whole file has to read before its damaged variants mean anything: if it were refused
    // early, the cuts and changes would reach little of the reader.
    ASSERT_EQ(read(full), kRead);
    ASSERT_EQ(frame.GetPrtGroupCount(), 1);
    EXPECT_STREQ(frame.extraText.Text(), "notes");

    // Created after the read above, which goes through a real file in the scratch folder.
    FilesFromMemory memory;
    auto exercise = [](const std::string& bytes, const std::string& what) {
        // One frame serves both rounds, so the second also shows that a frame can be used again
        // after a damaged read and Clear.
        SolvaneFrameData damaged;
        FilesFromMemory::bytes = bytes;
        for (bool headerOnly : {false, true}) {
            const int status = damaged.ImportMrv("frame.mrv", true, headerOnly);
            // A file in memory opens, so the status for a failed open is not accepted here.
            EXPECT_TRUE(status == kRead || status == kBroken) << what << ": " << status;
            // The results do not matter. The calls have to return for whatever the damaged file
            // left, also after a broken read.
            for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) damaged.GetChannel(id);
            for (int32_t g = 0; g < damaged.GetPrtGroupCount(); ++g) {
                ISolvaneFXPrtGroup* group = damaged.GetPrtGroup(g);
                group->FindParticleById(2);
                // A changed count may be very large, so at most 16 particles are read for each
                // group, which keeps more than a thousand variants quick.
                for (int32_t i = 0; i < std::min(group->GetParticleCount(), 16); ++i) {
                    // Room for the widest of the three channels: three floats take 12 bytes, an id
                    // takes 8.
                    char value[12];
                    for (int32_t channel : {0, 1, 10}) group->GetParticleChannel(i, channel, value);
                }
            }
            damaged.FreeChannels();
            damaged.Clear();
        }
    };
    // Runs from the empty file up to and including the whole one, so every possible end of the
    // file is tried.
    for (size_t length = 0; length <= full.size(); ++length) {
        exercise(full.substr(0, length), "cut to " + std::to_string(length));
    }

    // A fixed start gives the same mutants on every run, so the number in a failure message is
    // enough to find the case again.
    uint32_t state = 2024;
    auto next = [&state](uint32_t below) {
        // Unsigned arithmetic wraps around at 2^32 by definition, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The low 8 bits are dropped because they repeat after short periods in a generator of
        // this kind. The result lies from 0 to below - 1, so below must not be 0.
        return (state >> 8) % below;
    };
    for (int mutant = 0; mutant < 300; ++mutant) {
        std::string bytes = full;
        // One to three bytes are changed. Two changes may hit the same place, and a byte may get
        // its old value back, so a mutant can equal the whole file, which is why reading well is
        // accepted too.
        const uint32_t changes = 1 + next(3);
        for (uint32_t k = 0; k < changes; ++k)
            bytes[next(static_cast<uint32_t>(bytes.size()))] = static_cast<char>(next(256));
        exercise(bytes, "mutant " + std::to_string(mutant));
    }
}

}  // namespace
}  // namespace mrv_reader_test
