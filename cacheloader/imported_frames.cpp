/*
 * Imports a frame through a format's plug-in and brings the result into the form the library
 * expects. The four entry points differ only in the ImportFormat record and the header flag they
 * hand to importFrame. That function empties the frame, looks up the plug-in, parses the mapping,
 * runs the import and then adjusts velocity, block list and transform, in that order.
 */
#include "cacheloader/imported_frames.h"

#include "cacheloader/channel_mapping.h"
#include "cacheloader/frame_data.h"
#include "cacheloader/log_message.h"
#include "cacheloader/plugins.h"

namespace {

using CacheIO::PluginKind;

constexpr int32_t kPluginNotLoaded = 2;
constexpr int32_t kNoMapping = 7;
constexpr int32_t kVelocityBits =
    (1 << GridChannel::VelocityX) | (1 << GridChannel::VelocityY) | (1 << GridChannel::VelocityZ);

struct ImportFormat {
    PluginKind kind;
    const char* noMappingMessage;
    // Brings the plug-in's transform into the axes the library works in.
    void (*turnTransform)(Transform& transform);
};

KUtils::Vector negated(const KUtils::Vector& v) { return {-v.x, -v.y, -v.z}; }

// Turns columns (a, b, c) into (a, c, -b) and leaves the offset alone. Starting from the identity,
// the point (1, 2, 3) then maps to (1, -3, 2). The exchange together with one negation keeps the
// handedness.
void turnField3D(Transform& transform) {
    KUtils::Vector* column = transform.m.column;
    const KUtils::Vector second = column[1];
    column[1] = column[2];
    column[2] = negated(second);
}

// The reverse turn, (a, b, c) into (a, -c, b): from the identity, (1, 2, 3) maps to (1, 3, -2).
void turnOpenVDB(Transform& transform) {
    KUtils::Vector* column = transform.m.column;
    const KUtils::Vector second = column[1];
    column[1] = negated(column[2]);
    column[2] = second;
}

constexpr ImportFormat kField3D = {PluginKind::Field3D, "Trying to import F3D files with no mappings specified!\n",
                                   turnField3D};
constexpr ImportFormat kOpenVDB = {PluginKind::OpenVDB, "Trying to import VDB files with no mappings specified!\n",
                                   turnOpenVDB};

// The frame owns its list as a new[] array. Pointer and size are reset together so that a later
// call finds nothing to free.
void freeBlockList(SolvaneFrameData& frame) {
    delete[] frame.blocks;
    frame.blocks = nullptr;
    frame.dataSize = 0;
}

// A header-only import delivers mask bits without grids; either counts.
bool velocityComplete(const SolvaneFrameData& frame) {
    // Relies on the three velocity ids being consecutive, as does the loop in dropPartialVelocity.
    for (int32_t id = GridChannel::VelocityX; id <= GridChannel::VelocityZ; ++id) {
        if (!frame.channels[id] && (frame.channelMask & (1 << id)) == 0) return false;
    }
    return true;
}

// With x and y delivered but z absent, all three bits and grids go; other channels are untouched.
void dropPartialVelocity(SolvaneFrameData& frame) {
    if (velocityComplete(frame)) return;
    frame.channelMask &= ~kVelocityBits;
    for (int32_t id = GridChannel::VelocityX; id <= GridChannel::VelocityZ; ++id) frame.FreeChannel(id);
}

// Every channel is served decoded; the one-word list holds no block. A
// plug-in that set a list of its own gets it freed.
void setEmptyBlockList(SolvaneFrameData& frame) {
    freeBlockList(frame);
    frame.blocks = new int32_t[1]{0};
    frame.dataSize = 1;
}

int32_t importFrame(const ImportFormat& format, const char* path, SolvaneFrameData& frame, const char* mapping,
                    bool headerOnly) {
    // ResetHeader only forgets the decoded channels; a frame imported into again would leak them.
    frame.FreeChannels();
    freeBlockList(frame);
    frame.ResetHeader(headerOnly);
    const CacheIO::ImportFrameEntry import = CacheIO::GetImportEntry(format.kind);
    // The frame has already been emptied here, so this return and the one for an empty mapping
    // lose its earlier contents.
    if (!import) return kPluginNotLoaded;
    iArray<CacheIO::GridMapping> records;
    CacheIO::ParseMapping(mapping, records);
    if (records.Count() == 0) {
        LogMessage("%s", format.noMappingMessage);
        return kNoMapping;
    }
    // Item(0) needs the check for an empty list above. The records are freed when this function
    // returns.
    const int32_t status = import(path, &frame, headerOnly ? 1 : 0, records.Item(0), records.Count());
    if (status != 0) return status;
    dropPartialVelocity(frame);
    setEmptyBlockList(frame);
    // Must run exactly once per import, since a second turn would change the axes again.
    format.turnTransform(frame.transform);
    return 0;
}

}  // namespace

namespace CacheIO {

int32_t ImportF3D(const char* path, SolvaneFrameData& frame, const char* mapping, bool headerOnly) {
    return importFrame(kField3D, path, frame, mapping, headerOnly);
}

int32_t ImportVDB(const char* path, SolvaneFrameData& frame, const char* mapping, bool headerOnly) {
    return importFrame(kOpenVDB, path, frame, mapping, headerOnly);
}

// Takes the same steps as a full import, so the transform is turned here too.
int32_t ImportF3DHeader(const char* path, SolvaneFrameData& frame, const char* mapping) {
    return importFrame(kField3D, path, frame, mapping, true);
}

int32_t ImportVDBHeader(const char* path, SolvaneFrameData& frame, const char* mapping) {
    return importFrame(kOpenVDB, path, frame, mapping, true);
}

}  // namespace CacheIO
