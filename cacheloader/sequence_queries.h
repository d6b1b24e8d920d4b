#pragma once

#include <climits>
#include <cstdint>

#include "cacheloader/istring.h"
#include "cacheloader/sequences.h"

// Queries over a whole cache sequence, run as visitors of EnumSequence, and
// helpers that derive patterns and names. Names without a frame number are
// passed over by every visitor here but FrameRange.
namespace SolvaneEnum {

// Whether the head of the file at path lists every channel of mask. When it
// does and largestCellCount is given, that is raised to the file's cell count.
// False for a head that cannot be read.
bool HasChannels(const char* path, int32_t mask, int32_t* largestCellCount, const char* mapping);

// The highest-numbered file not above the target frame whose head lists the
// channels of mask and, when a companion pattern is given, whose companion
// file for its frame exists.
class FindLastCompleteFrame : public EnumFiles {
public:
    FindLastCompleteFrame(int32_t limit, const char* companion, int32_t mask, const char* mappingText)
        : EnumFiles(limit, true), companionPattern(companion), channelMask(mask), mapping(mappingText) {}

    int32_t Visit(const char* name) override;

    iString companionPattern;
    int32_t channelMask;
    const char* mapping;
};

// The last frame whose head lists the channels of mask, and the largest cell
// count among those files.
class MeasureSequence : public EnumFiles {
public:
    MeasureSequence(int32_t mask, const char* mappingText) : channelMask(mask), mapping(mappingText) {}

    int32_t Visit(const char* name) override;

    int32_t largestCellCount = 0;
    int32_t lastFrame = INT_MIN;
    int32_t channelMask;
    const char* mapping;
};

// The lowest and highest frame numbers; a name without one counts as INT_MAX.
class FrameRange : public EnumFiles {
public:
    int32_t Visit(const char* name) override;

    int32_t lowestFrame = INT_MAX;
    int32_t highestFrame = INT_MIN;
};

// Deletes the members of the enumerated sequence. Other files that its
// wildcard lists stay, whether or not the enumeration is strict.
class DeleteFiles : public EnumFiles {
public:
    void Begin(const char* path, bool strict) override;
    int32_t Visit(const char* name) override;

private:
    iString pattern_;
};

// The path through its last '.', then extension; extension alone when the
// path has no '.'.
iString ReplaceExtension(const char* path, const char* extension);
// The name with its frame number replaced by '#'s: one per character for a
// number that starts with '0', else one. A name without a number stays as it
// is; null gives the empty string.
iString MakePatternFromName(const char* name);
// The shortest pattern made from the names that prefix + "*." + extension
// lists (the first listed among equals); empty when nothing is listed.
iString FindSequencePattern(const char* prefix, const char* extension);

}  // namespace SolvaneEnum
