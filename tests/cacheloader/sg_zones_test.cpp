#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/stream_builder.h"
#include "tests/support/suite_labels.h"
#include "utility/thread_pool.h"

namespace sg_zones_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kX = 8;
constexpr int kY = 6;
constexpr int kZ = 10;
constexpr int kLayer = kX * kY;

struct Slab {
    int firstZ;
    int depth;
    int bits;
    int passes;
};

// A grid cut into slabs of z layers, each slab stored as its own stream: one
// quantised, one constant, one raw.
class ZonedGrid {
public:
    ZonedGrid() : values(kLayer * kZ) {
        for (int z = 0; z < kZ; ++z) {
            for (int i = 0; i < kLayer; ++i) {
                values[static_cast<size_t>(z * kLayer + i)] = z >= 3 && z < 7 ? 2.0f : std::sin(0.3f * i + z) * 10.0f;
            }
        }
        for (const Slab& slab : slabs) {
            SGCompressor<3> coder;
            const int32_t size[3] = {kX, kY, slab.depth};
            coder.Compress(values.data() + slab.firstZ * kLayer, size, slab.bits, 0, slab.passes);
            streams.emplace_back(slab.firstZ * kLayer,
                                 Bytes(coder.output.items, coder.output.items + coder.output.count));
        }
    }

    // Quantised cells within their step, the others exactly.
    void expectDecoded(const std::vector<float>& decoded) const {
        ASSERT_EQ(decoded.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const bool quantised = i < 3 * kLayer;
            if (quantised) {
                EXPECT_NEAR(decoded[i], values[i], 20.0f / 4096) << i;
            } else {
                EXPECT_EQ(decoded[i], values[i]) << i;
            }
        }
    }

    const Slab slabs[3] = {{0, 3, 12, 1}, {3, 4, 8, 0}, {7, 3, 24, 0}};
    std::vector<float> values;
    std::vector<std::pair<int32_t, Bytes>> streams;
};

int decodeInto(SGCompressor<3>& coder, const Bytes& stream, std::vector<float>& out) {
    out.assign(kLayer * kZ, -1.0f);
    return coder.Decompress(stream.data(), static_cast<int64_t>(stream.size()), out.data(),
                            static_cast<int64_t>(out.size()));
}

KAVO_SUITE_LABEL(SgZones, threads);

TEST(SgZones, EveryZoneIsDecodedOnTheCallingThread) {
    const ZonedGrid grid;
    ASSERT_EQ(grid.streams[1].second[2], 1);  // the constant slab
    ASSERT_EQ(grid.streams[2].second[2], 0);  // the raw slab
    SGCompressor<3> coder;
    std::vector<float> out;
    ASSERT_EQ(decodeInto(coder, zonedStream(grid.streams), out), 1);
    EXPECT_EQ(coder.workerCount, 1);
    grid.expectDecoded(out);

    // Zones listed in any order, and a coder used again.
    const std::vector<std::pair<int32_t, Bytes>> reversed(grid.streams.rbegin(), grid.streams.rend());
    ASSERT_EQ(decodeInto(coder, zonedStream(reversed), out), 1);
    grid.expectDecoded(out);
}

TEST(SgZones, ZonesRunOnPoolThreadsWithAThreadManager) {
    const ZonedGrid grid;
    KUtils::ThreadManager* manager = KUtils::createThreadManager();
    ASSERT_TRUE(MTJobs::SetThreadManager(manager));
    {
        SGCompressor<3> coder;
        std::vector<float> out;
        for (int run = 0; run < 5; ++run) {
            ASSERT_EQ(decodeInto(coder, zonedStream(grid.streams), out), 1);
            grid.expectDecoded(out);
        }
        EXPECT_EQ(coder.GetManager(), manager);
        EXPECT_GE(coder.workerCount, 1);

        // A broken zone fails the whole stream, whichever worker met it.
        auto broken = grid.streams;
        broken[1].second.resize(5);
        EXPECT_EQ(decodeInto(coder, zonedStream(broken), out), 0);
    }
    MTJobs::ReleaseThreadManager();
    KUtils::deleteThreadManager(manager);
}

// Zone workers hold coders of their own; releasing the manager stops the
// workers, and with them those coders, while the decoder stays alive.
TEST(SgZones, ReleasingTheManagerWhileADecoderHasZoneWorkersReturns) {
    const std::vector<uint8_t> stream = zonedStream({{0, rawStream({1.5f, -2.0f}).take()}});
    ASSERT_EQ(stream.size(), 27u);
    KUtils::ThreadManager* manager = KUtils::createThreadManager();
    ASSERT_TRUE(MTJobs::SetThreadManager(manager));
    const int32_t setsBefore = MTJobs::RegisteredCount();
    {
        SGCompressor<3> coder;
        float out[2] = {};
        ASSERT_EQ(coder.Decompress(stream.data(), static_cast<int64_t>(stream.size()), out, 2), 1);
        EXPECT_EQ(out[0], 1.5f);
        EXPECT_EQ(out[1], -2.0f);
        ASSERT_GE(coder.workerCount, 1);
        EXPECT_EQ(MTJobs::RegisteredCount(), setsBefore + 1);  // the zone coders are not job sets of their own

        MTJobs::ReleaseThreadManager();
        EXPECT_EQ(coder.workerCount, 0);
        EXPECT_EQ(coder.GetManager(), nullptr);

        // Decoding goes on on the calling thread.
        out[0] = out[1] = 0;
        ASSERT_EQ(coder.Decompress(stream.data(), static_cast<int64_t>(stream.size()), out, 2), 1);
        EXPECT_EQ(out[1], -2.0f);
    }
    EXPECT_EQ(MTJobs::RegisteredCount(), setsBefore);
    KUtils::deleteThreadManager(manager);
}

// Decoders that took zone workers on threads of their own at once are
// destroyed on those threads while the manager is released.
TEST(SgZones, DecodersDestroyedOnManyThreadsDuringARelease) {
    constexpr int kDecoders = 8;
    const ZonedGrid grid;
    const Bytes stream = zonedStream(grid.streams);
    KUtils::ThreadManager* manager = KUtils::createThreadManager();
    const int32_t setsBefore = MTJobs::RegisteredCount();
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(MTJobs::SetThreadManager(manager));
        std::vector<std::unique_ptr<SGCompressor<3>>> coders(kDecoders);
        std::vector<std::vector<float>> outs(kDecoders);
        std::vector<int> decoded(kDecoders);
        std::vector<std::thread> threads;
        for (int k = 0; k < kDecoders; ++k) {
            threads.emplace_back([&, k] {
                coders[k] = std::make_unique<SGCompressor<3>>();
                decoded[k] = decodeInto(*coders[k], stream, outs[k]);
            });
        }
        for (std::thread& thread : threads) thread.join();
        threads.clear();
        for (int k = 0; k < kDecoders; ++k) {
            ASSERT_EQ(decoded[k], 1);
            grid.expectDecoded(outs[k]);
            ASSERT_GE(coders[k]->workerCount, 1);
        }
        for (auto& coder : coders) threads.emplace_back([doomed = coder.release()] { delete doomed; });
        MTJobs::ReleaseThreadManager();
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(MTJobs::RegisteredCount(), setsBefore);
    }
    KUtils::deleteThreadManager(manager);
}

}  // namespace
}  // namespace sg_zones_test
