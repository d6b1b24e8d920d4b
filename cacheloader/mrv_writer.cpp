#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "cacheloader/frame_data.h"
#include "cacheloader/log_message.h"
#include "cacheloader/mrv_format.h"
#include "cacheloader/particle_group.h"
#include "cacheloader/sequences.h"
#include "utility/files.h"

// Writes a frame as a cache file of version 4: "MORV", head records 1, 2, 3,
// 4, 5, 9, 10, 11, 12 and the end record 0, the int32 13 whose position is
// the data offset, chunks 1000 (followed by the int32 100000), 1001 and, when
// there are groups, 1002, the chunk id 9999999, then the trailer {int64 data
// offset, int32 4, "MORV2SLV"}. Chunk sizes are int64. Integers are written
// in the machine's order, which on the targets built for is little-endian.

namespace {

using namespace MrvFormat;

constexpr int kStatusWritten = 0;
constexpr int kStatusWriteFailed = 8;
constexpr int kSaveAttempts = 6;
constexpr size_t kWritePiece = 1 << 20;

constexpr int32_t kFileVersion = MrvFormat::kVersionWideSizes;

// Groups whose velocity is the frame's grid velocity list it as a channel
// when the velocity grids are written with them.
constexpr int32_t kVelocityGridBits = 0x70;

// A raw SGCompressor block: u16 0xFC01, u8 mode 0, i32 count, count floats.
constexpr uint16_t kStreamSignature = 0xFC01;
constexpr int64_t kRawStreamHeader = 7;

static_assert(sizeof(Transform) == 48 && sizeof(Box) == 24, "the file holds transforms and boxes byte for byte");

void WriteLarge(const void* data, size_t length, FILE* file) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > kWritePiece) {
        std::fwrite(bytes, kWritePiece, 1, file);
        bytes += kWritePiece;
        length -= kWritePiece;
    }
    if (length > 0) std::fwrite(bytes, 1, length, file);
}

// The output file. Write errors show in the stream's error flag; a seek or
// tell that fails is remembered beside it.
class MrvOutput {
public:
    explicit MrvOutput(FILE* file) : file_(file) {}

    void write(const void* data, size_t length) { WriteLarge(data, length, file_); }
    template <typename T>
    void value(const T& v) {
        write(&v, sizeof v);
    }
    void string(const iString& text) {
        value(text.Length());
        write(text.Text(), static_cast<size_t>(text.Length()));
    }
    int64_t tell() {
        const off_t at = ftello(file_);
        if (at < 0) positionLost_ = true;
        return at;
    }
    void seek(int64_t offset, int origin) {
        if (fseeko(file_, static_cast<off_t>(offset), origin) != 0) positionLost_ = true;
    }
    bool failed() const { return positionLost_ || std::ferror(file_) != 0; }

private:
    FILE* file_;
    bool positionLost_ = false;
};

// Writes a chunk's id and an 8-byte size placeholder, and patches the size
// (the bytes written after it) when the chunk ends.
class ChunkWriter {
public:
    ChunkWriter(int32_t id, MrvOutput& out) : out_(out) {
        out_.value(id);
        sizePosition_ = out_.tell();
        out_.value(int64_t{0});
    }
    ~ChunkWriter() {
        const int64_t size = out_.tell() - sizePosition_ - 8;
        out_.seek(sizePosition_, SEEK_SET);
        out_.value(size);
        out_.seek(0, SEEK_END);
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

private:
    MrvOutput& out_;
    int64_t sizePosition_ = 0;
};

FILE* openForWriting(const char* path) {
    if (FILE* file = KUtils::fopenUtf8(path, "wb")) return file;
    // Created directories go unchecked: a second failed open tells.
    static_cast<void>(SolvaneEnum::CreateDirectories(SolvaneEnum::SplitPath(path).Text()));
    return KUtils::fopenUtf8(path, "wb");
}

// The grid block list as written: the frame's blocks, followed by a raw block
// for every decoded channel that has none, so that grids held only in decoded
// form (imported or blended frames) are not lost.
class GridBlocks {
public:
    explicit GridBlocks(const SolvaneFrameData& frame) : frame_(frame) { scan(); }

    // False when the list would outgrow the int32 word count of the format.
    [[nodiscard]] bool Build() {
        const int64_t cells = cellCount();
        for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
            if (!frame_.channels[id] || hasBlock_[id] || cells <= 0) continue;
            // The reader computes speed from a velocity block before it, superseding any speed block.
            if (id == GridChannel::Speed && hasBlock_[GridChannel::VelocityX]) continue;
            if (!appendRawBlock(id, frame_.channels[id], cells)) return false;
        }
        return true;
    }

    int32_t WordCount() const { return static_cast<int32_t>(frameWords() + static_cast<int64_t>(extra_.size())); }

    void Write(MrvOutput& out) const {
        if (frameWords() > 0) out.write(frame_.blocks, static_cast<size_t>(frameWords()) * 4);
        if (!extra_.empty()) out.write(extra_.data(), extra_.size() * 4);
    }

private:
    // Unchanged when nothing is added; else up to where a reader's walk ends,
    // so that the added blocks are reachable.
    int64_t frameWords() const { return extra_.empty() ? storedWords() : reachableWords_; }
    int64_t storedWords() const { return frame_.blocks ? std::max<int64_t>(frame_.dataSize, 0) : 0; }

    // Held just above the int32 range, which no block can hold anyway.
    int64_t cellCount() const {
        int64_t cells = 1;
        for (const int32_t axis : frame_.resolution) {
            if (axis <= 0) return 0;
            cells = std::min<int64_t>(cells * axis, int64_t{INT32_MAX} + 1);
        }
        return cells;
    }

    // Walks the blocks as the frame's reader does: a block of no words, or one
    // that runs past the list, ends it.
    void scan() {
        const int64_t words = storedWords();
        int64_t at = 0;
        while (at < words - 1) {
            const int32_t id = frame_.blocks[at];
            const int64_t length = frame_.blocks[at + 1];
            if (length <= 0 || length > words - at - 2) break;
            if (id >= 0 && id < SolvaneFrameData::kChannelCount) hasBlock_[id] = true;
            at += length + 2;
        }
        reachableWords_ = at;
    }

    bool appendRawBlock(int32_t id, const float* values, int64_t cells) {
        const int64_t streamWords = (kRawStreamHeader + cells * 4 + 3) / 4;
        if (reachableWords_ + static_cast<int64_t>(extra_.size()) + 2 + streamWords > INT32_MAX) return false;
        const size_t start = extra_.size();
        extra_.resize(start + 2 + static_cast<size_t>(streamWords), 0);
        extra_[start] = id;
        extra_[start + 1] = static_cast<int32_t>(streamWords);
        auto* stream = reinterpret_cast<char*>(&extra_[start + 2]);
        const uint8_t mode = 0;
        const auto count = static_cast<int32_t>(cells);
        std::memcpy(stream, &kStreamSignature, 2);
        std::memcpy(stream + 2, &mode, 1);
        std::memcpy(stream + 3, &count, 4);
        std::memcpy(stream + kRawStreamHeader, values, static_cast<size_t>(cells) * 4);
        return true;
    }

    const SolvaneFrameData& frame_;
    bool hasBlock_[SolvaneFrameData::kChannelCount] = {};
    int64_t reachableWords_ = 0;
    std::vector<int32_t> extra_;
};

int32_t listedChannelMask(SolvaneFrameData::PGroup& group, int32_t exportMask) {
    int32_t mask = 0;
    for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
        if (group.HasChannel(id)) mask |= static_cast<int32_t>(1u << id);
    }
    if (group.groupType == SolvaneFrameData::PGroup::kOwnVelocity && (exportMask & kVelocityGridBits) != 0) {
        mask |= 1 << PrtChannel::Velocity;
    }
    return mask;
}

// A decoded channel goes out raw, which the reader copies back unchanged; one
// that is not goes out in its packed form. The channel is settled first: a
// host thread's first read frees the packed bytes while it decodes them.
bool writePackedChannel(MrvOutput& out, int32_t id, SolvaneFrameData::PGroup& group) {
    const bool decoded = group.Decoded(id);
    const SolvaneFrameData::PGroup::ChannelData& channel = group.channels[id];
    const iArray<char>& bytes = decoded ? channel.values : channel.packed;
    if (bytes.Count() == 0) return false;
    out.value(id);
    out.value(decoded ? PrtCompression::Raw : channel.compression);
    out.value(bytes.Count());
    out.write(bytes.items, static_cast<size_t>(bytes.Count()));
    return true;
}

void writePackedGroup(MrvOutput& out, SolvaneFrameData::PGroup& group) {
    out.string(group.name);
    out.value(group.groupType);
    out.value(group.count);
    out.write(group.extra, sizeof group.extra);
    const int64_t countPosition = out.tell();
    int32_t channels = 0;
    out.value(channels);
    for (int32_t id = 0; id < SolvaneFrameData::kChannelCount; ++id) {
        if (writePackedChannel(out, id, group)) ++channels;
    }
    out.seek(countPosition, SEEK_SET);
    out.value(channels);
    out.seek(0, SEEK_END);
}

}  // namespace

int SolvaneFrameData::ExportMrv(const char* path, int exportMask) {
    if (!path || !*path) return kStatusWriteFailed;
    try {
        GridBlocks grid(*this);
        if (!grid.Build()) return kStatusWriteFailed;
        KUtils::FileHandle file(openForWriting(path));
        if (!file) return kStatusWriteFailed;
        MrvOutput out(file.get());

        out.write(kHeadMagic, sizeof kHeadMagic);
        out.value(int32_t{kTagChannelMask});
        out.value(int32_t{exportMask});
        out.value(int32_t{kTagTransform});
        out.value(transform);
        out.value(int32_t{kTagGrid});
        out.value(resolution);
        out.value(grid.WordCount());
        grid.Write(out);
        out.value(int32_t{kTagFrameNumber});
        out.value(frameNumber);
        out.value(int32_t{kTagTimeStep});
        out.value(timeStep);
        out.value(int32_t{kTagSetting348});
        out.write(settings + kSettingsInt, 4);
        out.value(auxValue);
        out.value(int32_t{kTagSettings8And16});
        out.write(settings + kSettingsDouble1, 8);
        out.write(settings + kSettingsDouble2, 8);
        out.value(int32_t{kTagExtraTransforms});
        out.value(extraTransforms);
        out.write(settings + kSettingsTail, 8);
        out.value(int32_t{kTagSettings});
        out.value(int32_t{kSettingsSize});
        out.value(settings);
        out.value(int32_t{kTagEnd});

        const int64_t dataOffset = out.tell();
        out.value(kDataOffsetMarker);
        {
            ChunkWriter chunk(kChunkGroupList, out);
            out.value(groups.Count());
            for (int32_t i = 0; i < groups.Count(); ++i) {
                SolvaneFrameData::PGroup& group = *groups.Item(i);
                out.string(group.name);
                out.value(group.count);
                out.value(listedChannelMask(group, exportMask));
                out.value(group.groupType);
            }
            out.value(particleBox);
        }
        out.value(kAfterGroupList);
        {
            ChunkWriter chunk(kChunkExtraText, out);
            out.string(extraText);
        }
        if (groups.Count() > 0) {
            ChunkWriter chunk(kChunkParticles, out);
            out.value(groups.Count());
            for (int32_t i = 0; i < groups.Count(); ++i) writePackedGroup(out, *groups.Item(i));
        }
        out.value(int32_t{kChunkEnd});
        out.value(dataOffset);
        out.value(kFileVersion);
        out.write(kTrailerMagic, sizeof kTrailerMagic);

        const bool failed = out.failed();
        // Buffered bytes reach the file only now; a failure here is a failed write too.
        if (std::fclose(file.release()) != 0 || failed) return kStatusWriteFailed;
        return kStatusWritten;
    } catch (const std::bad_alloc&) {
        return kStatusWriteFailed;
    } catch (const std::length_error&) {
        return kStatusWriteFailed;
    }
}

int SolvaneFrameData::SaveFrame(const char* pattern, int exportMask) {
    const iString name = SolvaneEnum::MakeFrameName(pattern, frameNumber, "");
    LogMessage("save frame %d  <<<<<<<<<<<<<<<<<<<<<<<<<<<< frame <<<<<<<<<<<<<<<<<< \n", frameNumber);
    int result = kStatusWriteFailed;
    for (int attempt = 0; attempt < kSaveAttempts && result != kStatusWritten; ++attempt) {
        result = ExportMrv(name.Text(), exportMask);
    }
    return result;
}
