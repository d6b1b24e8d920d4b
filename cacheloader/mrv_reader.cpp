#include "cacheloader/mrv_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "cacheloader/capacity.h"
#include "cacheloader/frame_data.h"
#include "cacheloader/log_message.h"
#include "cacheloader/mrv_format.h"
#include "cacheloader/particle_group.h"
#include "cacheloader/prefix_coder.h"
#include "cacheloader/sg_compressor.h"
#include "utility/files.h"

// Every size the file gives is checked against what is left of the file
// before it is used, and everything the read sizes, together, against the
// memory the process can hold. Particle channels of the particle chunk are
// kept packed, to be decoded when they are first read.

namespace {

using namespace MrvFormat;

constexpr int kStatusRead = 0;
constexpr int kStatusCannotOpen = 3;
constexpr int kStatusBroken = 4;

constexpr int kOpenAttempts = 30;
constexpr uint32_t kRetryPauseMs = 200;

// The fewest bytes one group takes in each list, for checking group counts.
constexpr int64_t kListedGroupBytes = 16;
constexpr int64_t kRecordGroupBytes = 4 + 4 + 32 * 4 + 4;
constexpr int64_t kPackedGroupBytes = 4 + 4 + 4 + 8 + 4;
constexpr int64_t kPackedChannelBytes = 12;

FILE* openFile(const char* path, const char* mode) { return KUtils::fopenUtf8(path, mode); }

void pauseFor(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

MrvFileAccess fileAccess{openFile, pauseFor};

[[noreturn]] void broken(const char* message) {
    if (message) LogMessage("%s", message);
    throw SolvaneFrame::IOErrException();
}

// A file still being written by another process fails to open with EINVAL for a while.
FILE* openWithRetries(const char* path, bool noRetry) {
    FILE* file = nullptr;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        errno = 0;
        file = fileAccess.open(path, "rb");
        if (file || noRetry || errno != EINVAL) break;
        fileAccess.pause(kRetryPauseMs);
    }
    return file;
}

using PGroup = SolvaneFrameData::PGroup;

class MrvReader {
public:
    MrvReader(SolvaneFrameData& frame, FILE* file, bool headerOnly)
        : frame_(frame), file_(file), headerOnly_(headerOnly) {}

    // Throws IOErrException, std::bad_alloc or std::length_error.
    void Read() {
        seek(0, SEEK_END, "Failed to seek to EOF!\n");
        fileSize_ = position_;
        const bool hasTrailer = readTrailer();
        seek(0, SEEK_SET, nullptr);
        if (hasTrailer) readChunks();
        readHead();
    }

private:
    // --- bounded primitives ---

    // The position is followed here rather than asked of the stream for every field.
    int64_t remaining() const { return fileSize_ - position_; }
    // A size from the file must be one that the rest of the file can hold.
    void require(int64_t bytes, const char* message) {
        if (bytes < 0 || bytes > remaining()) broken(message);
    }
    void seek(int64_t offset, int origin, const char* message) {
        SolvaneFrameData::SeekOrThrow(file_, offset, origin, message);
        const off_t at = ftello(file_);
        if (at < 0) broken(message);
        position_ = at;
    }
    void skip(int64_t bytes, const char* message) {
        require(bytes, message);
        SolvaneFrameData::SeekOrThrow(file_, bytes, SEEK_CUR, message);
        position_ += bytes;
    }
    void read(void* buffer, int64_t bytes, const char* message) {
        require(bytes, message);
        SolvaneFrameData::ReadOrThrow(buffer, static_cast<size_t>(bytes), 1, file_, message);
        position_ += bytes;
    }
    int32_t readInt32(const char* message) {
        int32_t value = 0;
        read(&value, sizeof value, message);
        return value;
    }
    int64_t readInt64(const char* message) {
        int64_t value = 0;
        read(&value, sizeof value, message);
        return value;
    }
    float readFloat(const char* message) {
        float value = 0;
        read(&value, sizeof value, message);
        return value;
    }
    // A count of records that take at least bytesEach bytes each.
    int32_t readCount(int64_t bytesEach, const char* message) {
        const int32_t count = readInt32(message);
        if (count < 0 || count * bytesEach > remaining()) broken(message);
        return count;
    }
    // What the read holds, beyond what the process can hold, refuses the file
    // before anything is sized for it: a few bytes of a constant stream may
    // claim gigabytes, and pages promised on such a claim end the process
    // when they are filled.
    void hold(int64_t bytes) {
        held_ += bytes;
        if (held_ > limit_) {
            LogMessage("SolvaneFrameData::ImportMrv: the frame would take %lld bytes\n", static_cast<long long>(held_));
            broken(nullptr);
        }
    }
    void letGo(int64_t bytes) { held_ -= bytes; }
    void holdGroups(int32_t count) { hold(int64_t{count} * static_cast<int64_t>(sizeof(PGroup))); }

    void readString(iString& text, const char* message) {
        const int32_t length = readInt32(message);
        require(length, message);
        hold(length);
        text.Clear();
        text.Reserve(length);
        read(text.Buffer(), length, message);
        text.SetLength(length);
    }
    int32_t readParticleCount(const char* message) {
        const int32_t count = readInt32(message);
        if (count < 0) broken(message);
        return count;
    }
    // A group's channels and id order hold count particles; a list or record
    // that counts the group anew leaves nothing of an earlier count, which
    // would otherwise be kept at a size no longer its own.
    static void setParticleCount(PGroup& group, int32_t count) {
        if (count == group.count) return;
        for (PGroup::ChannelData& channel : group.channels) {
            channel.packed.Clear();
            channel.values.Clear();
            channel.decodeState = 0;
        }
        group.idOrder.Clear();
        group.count = count;
    }

    // --- trailer and chunks ---

    bool readTrailer() {
        seek(fileSize_ - 8, SEEK_SET, "Failed while seeking to morv2 magic!\n");
        char magic[sizeof kTrailerMagic];
        read(magic, sizeof magic, "Failed reading morv2 magic!\n");
        if (std::memcmp(magic, kTrailerMagic, sizeof magic) != 0) return false;
        seek(fileSize_ - 12, SEEK_SET, "Failed to seek to morv2 version!\n");
        version_ = readInt32("Failed reading morv2 version!\n");
        if (version_ < kVersionWideSizes) {
            seek(fileSize_ - 16, SEEK_SET, "Failed seeking to marker chunk!\n");
            dataOffset_ = readInt32("Failed reading morv2 data offset!\n");
        } else {
            seek(fileSize_ - 20, SEEK_SET, "Failed seeking to marker chunk!\n");
            dataOffset_ = readInt64("Failed reading morv2 data offset!\n");
        }
        return true;
    }

    void readChunks() {
        if (dataOffset_ < 0) broken(nullptr);
        // Past the end of the file there is no chunk id to read.
        if (dataOffset_ > fileSize_ - 4) broken("Failed reading chunk id!\n");
        seek(dataOffset_ + 4, SEEK_SET, nullptr);
        for (;;) {
            const int32_t id = readInt32("Failed reading chunk id!\n");
            if (id == kChunkEnd) return;
            const int64_t size = version_ < kVersionWideSizes ? readInt32("Failed reading chunk size!\n")
                                                              : readInt64("Failed reading chunk size!\n");
            // Every chunk lies inside the file, so the loop only ever moves forward.
            require(size, nullptr);
            if (id == kChunkGroupList) {
                readGroupList();
                if (version_ < kVersionFullChunks) return;
            } else if (id == kChunkExtraText) {
                readString(frame_.extraText, nullptr);
            } else if (id == kChunkParticles && !headerOnly_) {
                readPackedGroups();
            } else {
                skip(size, nullptr);
            }
        }
    }

    void readGroupList() {
        const int32_t count = readCount(kListedGroupBytes, nullptr);
        holdGroups(count);
        frame_.SetGroupCount(count);
        iString name;
        for (int32_t i = 0; i < count; ++i) {
            readString(name, nullptr);
            const int32_t particles = readParticleCount(nullptr);
            const int32_t mask = readInt32(nullptr);
            const int32_t type = readInt32(nullptr);
            PGroup& group = *frame_.groups.Item(i);
            group.frame = &frame_;
            group.name = name;
            setParticleCount(group, particles);
            group.channelMask = mask;
            group.groupType = type;
        }
        read(&frame_.particleBox, sizeof frame_.particleBox, nullptr);
        groupsKnown_ = true;
        readInt32("Failed reading chunk id!\n");
    }

    void readPackedGroups() {
        const int32_t count = readCount(kPackedGroupBytes, nullptr);
        holdGroups(count);
        frame_.groups.Clear();
        frame_.SetGroupCount(count);
        for (int32_t i = 0; i < count; ++i) {
            PGroup& group = *frame_.groups.Item(i);
            group.frame = &frame_;
            readString(group.name, nullptr);
            group.groupType = readInt32(nullptr);
            group.count = readParticleCount(nullptr);
            read(group.extra, sizeof group.extra, nullptr);
            const int32_t channels = readCount(kPackedChannelBytes, nullptr);
            for (int32_t c = 0; c < channels; ++c) readPackedChannel(group);
        }
    }

    void readPackedChannel(PGroup& group) {
        const int32_t id = readInt32(nullptr);
        const int32_t compression = readInt32(nullptr);
        const int32_t length = readInt32(nullptr);
        if (id < 0 || id >= SolvaneFrameData::kChannelCount) broken(nullptr);
        require(length, "Failed to load compressed particle data!\n");
        hold(length);
        // A channel listed again replaces what the group holds of it. One
        // that does not decode is left without data when it is first read.
        read(group.SetPacked(id, compression, length), length, "Failed to load compressed particle data!\n");
    }

    // --- the head ---

    void readHead() {
        seek(0, SEEK_SET, nullptr);
        char magic[sizeof kHeadMagic];
        read(magic, sizeof magic, nullptr);
        if (std::memcmp(magic, kHeadMagic, sizeof magic) != 0) broken("no hdr\n");
        while (readHeadRecord(readInt32("0\n"))) {
        }
    }

    // False for the record that ends the head.
    bool readHeadRecord(int32_t tag) {
        uint8_t* settings = frame_.settings;
        switch (tag) {
            case kTagChannelMask: {
                const int32_t mask = readInt32("1\n");
                frame_.channelMask = mask;
                frame_.flags = static_cast<uint8_t>((frame_.flags & ~SolvaneFrameData::kMaskTopBit) |
                                                    (mask < 0 ? SolvaneFrameData::kMaskTopBit : 0));
                return true;
            }
            case kTagTransform:
                read(&frame_.transform, sizeof frame_.transform, "2\n");
                return true;
            case kTagGrid:
                readGrid();
                return true;
            case kTagFrameNumber:
                frame_.frameNumber = readInt32("4\n");
                return true;
            case kTagTimeStep:
                frame_.timeStep = readFloat("7\n");
                return true;
            case kTagExtraTransform:
                read(&frame_.extraTransforms[0], sizeof(Transform), "6\n");
                return true;
            case kTagRawParticles:
            case kTagCodedParticles:
                readParticleRecord(tag);
                return true;
            case kTagSetting8: {
                const double value = readFloat("20\n");
                std::memcpy(settings + kSettingsDouble1, &value, sizeof value);
                return true;
            }
            case kTagSetting348:
                read(settings + kSettingsInt, 4, "21\n");
                frame_.auxValue = readFloat("22\n");
                return true;
            case kTagSettings8And16:
                read(settings + kSettingsDouble1, 8, "24\n");
                read(settings + kSettingsDouble2, 8, "25\n");
                return true;
            case kTagExtraTransforms:
                for (Transform& extra : frame_.extraTransforms) read(&extra, sizeof extra, "11\n");
                read(settings + kSettingsTail, 8, "x111\n");
                return true;
            case kTagSettings: {
                // The length counts as unsigned: a negative one is too long for any file.
                const int64_t length = static_cast<uint32_t>(readInt32("12\n"));
                const int64_t kept = std::min<int64_t>(length, SolvaneFrameData::kSettingsSize);
                read(settings, kept, "12\n");
                skip(length - kept, "x121\n");
                return true;
            }
            default:
                return false;
        }
    }

    void readGrid() {
        read(frame_.resolution, sizeof frame_.resolution, "3\n");
        const int32_t words = readInt32("4\n");
        if (words < 0) {
            LogMessage("SolvaneFrameData::ImportMrv bad DataSize!");
            broken(nullptr);
        }
        const int64_t bytes = int64_t{words} * 4;
        if (headerOnly_) {
            skip(bytes, "x41\n");
            frame_.dataSize = words;
            return;
        }
        require(bytes, "x41\n");
        hold(bytes);
        delete[] frame_.blocks;
        frame_.blocks = nullptr;
        frame_.dataSize = 0;
        std::unique_ptr<int32_t[]> blocks(new int32_t[static_cast<size_t>(words)]);
        read(blocks.get(), bytes, "x41\n");
        frame_.blocks = blocks.release();
        frame_.dataSize = words;
    }

    // --- particle records ---

    void readParticleRecord(int32_t tag) {
        const bool load = !(headerOnly_ && groupsKnown_);
        const int32_t words = readInt32("9\n");
        if (words < 0) broken("9\n");
        const int64_t areaBytes = int64_t{words} * 4;
        std::unique_ptr<int32_t[]> area;
        if (load) {
            require(areaBytes, nullptr);
            hold(areaBytes);
            area.reset(new int32_t[static_cast<size_t>(words)]);
            read(area.get(), areaBytes, tag == kTagRawParticles ? "x91\n" : "13\n");
        } else {
            skip(areaBytes, nullptr);
        }
        const int32_t count = readCount(kRecordGroupBytes, "11\n");
        holdGroups(count);
        frame_.SetGroupCount(count);
        for (int32_t i = 0; i < count; ++i) {
            PGroup& group = *frame_.groups.Item(i);
            group.frame = &frame_;
            readString(group.name, nullptr);
            setParticleCount(group, readParticleCount("12\n"));
            int32_t offsets[SolvaneFrameData::kChannelCount];
            read(offsets, sizeof offsets, "13\n");
            if (load) {
                for (int32_t channel = 0; channel < SolvaneFrameData::kChannelCount; ++channel) {
                    if (offsets[channel] == -1) continue;
                    storeRecordChannel(group, channel, tag, area.get(), words, offsets[channel]);
                }
                // Ids stored as a channel are searched like those of the sub-record.
                if (offsets[PrtChannel::Id] != -1) group.RebuildIdOrder();
                if (!groupsKnown_) measureGroup(group);
            }
            readGroupSubRecords(group);
        }
        groupsKnown_ = true;
        if (load) letGo(areaBytes);
    }

    // The channel's data at offset words into the record's data area: raw
    // values particle after particle, or one SGCompressor<1> stream of them
    // component after component.
    void storeRecordChannel(PGroup& group, int32_t channel, int32_t tag, const int32_t* area, int32_t areaWords,
                            int32_t offset) {
        if (offset < 0 || offset > areaWords) broken(nullptr);
        const int64_t width = PGroup::ChannelWidth(channel);
        const int64_t values = int64_t{group.count} * width;
        // Channels of width 0 hold nothing, nor do groups without particles.
        if (values == 0) return;
        if (values * 4 > std::numeric_limits<int32_t>::max()) broken(nullptr);
        const int32_t* data = area + offset;
        const int64_t available = areaWords - int64_t{offset};
        // No particle of a group without positions can be read: its other
        // channels are checked, not decoded.
        const bool readable = channel == PrtChannel::Position || positioned(group);
        if (tag == kTagRawParticles) {
            if (values > available) broken(nullptr);
            if (!readable) return;
            hold(values * 4);
            if (!group.ResizeChannel(channel) ||
                !group.SetChannelData(channel, data, static_cast<int32_t>(values * 4))) {
                broken(nullptr);
            }
            return;
        }
        // The stream must carry every value the count asks for before the particles' array is taken.
        if (SGCompressor<1>::ValueCount(data, available * 4) != values) broken(nullptr);
        if (!readable) return;
        // The components are decoded apart first.
        hold(values * 8);
        std::unique_ptr<float[]> planar(new float[static_cast<size_t>(values)]);
        if (recordDecoder_.Decompress(data, available * 4, planar.get(), values) != 1) broken(nullptr);
        auto* out = static_cast<float*>(group.ResizeChannel(channel));
        if (!out) broken(nullptr);
        for (int64_t c = 0; c < width; ++c) {
            for (int64_t i = 0; i < group.count; ++i)
                out[i * width + c] = planar[static_cast<size_t>(c * group.count + i)];
        }
        letGo(values * 4);
    }

    static bool positioned(const PGroup& group) {
        const PGroup::ChannelData& positions = group.channels[PrtChannel::Position];
        return positions.values.Count() > 0 || positions.packed.Count() > 0;
    }

    void measureGroup(PGroup& group) {
        // Particles without a stored position add nothing to the box, so a
        // count the record's data does not back costs no work.
        const int64_t positioned = group.channels[PrtChannel::Position].values.count /
                                   (PGroup::ChannelWidth(PrtChannel::Position) * int64_t{sizeof(float)});
        const auto measured = static_cast<int32_t>(std::min<int64_t>(group.count, positioned));
        const int32_t bad =
            SolvaneFrameData::MTComputeParticlesBbox::MeasureGroup(&group, measured, frame_.particleBox);
        if (bad > 0) LogMessage("#bad particles found in group %s, count:%d\n", group.name.Text(), bad);
    }

    void readGroupSubRecords(PGroup& group) {
        for (;;) {
            switch (readInt32("14\n")) {
                case kKindEnd:
                    return;
                case kKindType:
                    group.groupType = readInt32("15\n");
                    break;
                case kKindIds: {
                    const int32_t length = readInt32("16\n");
                    if (headerOnly_) {
                        skip(length, "x162\n");
                    } else {
                        readIds(group, length);
                    }
                    break;
                }
                case kKindExtra:
                    read(group.extra, sizeof group.extra, "18\n");
                    break;
                default:
                    broken("19\n");
            }
        }
    }

    // Prefix-coded differences between consecutive ids, each as its low and
    // then its high 32 bits; the first difference is the first id.
    void readIds(PGroup& group, int32_t length) {
        require(length, "x161\n");
        hold(length);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(length)]);
        read(bytes.get(), length, "x161\n");
        if (group.count == 0) {
            group.channels[PrtChannel::Id].values.Clear();
            group.RebuildIdOrder();
            letGo(length);
            return;
        }
        // Every id takes two symbols of at least a bit each: a count the bytes
        // cannot carry is refused before the ids are sized for it.
        const int64_t symbols = int64_t{group.count} * 2;
        if (symbols > int64_t{length} * 8) broken(nullptr);
        PrefixCoder coder;
        if (!coder.ReadTable(bytes.get(), length, 0, symbols)) broken(nullptr);
        hold(int64_t{group.count} * 8);
        auto* ids = static_cast<char*>(group.ResizeChannel(PrtChannel::Id));
        if (!ids) broken(nullptr);
        uint64_t id = 0;
        for (int32_t i = 0; i < group.count; ++i) {
            const auto low = static_cast<uint32_t>(coder.DecodeValue());
            const auto high = static_cast<uint32_t>(coder.DecodeValue());
            if (coder.Failed()) broken(nullptr);
            id += (uint64_t{high} << 32) | low;
            std::memcpy(ids + int64_t{i} * 8, &id, sizeof id);
        }
        group.RebuildIdOrder();
        letGo(length);
    }

    SolvaneFrameData& frame_;
    FILE* file_;
    bool headerOnly_;
    int64_t fileSize_ = 0;
    int64_t position_ = 0;
    int32_t version_ = 0;
    int64_t dataOffset_ = 0;
    bool groupsKnown_ = false;
    int64_t held_ = 0;  // bytes the read has sized so far
    const int64_t limit_ = CacheCapacity::claimLimit();
    SGCompressor<1> recordDecoder_;
};

}  // namespace

MrvFileAccess SetMrvFileAccess(const MrvFileAccess& access) {
    const MrvFileAccess previous = fileAccess;
    fileAccess = access;
    return previous;
}

MrvFileAccess DefaultMrvFileAccess() { return {openFile, pauseFor}; }

int SolvaneFrameData::SeekOrThrow(FILE* file, int64_t offset, int origin, const char* message) {
    if (fseeko(file, static_cast<off_t>(offset), origin) != 0) broken(message);
    return 0;
}

void SolvaneFrameData::ReadOrThrow(void* buffer, size_t size, size_t count, FILE* file, const char* message) {
    if (size == 0 || count == 0) return;
    if (std::fread(buffer, size, count, file) < count) broken(message);
}

int SolvaneFrameData::ImportMrv(const char* path, bool noRetry, bool headerOnly) {
    ResetHeader(headerOnly);
    delete[] blocks;
    blocks = nullptr;
    dataSize = 0;
    frameNumber = 0;
    if (!path || !*path) return kStatusCannotOpen;
    KUtils::FileHandle file(openWithRetries(path, noRetry));
    if (!file) return kStatusCannotOpen;
    auto fail = [&] {
        LogMessage("SolvaneFrameData::ImportMrv broken or bad memory allocation. File is: %s\n", path);
        delete[] blocks;
        blocks = nullptr;
        dataSize = 0;
        return kStatusBroken;
    };
    try {
        MrvReader(*this, file.get(), headerOnly).Read();
    } catch (const SolvaneFrame::IOErrException&) {
        return fail();
    } catch (const std::bad_alloc&) {
        return fail();
    } catch (const std::length_error&) {
        // An array that would grow beyond 2^31 - 1 elements.
        return fail();
    }
    if (headerOnly) {
        // A block list that holds no block.
        delete[] blocks;
        blocks = new int32_t[1]();
        dataSize = 1;
    }
    return kStatusRead;
}
