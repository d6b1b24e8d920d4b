#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/cacheloader/stream_builder.h"

// Writes cache files by hand, field by field (little-endian), so that tests
// can make any file the reader may meet, legacy and broken ones included:
//
//   CacheFileBuilder file;                        // version 4 (int64 sizes)
//   file.head().tag(4).i32(12)                    // "MORV", frame number 12
//       .endHead()                                // end record, data-offset marker
//       .beginChunk(1001).text("notes").endChunk()
//       .finish();                                // 9999999 and the trailer
//
// Without finish() the file has no trailer and is a head alone.
class CacheFileBuilder {
public:
    explicit CacheFileBuilder(int32_t version = 4) : version_(version) {}

    CacheFileBuilder& raw(const void* data, size_t length) {
        bytes_.append(static_cast<const char*>(data), length);
        return *this;
    }
    CacheFileBuilder& raw(const std::string& data) { return raw(data.data(), data.size()); }
    CacheFileBuilder& raw(const std::vector<uint8_t>& data) { return raw(data.data(), data.size()); }
    CacheFileBuilder& i32(int32_t value) { return raw(&value, sizeof value); }
    CacheFileBuilder& i64(int64_t value) { return raw(&value, sizeof value); }
    CacheFileBuilder& f32(float value) { return raw(&value, sizeof value); }
    CacheFileBuilder& f64(double value) { return raw(&value, sizeof value); }
    CacheFileBuilder& words(const std::vector<int32_t>& values) { return raw(values.data(), values.size() * 4); }
    CacheFileBuilder& floats(const std::vector<float>& values) { return raw(values.data(), values.size() * 4); }
    // A string in its file form: int32 length, then the characters.
    CacheFileBuilder& text(const std::string& value) { return i32(static_cast<int32_t>(value.size())).raw(value); }

    // --- the head ---
    CacheFileBuilder& head() { return raw("MORV", 4); }
    // A head record's tag (or a group sub-record's kind); the fields follow.
    CacheFileBuilder& tag(int32_t value) { return i32(value); }
    // The 32 channel offsets of a group in a particle record: the listed
    // {channel, word offset} pairs, -1 for the others.
    CacheFileBuilder& offsets(std::initializer_list<std::pair<int, int32_t>> present) {
        int32_t all[32];
        for (int32_t& offset : all) offset = -1;
        for (const auto& channel : present) all[channel.first] = channel.second;
        return raw(all, sizeof all);
    }
    // The end record and the data-offset marker after it, whose position the trailer gives.
    CacheFileBuilder& endHead() {
        i32(0);
        dataOffset_ = static_cast<int64_t>(bytes_.size());
        return i32(13);
    }

    // --- chunks ---
    // A chunk size field: int32 below version 4, else int64.
    CacheFileBuilder& sizeField(int64_t size) { return version_ < 4 ? i32(static_cast<int32_t>(size)) : i64(size); }
    // A chunk whose size field will hold the bytes added up to endChunk.
    CacheFileBuilder& beginChunk(int32_t id) {
        i32(id);
        sizeAt_ = bytes_.size();
        return sizeField(0);
    }
    CacheFileBuilder& endChunk() {
        const size_t fieldBytes = version_ < 4 ? 4 : 8;
        const int64_t size = static_cast<int64_t>(bytes_.size() - sizeAt_ - fieldBytes);
        std::memcpy(&bytes_[sizeAt_], &size, fieldBytes);
        return *this;
    }
    // The end of the chunk area and the trailer.
    CacheFileBuilder& finish() {
        i32(9999999);
        return trailer(dataOffset_);
    }
    CacheFileBuilder& trailer(int64_t dataOffset) {
        sizeField(dataOffset);
        return i32(version_).raw("MORV2SLV", 8);
    }

    const std::string& bytes() const { return bytes_; }
    int64_t dataOffset() const { return dataOffset_; }
    void writeTo(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << bytes_;
    }

private:
    int32_t version_;
    std::string bytes_;
    int64_t dataOffset_ = 0;
    size_t sizeAt_ = 0;
};

// A grid block: channel id, word count, the stream padded to whole words.
inline std::vector<int32_t> gridBlock(int32_t id, std::vector<uint8_t> stream) {
    stream.resize((stream.size() + 3) / 4 * 4, 0);
    std::vector<int32_t> block{id, static_cast<int32_t>(stream.size() / 4)};
    block.resize(2 + stream.size() / 4);
    std::memcpy(block.data() + 2, stream.data(), stream.size());
    return block;
}

// Particle ids as the reader expects them: differences to the previous id
// (the first to 0), each as its low and then its high 32 bits, in the raw
// form of the prefix code (width W, offset, then W bits per value).
inline std::vector<uint8_t> idStream(const std::vector<int64_t>& ids) {
    std::vector<uint32_t> halves;
    int64_t previous = 0;
    for (int64_t id : ids) {
        const uint64_t difference = static_cast<uint64_t>(id) - static_cast<uint64_t>(previous);
        halves.push_back(static_cast<uint32_t>(difference));
        halves.push_back(static_cast<uint32_t>(difference >> 32));
        previous = id;
    }
    // The smallest half as a signed number is the offset; the rest fit in W bits above it.
    int32_t lowest = 0;
    int32_t highest = 0;
    for (size_t i = 0; i < halves.size(); ++i) {
        const auto value = static_cast<int32_t>(halves[i]);
        if (i == 0 || value < lowest) lowest = value;
        if (i == 0 || value > highest) highest = value;
    }
    const uint32_t span = static_cast<uint32_t>(highest) - static_cast<uint32_t>(lowest);
    int width = 1;
    while (width < 32 && (span >> width) != 0) ++width;
    StreamBuilder stream;
    stream.bits(static_cast<uint32_t>(width), 8).bits(static_cast<uint32_t>(lowest), 32);
    for (uint32_t half : halves) stream.bits(half - static_cast<uint32_t>(lowest), width);
    return stream.take();
}
