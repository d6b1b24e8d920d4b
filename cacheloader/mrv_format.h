#pragma once

#include <cstddef>
#include <cstdint>

// The constants of the cache file format ("mrv"): "MORV" and tagged head
// records up to an end record, an int32 marker whose position is the data
// offset, chunk records from the data offset + 4 up to the chunk id 9999999,
// and a trailer {data offset (int32 below version 4, else int64), int32
// version, "MORV2SLV"}. Chunk sizes are int32 below version 4, else int64.
// Integers are little-endian.
namespace MrvFormat {

constexpr char kHeadMagic[4] = {'M', 'O', 'R', 'V'};
constexpr char kTrailerMagic[8] = {'M', 'O', 'R', 'V', '2', 'S', 'L', 'V'};
constexpr int32_t kDataOffsetMarker = 13;
constexpr int32_t kAfterGroupList = 100000;  // the int32 after chunk 1000, outside its size

// Versions that changed the format: 64-bit sizes from 4 on, the full chunk area from 3 on.
constexpr int32_t kVersionWideSizes = 4;
constexpr int32_t kVersionFullChunks = 3;

enum ChunkId : int32_t {
    kChunkGroupList = 1000,
    kChunkExtraText = 1001,
    kChunkParticles = 1002,
    kChunkEnd = 9999999,
};

enum HeadTag : int32_t {
    kTagEnd = 0,
    kTagChannelMask = 1,
    kTagTransform = 2,
    kTagGrid = 3,
    kTagFrameNumber = 4,
    kTagTimeStep = 5,
    kTagExtraTransform = 6,
    kTagRawParticles = 7,
    kTagSetting8 = 8,
    kTagSetting348 = 9,
    kTagSettings8And16 = 10,
    kTagExtraTransforms = 11,
    kTagSettings = 12,
    kTagCodedParticles = 13,
};

// Sub-records of a group in a particle record.
enum GroupKind : int32_t {
    kKindEnd = 0,
    kKindType = 1,
    kKindIds = 2,
    kKindExtra = 3,
};

// Places inside a frame's settings block that head records fill.
constexpr size_t kSettingsDouble1 = 8;
constexpr size_t kSettingsDouble2 = 16;
constexpr size_t kSettingsInt = 348;
constexpr size_t kSettingsTail = 384;

}  // namespace MrvFormat
