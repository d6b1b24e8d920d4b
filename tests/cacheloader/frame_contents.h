#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cacheloader/frame_data.h"
#include "cacheloader/particle_group.h"

// Hands a frame or its groups data as a loaded file would, so that a test can
// start from any state without writing a file, and reads values back.

inline void setBlockList(SolvaneFrameData& frame, const std::vector<int32_t>& list) {
    delete[] frame.blocks;
    frame.blocks = new int32_t[list.size()];
    std::memcpy(frame.blocks, list.data(), list.size() * 4);
    frame.dataSize = static_cast<int32_t>(list.size());
}

// Byte is char or uint8_t, whichever the test builds its bytes in.
template <typename Byte>
void setPacked(SolvaneFrameData::PGroup& group, int32_t channel, int32_t compression, const std::vector<Byte>& packed) {
    static_assert(sizeof(Byte) == 1, "packed data is bytes");
    char* bytes = group.SetPacked(channel, compression, static_cast<int32_t>(packed.size()));
    if (!packed.empty()) std::memcpy(bytes, packed.data(), packed.size());
}

// Sizes the channel only when it holds no values yet, as SetChannelData does.
template <typename T>
void setValues(SolvaneFrameData::PGroup& group, int32_t channel, const std::vector<T>& values) {
    ASSERT_TRUE(group.SetChannelData(channel, values.data(), static_cast<int32_t>(values.size() * sizeof(T))));
}

template <typename T>
std::vector<T> valuesOf(const SolvaneFrameData::PGroup& group, int32_t channel) {
    const iArray<char>& bytes = group.channels[channel].values;
    std::vector<T> values(static_cast<size_t>(bytes.Count()) / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes.items, values.size() * sizeof(T));
    return values;
}
