#pragma once

#include <climits>
#include <cstdint>

#include "cacheloader/istring.h"

// A cache is a sequence of files, one per frame, named by a pattern in which
// the frame number stands as a token:
//   printf form  '%', optional '0', optional width, one of d D i I u U
//   frame tag    "<frame", optional '0', optional width, '>'
//   hash run     one or more '#' (zero padded, width = the run's length)
// Widths above 12 count as 12. "%%" is no token and stays "%%". Paths are
// native: '/' is the only separator and '\' an ordinary character. Tokens
// are expanded in the file-name part only (after the last '/').

namespace SolvaneEnum {

// The frame number of a name that carries none.
constexpr int32_t kNoFrame = INT32_MAX;

// True when the whole path, its directory part included, holds a token.
// False for a null or empty path.
bool IsPattern(const char* path);

// The pattern with every token of its file-name part replaced by frame, or,
// when frame is kNoFrame, by text cut to its first 15 characters (null counts
// as empty). A null pattern gives the empty string.
iString MakeFrameName(const char* pattern, int32_t frame, const char* text);

// Writes value into buffer (size bytes, 16 for every width up to 12) and
// returns buffer. INT_MIN gives the empty text. Shorter texts are padded on
// the left to width: zeros after the sign, or blanks before it. A longer text
// is never cut to the width.
const char* FormatFrameNumber(int32_t value, char* buffer, int32_t width, bool zeroPad, int32_t size = 16);
// The same with the value read as unsigned 32-bit, without a sign.
const char* FormatFrameNumberUnsigned(int32_t value, char* buffer, int32_t width, bool zeroPad, int32_t size = 16);

// The last run of digits before the last '.' of the file-name part, with a
// '-' right before it read as a minus sign. kNoFrame when there is none or
// the number does not fit in an int32.
int32_t GetFrameNumber(const char* name);
// Where GetFrameNumber reads: start is the number's first character (its '-'
// included), end its last digit; both -1 when there is no number.
void LocateFrameDigits(const char* name, int32_t& start, int32_t& end);

// The directory part, through the last '/' (empty when there is none); the
// file-name part goes into fileName when one is given.
iString SplitPath(const char* path, iString* fileName = nullptr);
// The text after the last '.' of the whole path (the whole path when it has
// none), in lower case.
iString GetExtension(const char* path);
// Position of the last c in text; -1 when absent or text is null.
int32_t FindLastChar(const char* text, char c);

// Hands the members of a sequence to Visit. The caller reads bestPath after
// the enumeration. Lives on its caller's stack; never deleted through a base
// pointer.
class EnumFiles {
public:
    // Exact picker for no frame in particular.
    EnumFiles() = default;
    EnumFiles(int32_t wantedFrame, bool exactOnly) : targetFrame(wantedFrame), exact(exactOnly) {}

    virtual void Begin(const char* path, bool strict);
    // Picks the file of the target frame (exact), or the nearest one; on ties
    // the first visited stays. Returns the name's frame number.
    virtual int32_t Visit(const char* name);

    iString bestPath;
    int32_t bestFrame = INT32_MIN;
    int32_t targetFrame = INT32_MIN;
    bool exact = true;
};

// Lists the files the path names and visits them. A path that is no pattern is
// visited as itself when it exists. For a pattern, strict mode visits only the
// names the pattern re-expands to exactly; an .mrv sequence of which nothing
// was picked is tried once more with unpadded numbers. The listing order is
// the file system's. False for a null path or when nothing was listed.
bool EnumSequence(EnumFiles& visitor, const char* path, bool strict);

// Whether the file name, which carries frame, is a member of the pattern's
// sequence: the pattern expanded for frame gives the name exactly, or, for a
// .mrv sequence, does so with unpadded numbers.
bool IsMember(const char* pattern, const char* name, int32_t frame);

// Copies or moves every member of the enumerated sequence to the name the
// target pattern gives its frame number. Outcomes are not checked: an existing
// destination is overwritten by a copy and makes a move fail. Listed files
// that are not members of the sequence are left alone whether or not the
// enumeration is strict.
class MoveFiles : public EnumFiles {
public:
    // Creates the directories of the target pattern's directory part.
    MoveFiles(const char* targetPattern, bool copy);

    void Begin(const char* path, bool strict) override;
    int32_t Visit(const char* name) override;

    iString targetPattern;
    bool copy;

private:
    iString sourcePattern_;
};

bool IsDirectory(const char* path);
// Creates each directory that ends in a '/' of the path, so a file path or a
// pattern gets exactly its directory part. Directories that exist or cannot
// be made are passed over; false only for a name the system rejects (too
// long, invalid), for a path of more than 1023 characters (nothing is
// created) and for a null path.
[[nodiscard]] bool CreateDirectories(const char* path);
// Overwrites an existing destination.
[[nodiscard]] bool CopyFile(const char* source, const char* destination);
// Fails when the destination exists.
[[nodiscard]] bool MoveFile(const char* source, const char* destination);

}  // namespace SolvaneEnum
