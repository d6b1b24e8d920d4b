#pragma once

#include <cstddef>
#include <cstdint>

#include "cacheloader/iarray.h"
#include "cacheloader/istring.h"
#include "cacheloader/sequences.h"

class SolvaneFrameData;

// Which grid of a Field3D or OpenVDB file goes to which channel of a frame.
// The mapping travels as text: one "id,name;" pair per record, for example
// "2,density;1,temperature;"; the empty text is no mapping. The records below
// cross to the import plug-ins, so their layouts are fixed.

namespace CacheIO {

// One record of a mapping: the grid named here goes to channel.
struct GridMapping {
    iString name;
    int32_t channel = -1;
    float scale = 1.0f;
    int32_t reserved = 0;
};

// One grid a plug-in reports for a file. The loader tests the type code for
// 1, 3, 4 and 5 only; what the codes mean is the plug-in's business.
struct AvaiableChannels {
    iString name;
    int32_t type = 0;
};

static_assert(sizeof(GridMapping) == 24 && offsetof(GridMapping, name) == 0 && offsetof(GridMapping, channel) == 8 &&
                  offsetof(GridMapping, scale) == 12 && offsetof(GridMapping, reserved) == 16,
              "plug-ins read mapping records at these offsets");
static_assert(sizeof(AvaiableChannels) == 16 && offsetof(AvaiableChannels, name) == 0 &&
                  offsetof(AvaiableChannels, type) == 8,
              "plug-ins write channel records at these offsets");

// The default mapping of a Field3D (".f3d") or OpenVDB (".vdb") file or
// sequence pattern, from the grids of every file it names; the empty text for
// any other extension, for a null or empty path, when the plug-in of the
// format is not usable or when no grid maps.
iString MakeDefaultMapping(const char* path);
// Empties list, then appends each grid of the files the path names once, in
// the order the names first occur, with the type code of that occurrence.
void CollectAvailableChannels(const char* path, iArray<AvaiableChannels>& list);

// The mapping text from the Field3D or OpenVDB table of known grid names. When
// nothing maps to smoke (2), the first grid of type 5, 4, 3 or 1 that is not a
// velocity component also goes to smoke. Grids whose names hold ',' or ';'
// cannot be carried by the text and are left out.
iString MakeF3DMapping(const iArray<AvaiableChannels>& list);
iString MakeVDBMapping(const iArray<AvaiableChannels>& list);

// Overwrites text with the records' pairs; returns 1.
int32_t FormatMapping(const iArray<GridMapping>& records, iString& text);
// Appends a record (scale 1.0) for each pair of text; returns 1. The id is
// read as atoi reads it (no digits: 0). A last pair without its ';' ends at
// the end of the text; trailing characters without a ',' are no pair and add
// nothing. Null and the empty text add nothing.
int32_t ParseMapping(const char* text, iArray<GridMapping>& records);

// One line: "[XxYxZ]" and a name with ';' for each channel present, for
// example "[64x32x16]Smoke;Velocity;".
iString DescribeFrame(const SolvaneFrameData& frame);

}  // namespace CacheIO

// Collects the grids of each visited Field3D or OpenVDB file into a target
// list that it does not own.
class Find3rdPartyCacheChannelsEnum : public SolvaneEnum::EnumFiles {
public:
    explicit Find3rdPartyCacheChannelsEnum(iArray<CacheIO::AvaiableChannels>* target) : target_(target) {}

    // 1 for a ".f3d" or ".vdb" file (with nothing added while its plug-in is
    // not usable), 0 for any other.
    int32_t Visit(const char* name) override;

private:
    iArray<CacheIO::AvaiableChannels>* target_;
};
