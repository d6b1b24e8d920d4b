#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "utility/console.h"
#include "utility/error_chain.h"

class HeldFolders;
namespace plat {
class File;
}
#include "utility/file_stream.h"

class InstallerUI;

// What a restore did with one record. Refused: the record names a path that
// the restore was not given, and nothing was written there.
enum class RestoreMark { Restored, Left, Failed, Refused };

// The paths a restore may write: those that the action log of the backup's
// installation records, spelt as the records spell them.
using RestorablePaths = std::unordered_set<std::string>;
// The last-write times the action log records of saved files, by path.
using SavedFileTimes = std::unordered_map<std::string, LoggedFileTime>;

// The records a restore handled, in file order, and whether it reached the
// end record. A record that is not listed was not handled; a path's later
// records are handled with its first, which alone is listed.
struct RestoreReport {
    struct Entry {
        std::string path;
        RestoreMark mark;
        // Why a record failed, when it is more than that it could not be
        // written, or why it was left, when given (see
        // giveReasonForOtherBytes): empty otherwise.
        std::string reason;
        // The levels made for the file, its folder being gone, deepest
        // last: they stay, whatever became of the file.
        std::vector<std::string> madeFolders;
    };
    std::vector<Entry> entries;
    bool reachedEnd = false;
};

// The saved contents of files: a fixed header, one record per file (name,
// size, expected checksum, contents) and an end record.
class BackupFile : public PFileStream {
public:
    static constexpr int kModeClosed = 0;
    static constexpr int kModeRead = 1;
    static constexpr int kModeWrite = 2;
    // 39 header bytes: the text and its NUL.
    static constexpr int kHeaderSize = 39;

    BackupFile() = default;
    ~BackupFile() override;

    // 0, or -1 when already open, the file cannot be created or its header
    // not written: a file without its header reads as no backup file, whose
    // overwritten files could never come back. After a -1 of a file that
    // was not open, every add fails.
    int openForWrite(const char* path);
    // 0, or -1 (left closed) when already open, unreadable or not a backup file.
    int openForRead(const char* path);
    // Appends path's contents; empty on success. A backup file is never
    // added and counts as success. After a failed add nothing more is added.
    // The file is opened from its folder, reached without passing a
    // symbolic link, and only a plain file is read: anything else fails
    // with the reason, and no open waits.
    KUtils::ErrorChain addFile(const char* path, int pathBufferSize, uint32_t checksum, bool checksumGiven);
    // Appends the contents of source, open to read at its start, as path's,
    // with the checksum of the bytes copied: what the record says is what it
    // holds, also of a file that changes meanwhile. A backup file is not
    // added, isBackupFile is set and it counts as success.
    KUtils::ErrorChain addOpenFile(const char* path, int pathBufferSize, plat::File& source, bool& isBackupFile);
    // Where the next record starts: a mark for withdrawRecords.
    int64_t markRecords() { return mode_ == kModeWrite ? tell() : -1; }
    // Takes the records added since mark out again, for a change that was
    // not made after all: its record would be refused at the restore, the
    // action log recording no such change. True when the file ends at mark
    // afterwards or is not open for writing.
    bool withdrawRecords(int64_t mark);
    // Writes the end record when writing; the stream's close result, or -1
    // when the end record could not be written, the file then ending after
    // its last whole record as far as it can be cut there.
    int close() override;
    // Writes back each record of restorable whose file is missing, still
    // holds the saved checksum or holds the saved bytes already, refusing
    // every other name: 0 at the end record, 1 when the file ends where a
    // record would start (its end record was never written), -1 when not
    // open for reading or the file is damaged, reading stopping there. A file
    // saved more than once, written over again by its run, gets its first
    // saved bytes back over any of the bytes the run wrote. A file with one
    // name is written beside its place and renamed over it; one with more
    // names is written where it stands, so that every name of it gets the
    // bytes back. Either is reached from its folder without passing a
    // symbolic link, the folder's missing levels made again when it is gone;
    // a link in its place counts as a file that was changed, and stays. A
    // restored file gets the time that times (may be null) records for it.
    // logConsole and ui may be null.
    int restore(const RestorablePaths& restorable, PConsole* logConsole, InstallerUI* ui,
                RestoreReport* report = nullptr, const SavedFileTimes* times = nullptr);

    int getMode() const { return mode_; }
    // What the restore does with a file that holds other bytes than the
    // saved checksum and than the saved bytes.
    enum class OtherBytes {
        left,
        // Written over: an uninstall ended part way gave the file back to
        // its owner or deleted it.
        writtenOver,
        // Written over in a file of more names, which a run ended while it
        // wrote the file where it stands left cut short; left in a file of
        // one name, which the run replaced whole or not at all, so that
        // other bytes in it are a change made since.
        writtenOverWhereCutShort,
    };
    void restoreOverOtherBytes(OtherBytes otherBytes) { otherBytes_ = otherBytes; }
    // The reason that the report and the detail line give for a file left
    // as it holds other bytes; none by default, the detail line then naming
    // the file alone, as it does a file a symbolic link stands in place of.
    void giveReasonForOtherBytes(std::string reason) { otherBytesReason_ = std::move(reason); }

private:
    KUtils::ErrorChain failAdd(int64_t recordStart, const char* format, ...) KUTILS_PRINTF(3, 4);
    // Appends a record of path, whose open (opened, the platform's error)
    // gave source; its checksum given, or that of the bytes copied.
    KUtils::ErrorChain addRecord(const char* path, int pathBufferSize, int opened, plat::File* source,
                                 const uint32_t* givenChecksum, bool& isBackupFile);
    // What becomes of one record whose contents of size bytes are next,
    // given the checksum of each write of its path.
    RestoreReport::Entry restoreRecord(const RestorablePaths& restorable, const std::string& path, int64_t size,
                                       const std::vector<uint32_t>& checksums, const LoggedFileTime* time,
                                       PConsole* logConsole, HeldFolders& folders);
    // Restores one record's contents of size bytes into the entry name of
    // folder, where it stands when inPlace, and gives it time when one is
    // given: 0, or the error of the call that failed.
    int restoreContents(plat::Folder& folder, const std::string& name, int64_t size, bool inPlace,
                        const LoggedFileTime* time);
    // Copies the next size bytes of the backup into target.
    int copyContents(plat::File& target, int64_t size);
    // Whether the entry name of folder holds the size bytes of contents that
    // follow in the backup, where the backup is left.
    bool holdsContents(plat::Folder& folder, const std::string& name, int64_t size);

    int mode_ = kModeClosed;
    int error_ = 0;
    OtherBytes otherBytes_ = OtherBytes::left;
    std::string otherBytesReason_;
};

// A line of a backup set's dirs file that names a file the saved
// installation's action log records: this text, then the path. A listed
// directory never begins so, as a directory never holds a TAB.
constexpr const char kRecordedFileLine[] = "FILE\t";

// Makes each record's checksum that of the file now at its path, where one
// stands: a restore then writes the saved file back over exactly what stands
// there now, as over a missing file. Saved before an uninstall, an earlier
// installation's files come back so over what the uninstall gave back to
// their owners. 0, or -1 when it is no backup file or a record could not be
// read or rewritten.
int ExpectStandingFiles(const char* backupPath);
// Whether the file begins with the backup file's header text.
bool IsBackupFile(const char* path);
// The checksum of the file's contents; 0 when it cannot be opened.
uint32_t FileChecksum(const char* path);
// Folds data into accumulator: each whole little-endian 32-bit word, then
// each remaining byte into the low 8 bits.
void XorChecksum(uint32_t& accumulator, const void* data, size_t length);
// The checksum of length bytes of contents, as FileChecksum gives it for a
// file holding them.
uint32_t ContentChecksum(const void* data, size_t length);
