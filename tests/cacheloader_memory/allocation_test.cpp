// The loader's use of memory, seen through the program's own operator new:
// how much a call holds at its peak, and what it does when an allocation
// fails. The operators are replaced for the whole program, which is why these
// tests have a program of their own.

#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>
#include <zlib.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "cacheloader/capacity.h"
#include "cacheloader/frame_data.h"
#include "cacheloader/particle_group.h"
#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/cache_file_builder.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/cacheloader/stream_builder.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
// Every byte asked for, freed or not.
std::atomic<int64_t> requestedBytes{0};
// Allocations left before every further one fails; negative: no limit.
std::atomic<int64_t> allocationsLeft{-1};

void* allocate(size_t size) {
    if (allocationsLeft.load() == 0) return nullptr;
    if (allocationsLeft.load() > 0) --allocationsLeft;
    requestedBytes += static_cast<int64_t>(size);
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) return nullptr;
    const int64_t live = liveBytes += static_cast<int64_t>(malloc_usable_size(block));
    int64_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void release(void* block) {
    if (!block) return;
    liveBytes -= static_cast<int64_t>(malloc_usable_size(block));
    std::free(block);
}

// The most memory held at once while it lives, beyond what was held before.
class PeakMeter {
public:
    PeakMeter() : start_(liveBytes.load()) { peakBytes = start_; }
    int64_t peak() const { return peakBytes.load() - start_; }

private:
    int64_t start_;
};

// The bytes allocated while it lives, whether they were freed again or not.
class RequestMeter {
public:
    RequestMeter() : start_(requestedBytes.load()) {}
    int64_t total() const { return requestedBytes.load() - start_; }

private:
    int64_t start_;
};

// The processor time the process spends while it lives.
class ProcessorMeter {
public:
    ProcessorMeter() : start_(now()) {}
    double seconds() const { return now() - start_; }

private:
    static double now() {
        timespec at{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
        return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
    }
    double start_;
};

std::atomic<int64_t> testMemoryLimit{0};

// The memory the loader takes the process to be able to hold, while it lives.
class MemoryLimit {
public:
    explicit MemoryLimit(int64_t bytes) {
        testMemoryLimit = bytes;
        previous_ = CacheCapacity::setMemoryLimitProbe([] { return testMemoryLimit.load(); });
    }
    ~MemoryLimit() { CacheCapacity::setMemoryLimitProbe(previous_); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

private:
    CacheCapacity::MemoryLimitProbe previous_;
};

// Lets count more allocations succeed while it lives, then fails every one.
class AllocationBudget {
public:
    explicit AllocationBudget(int64_t count) { allocationsLeft = count; }
    ~AllocationBudget() { allocationsLeft = -1; }
    bool exhausted() const { return allocationsLeft.load() == 0; }
};

void setFrame(SolvaneFrameData& frame, int32_t x, int32_t y, int32_t z, const std::vector<uint8_t>& stream) {
    frame.resolution[0] = x;
    frame.resolution[1] = y;
    frame.resolution[2] = z;
    const std::vector<int32_t> block = gridBlock(GridChannel::Smoke, stream);
    delete[] frame.blocks;
    frame.blocks = new int32_t[block.size()];
    std::memcpy(frame.blocks, block.data(), block.size() * 4);
    frame.dataSize = static_cast<int32_t>(block.size());
}

constexpr int64_t kCellBytes = 4;

TEST(LoaderMemory, RefusedStreamsTakeNoGridSizedMemory) {
    // 1024 x 1024 x 256 cells would be 1 GiB of floats.
    const int32_t x = 1024, y = 1024, z = 256;
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
    };
    const Case cases[] = {
        {"empty code table", quantisedHeader({x, y, z}, 1, 0, 0, 0).u8(0).i32(0).i32(0).bits(1, 6).bits(1, 6).take()},
        {"table longer than the stream",
         quantisedHeader({x, y, z}, 1, 0, 0, 0).u8(0).i32(5000).i32(0).bits(8, 6).bits(8, 6).take()},
        {"raw values missing", StreamBuilder().u16(0xFC01).u8(0).i32(x * y).f32(1).take()},
        {"more values than cells", constantStream(x * y * z + 5, 1.0f).take()},
        {"zone with an empty table",
         zonedStream({{0, quantisedHeader({x, y, 4}, 1, 0, 0, 0).u8(0).i32(0).i32(0).take()}})},
    };
    for (const Case& c : cases) {
        SolvaneFrameData frame;
        setFrame(frame, x, y, z, c.stream);
        const PeakMeter meter;
        EXPECT_EQ(frame.GetChannel(GridChannel::Smoke), nullptr) << c.name;
        EXPECT_LT(meter.peak(), 1 << 20) << c.name;
    }
}

// Writes a file whose head record 13 holds one group of count particles with
// the stream as their positions; its path.
std::string writePositionRecord(const ScratchFolder& scratch, const std::vector<uint8_t>& stream, int32_t count) {
    std::vector<int32_t> area((stream.size() + 3) / 4, 0);
    std::memcpy(area.data(), stream.data(), stream.size());
    CacheFileBuilder file;
    file.head().tag(13).i32(static_cast<int32_t>(area.size())).words(area);
    file.i32(1).text("smoke").i32(count).offsets({{0, 0}}).tag(0);
    file.endHead();
    const std::string path = scratch.file("record_0001.mrv");
    file.writeTo(path);
    return path;
}

TEST(LoaderMemory, RefusedParticleStreamsTakeNoParticleSizedMemory) {
    // Ten million particles would take 120 MB of positions.
    const std::vector<uint8_t> emptyTable = quantisedHeader({30000000}, 1, 0, 0, 0).u8(0).i32(0).i32(0).take();
    ScratchFolder scratch;
    const std::string path = writePositionRecord(scratch, emptyTable, 10000000);

    SolvaneFrameData frame;
    const PeakMeter meter;
    EXPECT_EQ(frame.ImportMrv(path.c_str(), true, false), LoadStatus::Broken);
    EXPECT_LT(meter.peak(), 1 << 20);
}

std::vector<uint8_t> zlibOf(const std::vector<uint8_t>& data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(length);
    return out;
}

// Tiny files whose groups claim far more particles than the bytes that carry
// them can give, in every place a count is read and on every compression: a
// channel of a packed chunk is refused (the frame is read without it), a head
// record refuses the file, a group list alone sizes nothing. A read sizes at
// most what the file's bytes could inflate to, however many groups claim.
// A constant stream carries any count in 11 bytes, honestly: a channel of a
// group without positions is never decoded, and nothing before it is read.
TEST(LoaderMemory, ClaimedParticleCountsCostNoMoreThanTheBytesThatCarryThem) {
    const std::vector<float> ten(10, 1.5f);
    std::vector<uint8_t> tenBytes(ten.size() * 4);
    std::memcpy(tenBytes.data(), ten.data(), tenBytes.size());
    std::vector<int32_t> tenWords(ten.size());
    std::memcpy(tenWords.data(), ten.data(), tenBytes.size());
    const std::vector<uint8_t> coded = rawStream(ten).take();
    std::vector<int32_t> codedWords((coded.size() + 3) / 4, 0);
    std::memcpy(codedWords.data(), coded.data(), coded.size());
    // Ids of 13 bytes: one symbol whose code has no bits.
    const std::vector<uint8_t> ids =
        StreamBuilder().u8(0).i32(1).i32(0).bits(1, 6).bits(1, 6).bits(1, 1).bits(1, 1).bits(0, 1).take();

    // Builds the file for groups groups that each claim count particles.
    using Build = std::function<void(CacheFileBuilder&, int32_t groups, int32_t count)>;
    const auto packedChannel = [](int32_t channel, int32_t compression, std::vector<uint8_t> packed) -> Build {
        return [=](CacheFileBuilder& file, int32_t groups, int32_t count) {
            file.head().endHead().beginChunk(1002).i32(groups);
            for (int32_t g = 0; g < groups; ++g) {
                file.text("g").i32(0).i32(count).raw("12345678", 8).i32(1);
                file.i32(channel).i32(compression).i32(static_cast<int32_t>(packed.size())).raw(packed);
            }
            file.endChunk().finish();
        };
    };
    const auto record = [](int32_t tag, std::vector<int32_t> area, std::vector<uint8_t> idBytes) -> Build {
        return [=](CacheFileBuilder& file, int32_t groups, int32_t count) {
            file.head().tag(tag).i32(static_cast<int32_t>(area.size())).words(area).i32(groups);
            for (int32_t g = 0; g < groups; ++g) {
                file.text("g").i32(count);
                if (idBytes.empty()) {
                    file.offsets({{2, 0}});
                } else {
                    file.offsets({}).tag(2).i32(static_cast<int32_t>(idBytes.size())).raw(idBytes);
                }
                file.tag(0);
            }
            file.endHead();
        };
    };
    struct Carrier {
        const char* name;
        Build build;
        int32_t channel;  // the one the groups name, absent after the read
        int status;
    };
    const Carrier carriers[] = {
        {"raw", packedChannel(2, PrtCompression::Raw, tenBytes), 2, LoadStatus::Loaded},
        {"zlib", packedChannel(2, PrtCompression::Zlib, zlibOf(tenBytes)), 2, LoadStatus::Loaded},
        {"coded", packedChannel(2, PrtCompression::SGC, coded), 2, LoadStatus::Loaded},
        {"coded by component", packedChannel(0, PrtCompression::SGCPlanar, coded), 0, LoadStatus::Loaded},
        // The planes of 32 particles, all 0.
        {"bit planes", packedChannel(2, PrtCompression::ZlibBitPlanes, zlibOf(std::vector<uint8_t>(32 * 4, 0))), 2,
         LoadStatus::Loaded},
        {"raw record", record(7, tenWords, {}), 2, LoadStatus::Broken},
        {"coded record", record(13, codedWords, {}), 2, LoadStatus::Broken},
        {"ids of a record", record(13, {}, ids), PrtChannel::Id, LoadStatus::Broken},
        {"constant",
         [&](CacheFileBuilder& file, int32_t groups, int32_t count) {
             packedChannel(2, PrtCompression::SGC, constantStream(count, 0.5f).take())(file, groups, count);
         },
         2, LoadStatus::Loaded},
        {"constant by component",
         [&](CacheFileBuilder& file, int32_t groups, int32_t count) {
             packedChannel(4, PrtCompression::SGCPlanar, constantStream(count, 0.5f).take())(file, groups, count);
         },
         4, LoadStatus::Loaded},
        {"group list",
         [](CacheFileBuilder& file, int32_t groups, int32_t count) {
             file.head().endHead().beginChunk(1000).i32(groups);
             for (int32_t g = 0; g < groups; ++g) file.text("g").i32(count).i32(1).i32(0);
             file.floats({0, 0, 0, 1, 1, 1}).endChunk().i32(100000).finish();
         },
         0, LoadStatus::Loaded},
    };
    // Deflate's most: 1032 bytes out of each byte in.
    constexpr int64_t kMostPerFileByte = 1032;
    for (const Carrier& carrier : carriers) {
        for (const int32_t claim : {1 << 20, 1 << 24, 1 << 26, 1 << 28, (1 << 29) - 1, INT_MAX}) {
            for (const int32_t groups : {1, 40, 200}) {
                SCOPED_TRACE(testing::Message() << carrier.name << ", " << groups << " groups of " << claim);
                CacheFileBuilder file;
                carrier.build(file, groups, claim);
                ScratchFolder scratch;
                const std::string path = scratch.file("claims_0001.mrv");
                file.writeTo(path);

                SolvaneFrameData frame;
                const RequestMeter meter;
                const ProcessorMeter processor;
                ASSERT_EQ(frame.ImportMrv(path.c_str(), true, false), carrier.status);
                const int64_t opened = meter.total();
                EXPECT_LT(opened, kMostPerFileByte * static_cast<int64_t>(file.bytes().size()) + (1 << 20));
                for (int32_t g = 0; g < frame.groups.Count(); ++g) {
                    SolvaneFrameData::PGroup& group = *frame.groups.Item(g);
                    EXPECT_FALSE(group.HasChannel(carrier.channel)) << g;
                    EXPECT_EQ(group.GetParticleCount(), 0) << g;
                    float value[3];
                    EXPECT_FALSE(group.GetParticleChannel(0, carrier.channel, value)) << g;
                }
                // What the reads refused cost nothing either.
                EXPECT_LT(meter.total() - opened, 1 << 10);
                EXPECT_LT(processor.seconds(), 0.05);
                if (carrier.status == LoadStatus::Loaded) {
                    ASSERT_EQ(frame.groups.Count(), groups);
                    EXPECT_EQ(frame.groups.Item(groups - 1)->count, claim);
                }
            }
        }
    }
}

// Constant streams claim what the process cannot hold: refused before
// anything is sized for it, where it is decoded (at open for a head record,
// on the first read for a packed chunk or a grid), while claims within the
// limit cost what they claim and no more.
TEST(LoaderMemory, ClaimsBeyondTheMemoryLimitAreRefusedWhereTheyAreDecoded) {
    constexpr int64_t kLimit = int64_t{64} << 20;
    const MemoryLimit limit(kLimit);
    constexpr int32_t kChannel = 4;  // three floats a particle, decoded component after component
    // Positions and channel kChannel of claim particles, all in constant streams.
    const auto packedFile = [](int32_t claim) {
        const std::vector<uint8_t> constant = constantStream(claim * 3, 0.5f).take();
        CacheFileBuilder file;
        file.head().endHead().beginChunk(1002).i32(1).text("g").i32(0).i32(claim).raw("12345678", 8).i32(2);
        file.i32(0).i32(PrtCompression::SGC).i32(static_cast<int32_t>(constant.size())).raw(constant);
        file.i32(kChannel).i32(PrtCompression::SGCPlanar).i32(static_cast<int32_t>(constant.size())).raw(constant);
        return std::string(file.endChunk().finish().bytes());
    };
    struct Case {
        const char* name;
        int32_t claim;
        bool positions;  // read
        bool channel;    // read
    };
    const Case cases[] = {
        {"within the limit", 1 << 20, true, true},
        // 48 MiB of positions; the channel's components and values take twice that.
        {"a channel beyond it", 1 << 22, true, false},
        {"positions beyond it", 1 << 24, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const std::string path = scratch.file("limit_0001.mrv");
        writeFile(path, packedFile(c.claim));
        SolvaneFrameData frame;
        const RequestMeter meter;
        ASSERT_EQ(frame.ImportMrv(path.c_str(), true, false), LoadStatus::Loaded);
        EXPECT_LT(meter.total(), 1 << 20);
        ISolvaneFXPrtGroup& group = *frame.GetPrtGroup(0);
        EXPECT_EQ(group.GetParticleCount(), c.positions ? c.claim : 0);
        EXPECT_EQ(group.HasChannel(kChannel), c.channel);
        float value[3] = {};
        EXPECT_EQ(group.GetParticleChannel(c.claim - 1, kChannel, value), c.channel);
        EXPECT_EQ(value[2], c.channel ? 0.5f : 0.0f);
        const int64_t claimed = int64_t{c.claim} * 12;
        EXPECT_LE(meter.total(), (c.positions ? claimed : 0) + (c.channel ? claimed * 2 : 0) + (1 << 20));
        EXPECT_EQ(scratch.log().find("beyond the memory") != std::string::npos, !c.channel);
        // What the process could not hold stays as read, for a writer to write again.
        const SolvaneFrameData::PGroup& held = *frame.groups.Item(0);
        EXPECT_EQ(held.channels[PrtChannel::Position].packed.count > 0, !c.positions);
        EXPECT_EQ(held.channels[kChannel].packed.count > 0, !c.channel);
    }

    // A head record is decoded at open: beyond the limit it refuses the file.
    for (const int32_t claim : {1 << 20, 1 << 24}) {
        SCOPED_TRACE(claim);
        ScratchFolder scratch;
        const std::string path = writePositionRecord(scratch, constantStream(claim * 3, 0.5f).take(), claim);
        SolvaneFrameData frame;
        const RequestMeter meter;
        const bool fits = int64_t{claim} * 12 * 2 <= kLimit;
        EXPECT_EQ(frame.ImportMrv(path.c_str(), true, false), fits ? LoadStatus::Loaded : LoadStatus::Broken);
        EXPECT_LT(meter.total(), fits ? kLimit : 1 << 20);
    }

    // A grid channel beyond the limit is no channel.
    for (const int32_t depth : {16, 1024}) {
        SCOPED_TRACE(depth);
        ScratchFolder scratch;
        SolvaneFrameData frame;
        setFrame(frame, 256, 256, depth, constantStream(256 * 256 * depth, 0.5f).take());
        const RequestMeter meter;
        const bool fits = int64_t{256} * 256 * depth * 4 <= kLimit;
        EXPECT_EQ(frame.GetChannel(GridChannel::Smoke) != nullptr, fits);
        EXPECT_LT(meter.total(), fits ? kLimit : 1 << 20);
        EXPECT_EQ(scratch.log().find("beyond the memory") != std::string::npos, !fits);
    }

    // Groups whose positions each fit, forty of them: what the frame holds
    // decoded counts, so the reads stop short of the limit together.
    {
        constexpr int32_t kGroups = 40;
        constexpr int32_t kClaim = 1 << 21;  // 24 MiB of positions a group
        const std::vector<uint8_t> constant = constantStream(kClaim * 3, 0.5f).take();
        CacheFileBuilder file;
        file.head().endHead().beginChunk(1002).i32(kGroups);
        for (int32_t g = 0; g < kGroups; ++g) {
            file.text("g").i32(0).i32(kClaim).raw("12345678", 8).i32(1);
            file.i32(0).i32(PrtCompression::SGC).i32(static_cast<int32_t>(constant.size())).raw(constant);
        }
        ScratchFolder scratch;
        const std::string path = scratch.file("groups_0001.mrv");
        writeFile(path, std::string(file.endChunk().finish().bytes()));
        SolvaneFrameData frame;
        const RequestMeter meter;
        ASSERT_EQ(frame.ImportMrv(path.c_str(), true, false), LoadStatus::Loaded);
        int32_t answered = 0;
        for (int32_t g = 0; g < kGroups; ++g) answered += frame.GetPrtGroup(g)->GetParticleCount() > 0 ? 1 : 0;
        EXPECT_EQ(answered, kLimit / (int64_t{kClaim} * 12));
        EXPECT_LT(meter.total(), kLimit + (1 << 20));
    }
}

TEST(LoaderMemory, AFewBytesMayStillDescribeALargeGrid) {
    const int32_t x = 256, y = 256, z = 32;
    const int64_t cells = int64_t{x} * y * z;
    SolvaneFrameData frame;
    setFrame(frame, x, y, z, constantStream(static_cast<int32_t>(cells), 0.5f).take());
    const PeakMeter meter;
    const float* smoke = frame.GetChannel(GridChannel::Smoke);
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(smoke[0], 0.5f);
    EXPECT_EQ(smoke[cells - 1], 0.5f);
    EXPECT_EQ(smoke[cells], 0.0f);
    // One array of the grid's size, not a second one to decode through.
    EXPECT_GE(meter.peak(), (cells + 4) * kCellBytes);
    EXPECT_LT(meter.peak(), (cells + 4) * kCellBytes * 3 / 2);
}

TEST(LoaderMemory, QuantisedGridsDecodeWithinTheirOwnArray) {
    const int32_t x = 64, y = 64, z = 64;
    const int64_t cells = int64_t{x} * y * z;
    std::vector<float> field(static_cast<size_t>(cells));
    for (int64_t i = 0; i < cells; ++i) field[static_cast<size_t>(i)] = static_cast<float>((i * 7919) % 1000) * 0.01f;
    for (int passes : {0, 2}) {
        SGCompressor<3> coder;
        const int32_t size[3] = {x, y, z};
        const int length = coder.Compress(field.data(), size, 12, 0.0f, passes);
        ASSERT_GT(length, 0);
        SolvaneFrameData frame;
        setFrame(frame, x, y, z, std::vector<uint8_t>(coder.output.items, coder.output.items + length));
        const PeakMeter meter;
        ASSERT_NE(frame.GetChannel(GridChannel::Smoke), nullptr) << passes;
        EXPECT_LT(meter.peak(), (cells + 4) * kCellBytes * 5 / 4) << passes;
    }
}

// Two one-cell frames far apart: their common grid would need gigabytes for
// the channels they share, which the blend refuses before it takes any.
TEST(LoaderMemory, ABlendOfTinyFramesFarApartIsRefusedWithinAMegabyte) {
    struct Case {
        const char* name;
        float offset;  // of b's cell against a's, on x and y
        int32_t channels;
        int32_t flags;
    };
    const Case cases[] = {
        {"one channel over 2^28 cells", 16383, 1, 0},
        {"ten channels over 2^28 cells", 16383, 10, 0},
        {"two channels over 2^24 cells", 4095, 2, 0},
        {"a source search over 2^22 cells", 2047, 3, 1},
    };
    for (const Case& c : cases) {
        SolvaneFrameData a;
        SolvaneFrameData b;
        SolvaneFrameData out;
        for (SolvaneFrameData* frame : {&a, &b}) {
            frame->resolution[0] = frame->resolution[1] = frame->resolution[2] = 1;
            // Velocity first, which a source search needs.
            for (int32_t id = GridChannel::VelocityX; id < GridChannel::VelocityX + c.channels; ++id) {
                frame->channels[id] = new float[1]{1.0f};
            }
        }
        b.transform.offset = {c.offset, c.offset, 0};
        const PeakMeter meter;
        EXPECT_EQ(out.Blend(a, b, 0.5f, c.flags, 1, 0), 0) << c.name;
        EXPECT_LT(meter.peak(), 1 << 20) << c.name;
    }
}

// A quantised stream of 2^widthBits values (1-D, or of the given sizes) with
// a table entry of count 1 for each, so that every code is widthBits long;
// every value takes the first entry's code, all zeros.
std::vector<uint8_t> flatTableStream(int widthBits, std::vector<int32_t> sizes = {}) {
    const int32_t entries = int32_t{1} << widthBits;
    if (sizes.empty()) sizes = {entries};
    StreamBuilder b = quantisedHeader(sizes, 1, 0, 0, 0);
    b.u8(0).i32(entries).i32(0).bits(1, 6).bits(static_cast<uint32_t>(widthBits), 6);
    b.bits(1, 1).bits(1, 1).bits(0, widthBits);
    for (int32_t e = 1; e < entries; ++e) b.bits(0, 1).bits(static_cast<uint32_t>(e), widthBits);
    for (int32_t i = 0; i < entries; ++i) b.bits(0, widthBits);
    return b.take();
}

// A decoder keeps the storage of its code tables for the next stream, up to
// its bound; larger storage goes after its decode.
TEST(LoaderMemory, ADecoderKeepsItsTablesWithinTheBound) {
    const std::vector<uint8_t> small = flatTableStream(12);
    const std::vector<uint8_t> large = flatTableStream(20);  // about 32 MiB of tables
    std::vector<float> out(size_t{1} << 20);
    SGCompressor<1> coder;
    const auto decode = [&](const std::vector<uint8_t>& stream) {
        return coder.Decompress(stream.data(), static_cast<int64_t>(stream.size()), out.data(),
                                static_cast<int64_t>(out.size()));
    };
    const int64_t before = liveBytes.load();
    ASSERT_EQ(decode(small), 1);
    const int64_t kept = liveBytes.load() - before;
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, static_cast<int64_t>(SGCompressor<1>::kKeptTableBytes));
    {
        const PeakMeter meter;
        ASSERT_EQ(decode(small), 1);
        EXPECT_LT(meter.peak(), 1024) << "the second stream's tables were allocated anew";
    }
    {
        const PeakMeter meter;
        ASSERT_EQ(decode(large), 1);
        EXPECT_GT(meter.peak(), static_cast<int64_t>(SGCompressor<1>::kKeptTableBytes));
    }
    EXPECT_EQ(liveBytes.load() - before, 0);
    EXPECT_EQ(out[out.size() - 1], 0.0f);
}

// A frame decodes each channel once, so it keeps only the channel.
TEST(LoaderMemory, AFrameKeepsNoCodeTables) {
    const std::vector<uint8_t> stream = flatTableStream(12, {64, 64, 1});
    const int64_t cells = int64_t{1} << 12;
    SolvaneFrameData frame;
    setFrame(frame, 64, 64, 1, stream);
    const int64_t before = liveBytes.load();
    ASSERT_NE(frame.GetChannel(GridChannel::Smoke), nullptr);
    // The channel, with the 4 values of room every channel has, and its decoder.
    EXPECT_LT(liveBytes.load() - before, (cells + 4) * kCellBytes + 4096);
}

// Whatever allocation fails, a channel request gives a channel or none and
// never throws to the host.
TEST(LoaderMemory, FailedAllocationsGiveNoChannel) {
    const std::vector<float> values{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> zoned =
        zonedStream({{0, rawStream({1, 2, 3, 4}).take()}, {4, rawStream({5, 6, 7, 8}).take()}});
    bool decoded = false;
    for (int64_t budget = 0; !decoded && budget < 200; ++budget) {
        SolvaneFrameData frame;
        setFrame(frame, 2, 2, 2, zoned);
        const float* smoke = nullptr;
        {
            const AllocationBudget limit(budget);
            EXPECT_NO_THROW(smoke = frame.GetChannel(GridChannel::Smoke)) << budget;
        }
        if (smoke) {
            EXPECT_EQ(std::vector<float>(smoke, smoke + 8), values) << budget;
            decoded = true;
        }
    }
    EXPECT_TRUE(decoded);
}

}  // namespace

void* operator new(size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
