#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"

// Writing a payload file's bytes to the disk, and what each write left at
// its path.

// The piece a file written whole is written in when its progress is shown.
constexpr size_t kProgressPieceBytes = size_t{1} << 20;

// The bytes a file entry puts on the disk and their MD5 digest.
struct FileContents {
    static constexpr int kDigestSize = 16;
    const char* data = nullptr;
    size_t length = 0;
    uint8_t digest[kDigestSize] = {};
};

// What writing a file left at its path, and the system's reason when a
// call failed, taken on the thread that made the call.
struct WriteOutcome {
    enum Kind {
        written,
        untouched,  // it could not be opened: what was there is there still
        cut,        // opened, and so emptied, but not written whole
        present,    // to be created, but something is there: left as it was
        damaged,    // written from a payload entry whose bytes proved damaged
    };
    WriteOutcome(Kind kind = written, std::string reason = {}) : kind(kind), reason(std::move(reason)) {}
    bool operator==(Kind other) const { return kind == other; }
    bool operator!=(Kind other) const { return kind != other; }

    Kind kind;
    std::string reason;
};

// How filling a file that was opened went, with the failed call's reason.
struct Fill {
    enum Kind { whole, cut, damaged };
    Fill(Kind kind = whole, std::string reason = {}) : kind(kind), reason(std::move(reason)) {}
    bool operator==(Kind other) const { return kind == other; }

    Kind kind;
    std::string reason;
};

using FileFill = std::function<Fill(plat::File&)>;
// Tells the bytes of each piece written.
using PieceWritten = std::function<void(size_t)>;

// 0, or the error of a write that failed or fell short.
int WriteWhole(plat::File& file, const void* data, size_t length);

// Opens the file, emptied or created as disposition asks: null, with what
// that left at path in failed, when it cannot be.
std::unique_ptr<plat::File> OpenToFill(const char* path, plat::Disposition disposition, WriteOutcome& failed);

WriteOutcome FillAndClose(plat::File& file, const FileFill& fill);

// Writes the contents at once, or a piece at a time when each piece is told.
Fill FillWith(plat::File& file, const FileContents& contents, const PieceWritten& pieceWritten = {});

// Creates the file where nothing stands, never through a symbolic link:
// anything put there since it was looked at is left as it is (untouched).
WriteOutcome WriteNewFile(const char* path, const FileContents& contents, const PieceWritten& pieceWritten = {});

// Writes the contents over the plain file that stands at path, reached from
// its folder without passing a symbolic link, keeping what it is: one with
// a single name is written beside it (a new file in its folder, with its
// mode and owner) and renamed over it, so that a write that fails leaves it
// untouched, but for a rename whose folder could not be forced to the disk,
// which leaves it cut; one with more names (inPlace) is written where it
// stands, so that every name of it follows, and may be left cut. A running program's
// file is left untouched (32), as Windows refuses to replace it.
WriteOutcome RewriteExistingFile(const char* path, const FileContents& contents, bool inPlace,
                                 const PieceWritten& pieceWritten = {});

// A name for the file named name to keep beside it while another file takes
// its place: ".", the name, ".", eight letters or digits and "-kept", which
// no writer's unfinished file is named (see DeleteUnfinishedWrites).
std::string KeptNameFor(const std::string& name);

// Gives the plain file at path, reached from its folder without passing a
// symbolic link, the further name keptName in that folder, or takes that
// name away again: 0, or the platform's error (183 when keptName exists).
int AddNameBeside(const char* path, const std::string& keptName);
int DeleteNameBeside(const char* path, const std::string& keptName);

// Gives the plain file at path, reached as RewriteExistingFile reaches it,
// the time it was last written: 0, or the platform's error.
int SetModifiedTime(const char* path, int64_t seconds, int32_t nanoseconds);

// The bytes of one file written so far: counted where they are written, and
// read on the run's thread for the progress of the current file.
class FileBytes {
public:
    explicit FileBytes(uint64_t total) : total_(total) {}
    void add(size_t count) { done_.fetch_add(count, std::memory_order_relaxed); }
    int percent() const {
        const uint64_t done = std::min(done_.load(std::memory_order_relaxed), total_);
        return total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    }

private:
    std::atomic<uint64_t> done_{0};
    const uint64_t total_;
};
