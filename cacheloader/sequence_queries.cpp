/*
 * Judges the files of a cache sequence one by one and derives sequence patterns from file names.
 * EnumSequence calls Begin with the path, then Visit for the names it lists; the visitors gather
 * their answers in members that the caller reads afterwards. Channel tests read a file's head
 * through HasChannels, so the visitors that need them look at the frame number first.
 */
#include "cacheloader/sequence_queries.h"

#include <algorithm>
#include <cstdio>

#include "cacheloader/frame_data.h"
#include "platform/native_files.h"
#include "utility/file_list.h"
#include "utility/files.h"

namespace SolvaneEnum {

namespace {

bool fileOpens(const char* path) {
    FILE* file = KUtils::fopenUtf8(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace

// The cell count is raised only after the mask test, so a file that lacks a channel leaves it
// alone.
bool HasChannels(const char* path, int32_t mask, int32_t* largestCellCount, const char* mapping) {
    SolvaneFrameData frame;
    if (!path || SolvaneFrameData::LoadHeader(path, &frame, mapping) != LoadStatus::Loaded) return false;
    if ((frame.channelMask & mask) != mask) return false;
    if (largestCellCount) *largestCellCount = std::max(*largestCellCount, frame.CellCount());
    return true;
}

int32_t FindLastCompleteFrame::Visit(const char* name) {
    const int32_t frame = GetFrameNumber(name);
    if (frame == kNoFrame || frame > targetFrame) return 0;
    // An empty bestPath means that no file was taken yet. With 40 taken, frame 35 or a second 40
    // is dropped here, before any file is opened.
    if (!bestPath.IsEmpty() && frame <= bestFrame) return 0;
    if (!companionPattern.IsEmpty() && !fileOpens(MakeFrameName(companionPattern.Text(), frame, "").Text())) return 0;
    if (HasChannels(name, channelMask, nullptr, mapping)) {
        bestPath.Assign(name);
        bestFrame = frame;
    }
    return 0;
}

int32_t MeasureSequence::Visit(const char* name) {
    const int32_t frame = GetFrameNumber(name);
    if (frame == kNoFrame) return 0;
    if (HasChannels(name, channelMask, &largestCellCount, mapping)) lastFrame = std::max(lastFrame, frame);
    return 0;
}

int32_t FrameRange::Visit(const char* name) {
    const int32_t frame = GetFrameNumber(name);
    lowestFrame = std::min(lowestFrame, frame);
    highestFrame = std::max(highestFrame, frame);
    return frame;
}

void DeleteFiles::Begin(const char* path, bool) { pattern_.Assign(path); }

int32_t DeleteFiles::Visit(const char* name) {
    const int32_t frame = GetFrameNumber(name);
    // A loose enumeration visits all that the wildcard lists: for a.####.mrv that is a.*.mrv,
    // which also fits a.b.0001.mrv. Without IsMember that file would be deleted.
    if (frame == kNoFrame || !IsMember(pattern_.Text(), name, frame)) return 0;
    // Deletions are not checked: a file that stays is seen by the next listing.
    static_cast<void>(plat::native::deleteFile(name));
    return 0;
}

iString ReplaceExtension(const char* path, const char* extension) {
    const int32_t dot = FindLastChar(path, '.');
    iString result;
    if (dot >= 0) {
        result.Assign(path);
        result.Truncate(dot + 1);
    }
    result.Append(extension);
    return result;
}

iString MakePatternFromName(const char* name) {
    if (!name) return iString();
    int32_t start = -1;
    int32_t end = -1;
    LocateFrameDigits(name, start, end);
    iString pattern(name);
    if (start < 0) return pattern;
    pattern.Truncate(start);
    // a.0012.mrv gives a.####.mrv and a.12.mrv gives a.#.mrv. A negative number starts at its '-',
    // so it gets one '#'.
    const int32_t hashes = name[start] == '0' ? end - start + 1 : 1;
    for (int32_t i = 0; i < hashes; ++i) pattern.AppendChar('#');
    pattern.Append(name + end + 1);
    return pattern;
}

iString FindSequencePattern(const char* prefix, const char* extension) {
    iString wildcard(prefix);
    wildcard.Append("*.");
    wildcard.Append(extension);
    PFileList list;
    list.fill(wildcard.Text());
    iString shortest;
    for (int i = 0; i < list.getCount(); ++i) {
        const iString pattern = MakePatternFromName(list.getItem(i));
        // The first pattern is taken outright, since nothing is shorter than the empty start
        // value.
        if (i == 0 || pattern.Length() < shortest.Length()) shortest.Assign(pattern);
    }
    return shortest;
}

}  // namespace SolvaneEnum
