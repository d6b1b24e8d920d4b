#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Builds SGCompressor streams byte by byte (little-endian) and bit by bit
// (least significant first), for golden and malformed test streams.
class StreamBuilder {
public:
    StreamBuilder& u8(uint32_t value) {
        flushBits();
        bytes_.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    StreamBuilder& u16(uint32_t value) { return u8(value).u8(value >> 8); }
    StreamBuilder& i32(int32_t value) {
        const auto bits = static_cast<uint32_t>(value);
        return u16(bits).u16(bits >> 16);
    }
    StreamBuilder& f32(float value) {
        int32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return i32(bits);
    }
    StreamBuilder& append(const std::vector<uint8_t>& more) {
        flushBits();
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    // n bits of value, least significant first, continuing the open byte.
    StreamBuilder& bits(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            if (bitCount_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(1u << bitCount_);
            bitCount_ = (bitCount_ + 1) % 8;
        }
        return *this;
    }

    std::vector<uint8_t> take() {
        flushBits();
        return bytes_;
    }

private:
    void flushBits() { bitCount_ = 0; }

    std::vector<uint8_t> bytes_;
    int bitCount_ = 0;
};

inline StreamBuilder rawStream(const std::vector<float>& values) {
    StreamBuilder b;
    b.u16(0xFC01).u8(0).i32(static_cast<int32_t>(values.size()));
    for (float v : values) b.f32(v);
    return b;
}

inline StreamBuilder constantStream(int32_t count, float value) {
    StreamBuilder b;
    b.u16(0xFC01).u8(1).i32(count).f32(value);
    return b;
}

// The fixed part of a quantised stream, before its prefix-coded integers.
inline StreamBuilder quantisedHeader(const std::vector<int32_t>& sizes, float scale, float minimum, int32_t base,
                                     int passes) {
    StreamBuilder b;
    b.u16(0xFC01).u8(2);
    for (int32_t size : sizes) b.i32(size);
    b.f32(scale).f32(minimum).i32(base).u8(static_cast<uint32_t>(passes));
    return b;
}

// A coded table for symbols 5, 7 and 9 with counts 3, 2 and 1 (codes 0, 10 and
// 11), then the values a b c a b a.
inline StreamBuilder& codedTable321(StreamBuilder& b) {
    b.u8(0).i32(3).i32(0).bits(2, 6).bits(4, 6);
    b.bits(1, 1).bits(3, 2).bits(5, 4);
    b.bits(1, 1).bits(2, 2).bits(7, 4);
    b.bits(1, 1).bits(1, 2).bits(9, 4);
    b.bits(0, 1).bits(1, 1).bits(0, 1).bits(1, 1).bits(1, 1).bits(0, 1).bits(1, 1).bits(0, 1).bits(0, 1);
    return b;
}

// A zoned stream: each zone is its output offset (in values) and a complete stream.
inline std::vector<uint8_t> zonedStream(const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& zones) {
    StreamBuilder b;
    b.u16(0xFC02).u16(static_cast<uint32_t>(zones.size()));
    for (const auto& zone : zones) b.i32(zone.first);
    int32_t at = 0;
    for (const auto& zone : zones) {
        b.i32(at);
        at += static_cast<int32_t>(zone.second.size());
    }
    for (const auto& zone : zones) b.append(zone.second);
    return b.take();
}
