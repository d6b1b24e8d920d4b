#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cacheloader/frame_data.h"
#include "cacheloader/particle_group.h"

// Cache files of the own format for the tests of loading and of the exports,
// written by the library's writer.

inline void setResolution(SolvaneFrameData& frame, int32_t x, int32_t y, int32_t z) {
    frame.resolution[0] = x;
    frame.resolution[1] = y;
    frame.resolution[2] = z;
}

// The "smoke" frame:
//   4 x 3 x 2 cells; cell i holds 100 + i in temperature (1) and 0.5·i in smoke (2);
//   transform 0.5, 1, ..., 6 (columns, then the offset);
//   group "fluid": 3 particles at (1, 2.5, 4), (5.5, 7, 8.5), (10, 11.5, 13) with ids 9, -5, 7;
//   group "spray": 2 particles at (10, 11, 12), (13, 14, 15) with 0.25 and 0.5 in channel 3.
// False when it could not be written.
inline bool writeSmokeFrame(const std::string& path, int32_t frameNumber = 7) {
    using PGroup = SolvaneFrameData::PGroup;
    constexpr int32_t kCells = 24;
    SolvaneFrameData frame;
    const int32_t resolution[3] = {4, 3, 2};
    std::memcpy(frame.resolution, resolution, sizeof resolution);
    frame.frameNumber = frameNumber;
    float transform[12];
    for (int i = 0; i < 12; ++i) transform[i] = 0.5f * static_cast<float>(i + 1);
    std::memcpy(&frame.transform, transform, sizeof transform);
    float* temperature = new float[kCells + 4]();
    float* smoke = new float[kCells + 4]();
    for (int i = 0; i < kCells; ++i) {
        temperature[i] = 100.0f + static_cast<float>(i);
        smoke[i] = 0.5f * static_cast<float>(i);
    }
    frame.channels[GridChannel::Temperature] = temperature;
    frame.channels[GridChannel::Smoke] = smoke;

    frame.SetGroupCount(2);
    PGroup& fluid = *frame.groups.Item(0);
    fluid.frame = &frame;
    fluid.name.Assign("fluid");
    fluid.count = 3;
    const std::vector<float> fluidPositions{1, 2.5f, 4, 5.5f, 7, 8.5f, 10, 11.5f, 13};
    const std::vector<int64_t> ids{9, -5, 7};
    PGroup& spray = *frame.groups.Item(1);
    spray.frame = &frame;
    spray.name.Assign("spray");
    spray.count = 2;
    const std::vector<float> sprayPositions{10, 11, 12, 13, 14, 15};
    const std::vector<float> sprayValues{0.25f, 0.5f};
    if (!fluid.SetChannelData(PrtChannel::Position, fluidPositions.data()) ||
        !fluid.SetChannelData(PrtChannel::Id, ids.data()) ||
        !spray.SetChannelData(PrtChannel::Position, sprayPositions.data()) ||
        !spray.SetChannelData(3, sprayValues.data())) {
        return false;
    }
    fluid.RebuildIdOrder();
    const int mask = (1 << GridChannel::Temperature) | (1 << GridChannel::Smoke);
    return frame.ExportMrv(path.c_str(), mask) == LoadStatus::Loaded;
}
