#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "operations/backup_file.h"
#include "operations/description_fields.h"
#include "operations/early_flush.h"
#include "operations/existing_file.h"
#include "operations/payload_read_ahead.h"
#include "operations/uninstall.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "platform/threads.h"
#include "utility/files.h"
#include "utility/md5.h"
#include "utility/text.h"
#include "utility/thread_pool.h"

namespace {

// Files from this size on are written as they are, without expansion.
constexpr int kInstallExpansionLimit = 8192;
constexpr int kStopProgramMilliseconds = 2000;
constexpr int kDigestSize = 16;
constexpr int kFullNameSize = 512;
// Inflated payload files held ahead of the run at most, one file always.
constexpr size_t kReadAheadBytes = size_t{16} << 20;
// Workers that inflate and hash the payload files ahead of the run: one per
// processor, as the run's own thread mostly waits for them, up to the number
// past which it is the run's thread that holds them up.
constexpr int kMostReadAheadWorkers = 3;
// Large files filled at once beside the run's thread, each on a thread of its
// own, at most, and at most one for every two processors: each keeps about
// two busy, inflating and hashing, while the run writes the next files.
constexpr int kMostFillsAside = 2;
// The bytes written between early flushes: about a tenth of a second of a
// run's writing, so that the closing flush waits for little more.
constexpr size_t kEarlyFlushBytes = size_t{32} << 20;
// What a file costs the disk at least, however small: a block.
constexpr size_t kLeastFileBytes = 4096;
// The piece a file written whole is written in when its progress is shown.
constexpr size_t kProgressPieceBytes = size_t{1} << 20;
// How often the run shows the progress of a file filled beside it while it
// waits for it.
constexpr std::chrono::milliseconds kFileProgressPoll(50);
constexpr int kLegacyNameSize = 512;
// The backup mark of a file that is not saved: nothing to take back.
constexpr int64_t kNothingBackedUp = -1;
const char kLegacyApplicationPath[] = "/OrvikGroupInstallation/ProductDesc/LegacyApplication";

// The bytes a file entry puts on the disk and their MD5 digest.
struct FileContents {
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

// Whether the entry's file, when it is created where nothing was, is
// written as the payload gives its pieces.
bool IsWrittenInPieces(const FileEntry& entry) {
    return !entry.expandVarsInFile && entry.size >= kFileWrittenInPiecesFrom;
}

// 0, or the error of a write that failed or fell short.
int WriteWhole(plat::File& file, const void* data, size_t length) {
    uint32_t written = 0;
    const auto count = static_cast<uint32_t>(length);
    if (count == 0) return 0;
    if (const int error = file.write(data, count, written)) return error;
    return written == count ? 0 : plat::kErrorDiskFull;
}

using FileFill = std::function<Fill(plat::File&)>;

// Opens the file, emptied or created as disposition asks: null, with what
// that left at path in failed, when it cannot be.
std::unique_ptr<plat::File> OpenToFill(const char* path, plat::Disposition disposition, WriteOutcome& failed) {
    std::unique_ptr<plat::File> file;
    const int opened = plat::current().files().open(path, plat::kAccessRead | plat::kAccessWrite, disposition, file);
    if (opened == 0) return file;
    failed = opened == plat::kErrorFileExists ? WriteOutcome::present
                                              : WriteOutcome(WriteOutcome::untouched, plat::errorText(opened));
    return nullptr;
}

WriteOutcome FillAndClose(plat::File& file, const FileFill& fill) {
    const Fill filled = fill(file);
    const int closeError = file.close();
    if (filled == Fill::damaged) return WriteOutcome::damaged;
    if (filled == Fill::cut) return {WriteOutcome::cut, filled.reason};
    return closeError == 0 ? WriteOutcome::written : WriteOutcome(WriteOutcome::cut, plat::errorText(closeError));
}

// Opens the file, emptied or created as disposition asks, and fills it.
WriteOutcome OpenAndFill(const char* path, plat::Disposition disposition, const FileFill& fill) {
    WriteOutcome failed = WriteOutcome::untouched;
    const std::unique_ptr<plat::File> file = OpenToFill(path, disposition, failed);
    return file ? FillAndClose(*file, fill) : failed;
}

// Tells the bytes of each piece written.
using PieceWritten = std::function<void(size_t)>;

// Writes the contents at once, or a piece at a time when each piece is told.
Fill FillWith(plat::File& file, const FileContents& contents, const PieceWritten& pieceWritten = {}) {
    const size_t piece = pieceWritten ? kProgressPieceBytes : std::max<size_t>(contents.length, 1);
    for (size_t at = 0; at < contents.length; at += piece) {
        const size_t length = std::min(piece, contents.length - at);
        if (const int error = WriteWhole(file, contents.data + at, length)) return {Fill::cut, plat::errorText(error)};
        if (pieceWritten) pieceWritten(length);
    }
    return Fill::whole;
}

// Writes the file, emptied or created as disposition asks.
WriteOutcome WriteNewFile(const char* path, const FileContents& contents, plat::Disposition disposition,
                          const PieceWritten& pieceWritten = {}) {
    return OpenAndFill(path, disposition, [&](plat::File& file) { return FillWith(file, contents, pieceWritten); });
}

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

bool SameSize(const char* first, const char* second) {
    plat::FileInfo a;
    plat::FileInfo b;
    plat::Files& files = plat::current().files();
    return files.getInfo(first, a) == 0 && files.getInfo(second, b) == 0 && a.size == b.size;
}

// Where the run's temporary files ended up.
struct Placement {
    bool logKept = false;
    bool backupPlaced = false;
    bool backupKept = false;
};

// Names a file that could not be put in place, where it is kept and why.
void ReportKeptFile(Wini& engine, const char* what, const char* finalPath, const char* keptPath,
                    const std::string& reason) {
    std::string message = std::string("ERROR: The ") + what + " could not be put at \"" + finalPath +
                          "\"; it is kept at \"" + keptPath + "\"";
    if (!reason.empty()) message += " (" + reason + ")";
    LogLine(engine.GetLog(), "%s", message.c_str());
    engine.GetErrorList()->Add(message.c_str());
}

// Why a copy to a final path failed: the system's reason of its last failed
// call, or that no path was given.
std::string PlacingProblem(const char* finalPath) {
    if (!finalPath[0]) return "no path is given for it";
    return plat::lastFailureText();
}

// Moves the temporary action log to its final path and copies the temporary
// backup file to its own; a description that names no backup file needs none
// while no file was saved. What cannot be put in place is kept, named in the
// log with the reason; a kept log keeps the backup file too, for a revert
// from them.
Placement PutInPlace(Wini& engine, const char* tempLog, const char* tempBackup, bool filesSaved) {
    char finalLog[kPathSize] = {};
    char finalBackup[kPathSize] = {};
    Placement placement;
    bool logPlaced = false;
    if (engine.GetInstallLogFile(finalLog, sizeof finalLog) == 0 && finalLog[0]) {
        EnsureDirectories(finalLog);
        DeleteFileUtf8(finalLog);
        logPlaced = MoveFileUtf8(tempLog, finalLog) == 0 || engine.CopyFileData(tempLog, finalLog);
    }
    if (logPlaced) {
        DeleteFileUtf8(tempLog);
    } else {
        placement.logKept = true;
        ReportKeptFile(engine, "action log", finalLog, tempLog, PlacingProblem(finalLog));
    }
    std::string backupProblem;
    if (engine.GetInstallBackupFile(finalBackup, sizeof finalBackup) == 0 && finalBackup[0]) {
        EnsureDirectories(finalBackup);
        const bool copied = engine.CopyFileData(tempBackup, finalBackup);
        if (!copied) backupProblem = PlacingProblem(finalBackup);
        placement.backupPlaced = copied && SameSize(tempBackup, finalBackup);
        if (copied && !placement.backupPlaced) backupProblem = "it was not copied whole";
    } else {
        placement.backupPlaced = !filesSaved;
        backupProblem = PlacingProblem("");
    }
    if (!placement.backupPlaced) ReportKeptFile(engine, "backup file", finalBackup, tempBackup, backupProblem);
    placement.backupKept = placement.logKept || !placement.backupPlaced;
    if (!placement.backupKept) DeleteFileUtf8(tempBackup);
    return placement;
}

// Names in the lock's file the paths the action log and backup file are put
// at: a run ended part way once the temporary log is gone is taken back
// from them.
void RecordPlacedLog(Wini& engine) {
    char finalLog[kPathSize] = {};
    char finalBackup[kPathSize] = {};
    engine.GetInstallLogFile(finalLog, sizeof finalLog);
    engine.GetInstallBackupFile(finalBackup, sizeof finalBackup);
    if (plat::recordRunFile(plat::RunFileRole::placedLog, {finalLog, finalBackup}) != 0)
        LogLine(engine.GetLog(), "WARNING: The installation lock's file could not name the placed action log");
}

// Forces the written files, the action log and the backup file to the disk
// before the run tells its result, with one flush per file system they lie
// on: a run that reports success never loses them to a power loss.
bool FlushToDisk(Wini& engine, std::set<std::string> places) {
    char path[kPathSize] = {};
    if (engine.GetInstallLogFile(path, sizeof path) == 0 && path[0]) places.insert(path);
    path[0] = '\0';
    if (engine.GetInstallBackupFile(path, sizeof path) == 0 && path[0]) places.insert(path);
    plat::Files& files = plat::current().files();
    std::set<uint64_t> volumes;
    bool flushed = true;
    for (const std::string& place : places) {
        plat::FileIdentity identity;
        // What is not there has nothing to lose.
        if (files.getIdentity(place.c_str(), identity) != 0 || !volumes.insert(identity.volume).second) continue;
        if (const int error = files.flushVolume(place.c_str()); error != 0) {
            char message[ErrorList::kTextSize];
            KUtils::formatText(message, sizeof message,
                               "ERROR: What was written to \"%s\" could not be forced to the disk (%d)", place.c_str(),
                               error);
            LogLine(engine.GetLog(), "%s", message);
            engine.GetErrorList()->Add(message);
            flushed = false;
        }
    }
    return flushed;
}

// A file or folder as the file system tells it from every other.
using FileKey = std::pair<uint64_t, uint64_t>;

// The identity of what path names now; false when nothing is there.
bool IdentityOf(const char* path, FileKey& key) {
    plat::FileIdentity identity;
    if (plat::current().files().getIdentity(path, identity) != 0) return false;
    key = {identity.volume, identity.index};
    return true;
}

// A "DIR" record: the levels created, deepest last, and the folder.
struct FolderRecord {
    int levels = 0;
    std::string folder;
};

// What the product's earlier installation made, as the action log that its
// uninstall entry names records it, each file and folder known by what is
// there now. A run that finds them in place and keeps their records lets
// its uninstall remove the product whole.
class EarlierInstallation {
public:
    explicit EarlierInstallation(Wini& engine) {
        char fullName[kFullNameSize] = {};
        char logPath[kPathSize] = {};
        if (engine.GetFullName(fullName, sizeof fullName) != 0 ||
            engine.GetUninstallLogPath(fullName, logPath, sizeof logPath) != 1)
            return;
        FILE* opened = KUtils::fopenUtf8(logPath, "rb");
        if (!opened) return;
        const std::unique_ptr<FILE, int (*)(FILE*)> log(opened, std::fclose);
        SkipLogVariableBlock(log.get());
        std::string line;
        while (Installer::ReadLogLine(log.get(), line)) {
            TrimTrailingSpace(line);
            read(line.c_str());
        }
    }

    bool created(const std::string& path) const {
        FileKey key;
        return !createdFiles_.empty() && IdentityOf(path.c_str(), key) && createdFiles_.count(key) != 0;
    }

    // The earlier record of folder, handed out once: false when there is
    // none, or no more.
    bool takeFolderRecord(const std::string& folder, FolderRecord& record) {
        FileKey key;
        if (folderRecords_.empty() || !IdentityOf(folder.c_str(), key)) return false;
        const auto found = folderRecords_.find(key);
        if (found == folderRecords_.end()) return false;
        record = std::move(found->second);
        folderRecords_.erase(found);
        return true;
    }

private:
    void read(const char* line) {
        const LogRecordKind record = MatchLogRecord(line);
        const char* path = nullptr;
        FileKey key;
        if (record == LogRecordKind::File) {
            std::string kind;
            ParseFileRecord(line, kind, path);
            if (kind == "CREATE" && IsAcceptableRecordPath(path) && IdentityOf(path, key)) createdFiles_.insert(key);
        } else if (record == LogRecordKind::Dir) {
            const int levels = ParseDirRecord(line, path);
            if (levels > 0 && IsAcceptableRecordPath(path) && IdentityOf(path, key))
                folderRecords_.emplace(key, FolderRecord{levels, path});
        }
    }

    std::set<FileKey> createdFiles_;
    std::map<FileKey, FolderRecord> folderRecords_;
};

// A file the run created in a folder of its own, and its record's place in
// the action log.
struct CreatedFile {
    const FileEntry* entry = nullptr;
    std::string folder;
    std::string path;
    PFileConsole::RecordMark beforeRecord;
    PFileConsole::RecordMark afterRecord;
};

// A created file being filled on a thread of its own while the run goes on.
struct FillAside {
    CreatedFile created;
    std::shared_ptr<const FileBytes> written;
    std::unique_ptr<plat::File> file;
    std::future<WriteOutcome> outcome;
    // Destroyed before the file: waits for the fill.
    plat::WorkerThread filling;
};

// Installs the file entries of one run.
class FileInstaller {
public:
    // The payload files come from readAhead when given, else from the engine.
    FileInstaller(Wini& engine, InstallerUI* ui, PFileConsole& actionLog, BackupFile& backup,
                  PayloadReadAhead* readAhead)
        : engine_(engine),
          ui_(ui),
          actionLog_(actionLog),
          backup_(backup),
          readAhead_(readAhead),
          log_(engine.GetLog()),
          earlier_(engine) {
        char backupPath[kPathSize] = {};
        backupFileNamed_ = engine.GetInstallBackupFile(backupPath, sizeof backupPath) == 0 && backupPath[0];
    }

    // Entry index of count; false when it failed.
    bool install(const FileEntry& entry, int index, int count) {
        index_ = index;
        count_ = count;
        std::string folder;
        const bool whole = ExpandDescriptionField(engine_, entry.dest, kPathSize, folder);
        folder += '\\';
        CollapsePathSeparators(folder);
        std::string path = folder + '\\' + entry.fileName;
        CollapsePathSeparators(path);
        char message[ErrorList::kTextSize];
        if (!whole || IsUnusableDestination(folder)) {
            KUtils::formatText(message, sizeof message,
                               "ERROR: The destination \"%s\" of \"%s\" is not an absolute path", folder.c_str(),
                               entry.fileName);
            return refuse(path, message, "its folder is not an absolute path");
        }
        if (BreaksLogRecord(path)) {
            KUtils::formatText(message, sizeof message, "ERROR: The path \"%s\" holds a tab or a line break",
                               path.c_str());
            return refuse(path, message, "the path holds a tab or a line break");
        }
        // A file at the path is met whole, as if the run had filled it here.
        settleFillsAside(isFilledAside(path));

        // A folder made ready for an earlier file of the run is not looked at
        // again: most files share their folder with the one before.
        if (readyFolders_.count(folder) == 0 && !prepareFolder(folder, path)) return false;
        if (ui_) ui_->SetStatusText(path.c_str());

        bool installed = false;
        if (readyFolders_[folder] && IsWrittenInPieces(entry)) {
            RefBuffer<> none;
            const auto written = std::make_shared<FileBytes>(static_cast<uint64_t>(entry.size));
            const auto fill = [this, &entry, written](plat::File& file) {
                return fillFromPayload(file, entry, *written);
            };
            if (createInRunFolder(entry, folder, path, fill, none, installed, written)) return installed;
        }

        int size = 0;
        RefBuffer<> bytes;
        FileContents contents;
        const int extracted = readAhead_ ? readAhead_->Extract(entry.alias, &size, bytes, contents.digest)
                                         : engine_.ExtractPayloadFile(entry.alias, &size, bytes, contents.digest);
        if (extracted != 0) {
            // An entry that is there but cannot be had whole is damaged, not missing.
            const bool damaged = engine_.FindPayloadEntry(entry.alias) >= 0;
            if (!damaged && entry.okIfMissing) return true;
            reportPayloadFailure(entry, path, damaged);
            return false;
        }
        contents.data = reinterpret_cast<const char*>(bytes.data);
        contents.length = static_cast<size_t>(size);
        std::string expanded;
        if (entry.expandVarsInFile && size < kInstallExpansionLimit) {
            expanded = ExpandWholeText(engine_, contents.data);
            contents.data = expanded.data();
            contents.length = expanded.size();
            KUtils::md5(contents.data, static_cast<uint32_t>(contents.length), contents.digest);
        }

        if (readyFolders_[folder]) {
            const PieceWritten shown = progressOf(contents.length);
            const auto fill = [&](plat::File& file) { return FillWith(file, contents, shown); };
            if (createInRunFolder(entry, folder, path, fill, bytes, installed, nullptr)) return installed;
        }

        const ExistingFile existing = Compare(path.c_str(), contents.digest);
        if (existing.error != 0) {
            if (readAhead_) readAhead_->GiveBack(std::move(bytes));
            report(existing.folder ? "Create " + path + ": " + std::strerror(EISDIR)
                                   : "Overwrite " + path + ": " + plat::errorText(existing.error),
                   true);
            return false;
        }
        if (existing.link) {
            const std::string message = "ERROR: \"" + path + "\" is a symbolic link; no file is written through it";
            return refuse(path, message.c_str(), "it is a symbolic link");
        }
        const bool differs = existing.exists && !existing.identical;
        // A file that holds these bytes already is not written. Unless the
        // product's earlier installation made it, it is someone else's: it
        // is recorded overwritten, its bytes saved, so that the uninstall
        // leaves it as it was; without a backup file it gets no record, as
        // nothing of it changes.
        const bool foreignIdentical = existing.identical && !earlier_.created(path);
        const bool backsUpOldBytes = differs && entry.backupExisting;
        const bool backsUp = backsUpOldBytes || (foreignIdentical && backupFileNamed_);
        const int64_t beforeBackup = backsUp ? backup_.markRecords() : kNothingBackedUp;
        if (backsUp && !backUp(path, contents)) {
            // Its only copy stays as it is.
            if (differs) report("Overwrite " + path, true);
            return false;
        }
        const char* kind = backsUpOldBytes || foreignIdentical ? "OVER" : "CREATE";
        const bool recorded = !foreignIdentical || backupFileNamed_;
        const PFileConsole::RecordMark beforeRecord = actionLog_.markRecords();
        if (recorded && !WriteLogRecord(actionLog_, log_, {"FILE", kind, path})) {
            withdraw(beforeRecord, beforeBackup);
            return unrecorded(std::string(differs ? "Overwrite " : "Create ") + path);
        }
        if (ui_) ui_->KeepAliveQuiet();

        WriteOutcome outcome = WriteOutcome::written;
        if (!existing.exists || differs) outcome = write(path, contents, existing.exists);
        // A file left as it was has no change to undo: a record of it would
        // have the uninstall delete or restore a file the run never wrote.
        if (outcome == WriteOutcome::untouched || (outcome == WriteOutcome::cut && differs && putBack(path, existing)))
            withdraw(beforeRecord, beforeBackup);
        return finish(entry, folder, path, outcome, !existing.exists || differs, differs, bytes);
    }

    // Waits for the files filled aside: whether all of them were installed.
    bool finishFillsAside() {
        settleFillsAside(true);
        return !fillAsideFailed_;
    }

    // Whether any file was saved to the backup file.
    bool filesSaved() const { return filesSaved_; }
    // The folders the run wrote files to.
    const std::set<std::string>& writtenFolders() const { return writtenFolders_; }

private:
    // The end of a file entry's install: outcome is what writing it left,
    // wrote whether it was written at all, replaced whether over other bytes.
    bool finish(const FileEntry& entry, const std::string& folder, const std::string& path, WriteOutcome outcome,
                bool wrote, bool replaced, RefBuffer<>& bytes) {
        if (readAhead_) readAhead_->GiveBack(std::move(bytes));
        const bool writeFailed = outcome != WriteOutcome::written;
        if (!writeFailed) engine_.OnFileInstalled(path.c_str(), &entry);
        if (!writeFailed && wrote) {
            writtenFolders_.insert(folder);
            earlyFlush_.Wrote(folder, std::max(static_cast<size_t>(entry.size), kLeastFileBytes));
        }
        if (ui_) {
            const float share = static_cast<float>(index_) / static_cast<float>(count_) * 100.0f;
            ui_->SetProgress(static_cast<int>(std::ceil(share)));
        }
        const std::string reason = writeFailed && !outcome.reason.empty() ? ": " + outcome.reason : "";
        report(std::string(replaced ? "Overwrite " : "Create ") + path + reason, writeFailed);
        return !writeFailed;
    }

    // In a folder the run made, a file is there only when the run put it
    // there: it is created without a look first, and exclusively, so that
    // one there after all is never written over unseen. False when one is
    // there after all, to be met as any file that is there; else installed
    // tells how it went. A file that may be filled aside, whose written bytes
    // asideBytes counts, counts as installed until it is settled.
    bool createInRunFolder(const FileEntry& entry, const std::string& folder, const std::string& path,
                           const FileFill& fill, RefBuffer<>& bytes, bool& installed,
                           const std::shared_ptr<const FileBytes>& asideBytes) {
        const PFileConsole::RecordMark beforeRecord = actionLog_.markRecords();
        if (!WriteLogRecord(actionLog_, log_, {"FILE", "CREATE", path})) {
            withdraw(beforeRecord);
            installed = unrecorded("Create " + path);
            return true;
        }
        if (ui_) ui_->KeepAliveQuiet();
        WriteOutcome failed = WriteOutcome::untouched;
        std::unique_ptr<plat::File> file = OpenToFill(path.c_str(), plat::Disposition::createNew, failed);
        if (!file) {
            withdraw(beforeRecord);
            if (failed == WriteOutcome::present) return false;
            installed = finish(entry, folder, path, failed, true, false, bytes);
            return true;
        }
        CreatedFile created{&entry, folder, path, beforeRecord, actionLog_.markRecords()};
        installed = (asideBytes && fillAside(created, asideBytes, file, fill)) ||
                    settle(created, FillAndClose(*file, fill), bytes);
        return true;
    }

    // The end of a created file's install, once it is filled: damaged bytes
    // are never left in place, as a damaged file held whole is never written;
    // one that cannot go is the revert's.
    bool settle(const CreatedFile& created, WriteOutcome outcome, RefBuffer<>& bytes) {
        if (outcome == WriteOutcome::damaged) {
            reportPayloadFailure(*created.entry, created.path, true);
            if (plat::current().files().deleteFile(created.path.c_str()) == 0) {
                withdraw(created.beforeRecord, created.afterRecord);
                return false;
            }
        }
        return finish(*created.entry, created.folder, created.path, outcome, true, false, bytes);
    }

    // Starts filling the created file on a thread of its own, once fewer than
    // the most are filled so: false, the file left open here, when no thread
    // could start.
    bool fillAside(const CreatedFile& created, const std::shared_ptr<const FileBytes>& written,
                   std::unique_ptr<plat::File>& file, const FileFill& fill) {
        while (fillsAside_.size() >= mostFillsAside_) settleOldestFillAside();
        FillAside aside{created, written, nullptr, {}, {}};
        std::packaged_task<WriteOutcome()> filling([opened = file.get(), fill] { return FillAndClose(*opened, fill); });
        aside.outcome = filling.get_future();
        if (!aside.filling.start([task = std::make_shared<decltype(filling)>(std::move(filling))] { (*task)(); }))
            return false;
        aside.file = std::move(file);
        fillsAside_.push_back(std::move(aside));
        return true;
    }

    bool isFilledAside(const std::string& path) const {
        return std::any_of(fillsAside_.begin(), fillsAside_.end(), [&](const FillAside& aside) {
            return KUtils::compareTextNoCase(aside.created.path.c_str(), path.c_str()) == 0;
        });
    }

    // Settles the files filled aside whose filling is done, oldest first; all
    // of them, waiting, when wait.
    void settleFillsAside(bool wait) {
        while (!fillsAside_.empty() &&
               (wait || fillsAside_.front().outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready))
            settleOldestFillAside();
    }

    void settleOldestFillAside() {
        FillAside oldest = std::move(fillsAside_.front());
        fillsAside_.pop_front();
        // The run waits for it: meanwhile the current file's progress is its.
        while (oldest.outcome.wait_for(kFileProgressPoll) != std::future_status::ready) showFileBytes(*oldest.written);
        showFileBytes(*oldest.written);
        RefBuffer<> none;
        if (!settle(oldest.created, oldest.outcome.get(), none)) fillAsideFailed_ = true;
    }

    // Fills the file with the entry's bytes as the payload inflates them.
    Fill fillFromPayload(plat::File& file, const FileEntry& entry, FileBytes& written) {
        int writeError = 0;
        const int extracted = engine_.ExtractPayloadInPieces(entry.alias, [&](const uint8_t* piece, size_t length) {
            writeError = WriteWhole(file, piece, length);
            written.add(length);
            if (std::this_thread::get_id() == runThread_) showFileBytes(written);
            return writeError == 0;
        });
        if (extracted == 0) return Fill::whole;
        if (extracted == -1) return Fill::damaged;
        return {Fill::cut, writeError != 0 ? plat::errorText(writeError) : std::string()};
    }

    void reportPayloadFailure(const FileEntry& entry, const std::string& path, bool damaged) {
        const std::string cause = damaged ? ": damaged payload: " + std::string(entry.alias) : ": not in payload";
        const std::string line = "FAILED to Create " + path + cause;
        LogLine(log_, "%s", line.c_str());
        engine_.GetErrorList()->Add(line.c_str());
    }

    // Makes the folder's missing levels, recorded before they are made, so
    // that a run ended on the way leaves none unrecorded; the record is made
    // true to what was made after. False, reported, when the folder cannot
    // be had.
    bool prepareFolder(const std::string& folder, const std::string& path) {
        const int missing = MissingDirectoryLevels(folder.c_str());
        const PFileConsole::RecordMark beforeRecord = actionLog_.markRecords();
        if (missing > 0 && !WriteLogRecord(actionLog_, log_, {"DIR", std::to_string(missing), folder})) {
            withdraw(beforeRecord);
            return unrecorded("Create " + path);
        }
        int created = 0;
        const bool made = CreateDirectories(folder.c_str(), &created) == 0;
        const std::string reason = made ? std::string() : plat::lastFailureText();
        if (created != missing || missing == 0) {
            if (missing > 0) withdraw(beforeRecord);
            if (!recordFolder(made ? folder : DeepestExistingDirectory(folder), created))
                return unrecorded("Create " + path);
        }
        if (!made) {
            report("Create " + path + ": its folder could not be created" + (reason.empty() ? "" : ": " + reason),
                   true);
            return false;
        }
        readyFolders_.emplace(folder, created > 0);
        return true;
    }

    // Records the levels of folder that the run created; when it created
    // none, the earlier installation's record of the folder, which would be
    // lost with that installation's log. False when the record could not be
    // written; the levels created then go again, and their record with them
    // (the log's copy keeps it for levels that stay).
    bool recordFolder(const std::string& folder, int created) {
        FolderRecord record{created, folder};
        if (created <= 0 && !earlier_.takeFolderRecord(folder, record)) return true;
        const PFileConsole::RecordMark beforeRecord = actionLog_.markRecords();
        if (WriteLogRecord(actionLog_, log_, {"DIR", std::to_string(record.levels), record.folder})) return true;
        const PPair<CharString, int> createdLevels(folder.c_str(), created);
        if (created <= 0 || !RemoveCreatedDirectories(createdLevels, log_, nullptr, nullptr)) withdraw(beforeRecord);
        return false;
    }

    // Takes the records written since mark out of the log and its copy.
    void withdraw(const PFileConsole::RecordMark& mark) { withdraw(mark, actionLog_.markRecords()); }

    // Takes the records written between the marks out, keeping later ones.
    void withdraw(const PFileConsole::RecordMark& from, const PFileConsole::RecordMark& to) {
        if (!actionLog_.withdrawRecords(from, to))
            LogLine(log_, "ERROR: The record of a change that was not made stays in the action log");
    }

    // The same, and the saved copy of the file since backupMark: a saved
    // file whose change the log does not record is refused at the restore.
    void withdraw(const PFileConsole::RecordMark& mark, int64_t backupMark) {
        withdraw(mark);
        if (backupMark != kNothingBackedUp && !backup_.withdrawRecords(backupMark))
            LogLine(log_, "ERROR: The saved copy of a file that was not changed stays in the backup file");
    }

    // A change the action log could not record is not made: nothing could
    // undo it.
    bool unrecorded(const std::string& change) {
        const std::string reason = plat::lastFailureText();
        report(change + ": the action log could not record it" + (reason.empty() ? "" : " (" + reason + ")"), true);
        return false;
    }

    // A file entry the run does not carry out: message for the log and the
    // error list, reason for the detail line.
    bool refuse(const std::string& path, const char* message, const char* reason) {
        LogLine(log_, "%s", message);
        engine_.GetErrorList()->Add(message);
        if (ui_) ui_->AddDetailLine(("FAILED to Create " + path + ": " + reason).c_str(), flush());
        return false;
    }

    // The detail line, with "FAILED to " in front and in the error list and
    // the log when failed.
    void report(const std::string& line, bool failed) {
        const std::string text = failed ? "FAILED to " + line : line;
        if (failed) {
            LogLine(log_, "%s", text.c_str());
            engine_.GetErrorList()->Add(text.c_str());
        }
        if (ui_) ui_->AddDetailLine(text.c_str(), flush());
    }

    bool backUp(const std::string& path, const FileContents& contents) {
        // The checksum of what will be on the disk, which the uninstall finds
        // there before it restores the saved file.
        const uint32_t checksum = ContentChecksum(contents.data, contents.length);
        if (ui_) ui_->KeepAliveQuiet();
        const KUtils::ErrorChain error =
            backup_.addFile(path.c_str(), static_cast<int>(path.size()) + 1, checksum, true);
        if (!error.isSet()) {
            filesSaved_ = true;
            if (ui_) ui_->AddDetailLine(("Back up " + path).c_str(), flush());
            return true;
        }
        char line[ErrorList::kTextSize];
        KUtils::formatText(line, sizeof line, "FAILED to back up %s: %s", path.c_str(), error.getText().c_str());
        engine_.GetErrorList()->Add(line);
        if (ui_) ui_->AddDetailLine(line, flush());
        return false;
    }

    WriteOutcome write(const std::string& path, const FileContents& contents, bool existed) {
        const WriteOutcome outcome =
            WriteNewFile(path.c_str(), contents, plat::Disposition::createAlways, progressOf(contents.length));
        // A program running from the file keeps it busy.
        if (outcome == WriteOutcome::written || !existed ||
            !engine_.StopRunningExe(ui_, path.c_str(), kStopProgramMilliseconds))
            return outcome;
        // Stopping the program took its file away.
        const WriteOutcome again = WriteNewFile(path.c_str(), contents, plat::Disposition::createAlways);
        return again == WriteOutcome::written ? again : WriteOutcome(WriteOutcome::cut, again.reason);
    }

    // A rewrite that failed part way leaves the file cut; neither the backup
    // (whose checksum is of the new bytes) nor the action log can bring the
    // earlier bytes back, so they go back now. Whether the file holds them
    // again.
    bool putBack(const std::string& path, const ExistingFile& existing) {
        if (!existing.readWhole) return false;
        FileContents earlier;
        earlier.data = existing.bytes.data();
        earlier.length = existing.bytes.size();
        if (WriteNewFile(path.c_str(), earlier, plat::Disposition::createAlways) == WriteOutcome::written) {
            LogLine(log_, "The earlier contents of \"%s\" were put back", path.c_str());
            return true;
        }
        LogLine(log_, "ERROR: The earlier contents of \"%s\" could not be put back", path.c_str());
        return false;
    }

    int flush() const { return index_ % InstallerUI::kDetailFlushInterval == 0 ? 1 : 0; }

    // What writing a file of total bytes on the run's thread tells after
    // each piece: the progress of the current file in a window; nothing for
    // a file too small to take a visible time. Elsewhere a file is written
    // in one call, as a planned fault counts it.
    PieceWritten progressOf(size_t total) {
        if (!ui_ || !ui_->IsGraphical() || total < static_cast<size_t>(kFileWrittenInPiecesFrom)) return {};
        auto written = std::make_shared<FileBytes>(total);
        return [this, written](size_t count) {
            written->add(count);
            showFileBytes(*written);
        };
    }

    // The current file's progress, on the run's thread, which the front end
    // is kept alive on meanwhile.
    void showFileBytes(const FileBytes& written) {
        if (!ui_) return;
        const int percent = written.percent();
        if (percent != shownFilePercent_) ui_->SetSecondProgress(percent);
        shownFilePercent_ = percent;
        ui_->KeepAliveQuiet();
    }

    Wini& engine_;
    InstallerUI* ui_;
    PFileConsole& actionLog_;
    BackupFile& backup_;
    PayloadReadAhead* readAhead_;
    PConsole* log_;
    EarlierInstallation earlier_;
    // Without a backup file to put in place, none of the bytes saved would last.
    bool backupFileNamed_ = false;
    int index_ = 0;
    int count_ = 0;
    const std::thread::id runThread_ = std::this_thread::get_id();
    int shownFilePercent_ = -1;
    bool filesSaved_ = false;
    std::set<std::string> writtenFolders_;
    // The folders made ready, each with whether the run made it.
    std::map<std::string, bool> readyFolders_;
    EarlyFlush earlyFlush_{kEarlyFlushBytes};
    const size_t mostFillsAside_ =
        static_cast<size_t>(std::clamp(plat::linuxThreads().allowedProcessorCount() / 2, 1, kMostFillsAside));
    bool fillAsideFailed_ = false;
    // Last: its fills end before anything they use goes.
    std::deque<FillAside> fillsAside_;
};

}  // namespace

int Wini::UninstallPreviousInstallations(InstallerUI* ui) {
    earlier_.uninstalled = 1;
    char shouldUninstall[kTextSize] = {};
    GetVariable(controlVariables_.Get(kRoleShouldUninstall), shouldUninstall, sizeof shouldUninstall);
    if (std::strtol(shouldUninstall, nullptr, 10) == 0) return 0;
    PArray<CharString> legacy(16);
    for (int node = description_.find(kLegacyApplicationPath, -1, nullptr); node >= 0;
         node = description_.find(kLegacyApplicationPath, node, nullptr)) {
        const char* text = description_.getNode(node)->getText();
        if (!text || !*text) continue;
        char name[kLegacyNameSize];
        KUtils::copyText(name, text, sizeof name);
        legacy.append(CharString(name));
    }
    char fullName[kFullNameSize];
    if (GetFullName(fullName, sizeof fullName) != 0) throw InstallerError("ERROR: Could not obtain Application name");
    // The first that fails ends the uninstalls, as the run will install
    // nothing: what was uninstalled with a backup set is put back.
    const char* failedName = nullptr;
    try {
        for (int i = 0; i < legacy.getCount() && !failedName; ++i) {
            const char* name = legacy[i].c_str();
            if (!IsApplicationInstalled(name)) continue;
            if (UninstallApplication(ui, name, 0) != 0) {
                failedName = name;
            } else {
                UnregisterApplication(name);
            }
        }
        if (!failedName && IsApplicationInstalled(fullName) && UninstallApplication(ui, fullName, 1) != 0)
            failedName = fullName;
    } catch (const GenericError& failure) {
        earlierFailure_ = failure.GetText();
        PutBackEarlierInstallations(ui);
        throw;
    }
    if (!failedName) return 0;
    SetVariable(controlVariables_.Get(kRoleUninstallError), "1");
    earlierFailure_ = std::string("ERROR: The earlier installation \"") + failedName + "\" could not be uninstalled";
    Log("%s", earlierFailure_.c_str());
    errorList_->Add(earlierFailure_.c_str());
    PutBackEarlierInstallations(ui);
    return 1;
}

void Wini::PutBackEarlierInstallations(InstallerUI* ui) {
    if (uninstalledBackups_.getCount() == 0) return;
    if (RevertUninstallation(ui) != 0) {
        const char* message = "ERROR: The earlier installation was not put back whole";
        Log("%s", message);
        errorList_->Add(message);
        return;
    }
    Log("The earlier installation was put back");
    // Unpacked once: a revert of this run has nothing more to give back.
    DeleteBackupSets();
}

int Wini::Install(InstallerUI* ui) {
    if (!earlier_.uninstalled) {
        try {
            UninstallPreviousInstallations(ui);
        } catch (const GenericError& failure) {
            Log("%s", failure.GetText());
            errorList_->Add(failure.GetText());
        }
    }
    tempLogPath_ = "";
    tempBackupPath_ = "";
    logPlaced_ = false;
    // The run's failure turns the pages to the revert, unless errors are
    // ignored.
    const auto fail = [this, ui] {
        if (ui && ui->IgnoresErrors()) return -1;
        Log("WARNING: An error ocurred during installation");
        SetVariable(controlVariables_.Get(kRoleInstallError), "1");
        failed_.install = 1;
        errorList_->PrintSummary(ui, "Encountered errors during installation:");
        return -1;
    };
    // Before its first change the run has nothing to undo or to keep.
    const auto failUnchanged = [this, &fail](const std::string& message) {
        Log("%s", message.c_str());
        errorList_->Add(message.c_str());
        return fail();
    };
    // An earlier installation that could not be saved or uninstalled stands
    // as it was installed, or was put back: nothing is installed over it.
    if (!earlierFailure_.empty())
        return failUnchanged("ERROR: Nothing was installed, as an earlier installation could not be uninstalled");
    char tempLog[kPathSize] = {};
    if (MakeTempFileName(tempLog, sizeof tempLog) != 0)
        return failUnchanged("ERROR: Obtaining temp filename for install temp log!");
    if (actionLog_.open(tempLog, 0) != 0) {
        DeleteFileUtf8(tempLog);
        return failUnchanged(std::string("ERROR: Opening the install temp log (") + tempLog + ")!");
    }
    actionLog_.setFlags(0);
    actionLog_.keepCopy();
    char tempBackup[kPathSize] = {};
    if (MakeTempFileName(tempBackup, sizeof tempBackup) != 0) {
        actionLog_.close();
        DeleteFileUtf8(tempLog);
        return failUnchanged("ERROR: Obtaining temp filename for install temp backup!");
    }
    // Named in the lock's file before the first change, so that the next run
    // takes back what this one changed should it be ended part way.
    char fullName[kFullNameSize] = {};
    GetFullName(fullName, sizeof fullName);
    std::string name = fullName;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    if (plat::recordRunFile(plat::RunFileRole::actionLog, {tempLog, name}) != 0 ||
        plat::recordRunFile(plat::RunFileRole::backup, {tempBackup}) != 0) {
        const std::string reason = plat::lastFailureText();
        actionLog_.close();
        DeleteFileUtf8(tempLog);
        DeleteFileUtf8(tempBackup);
        return failUnchanged("ERROR: The installation lock's file could not name the run's action log" +
                             (reason.empty() ? std::string() : ": " + reason));
    }
    // The log's head and the backup file's are on the disk before the first
    // change: a backup file without its head would read as none, and its
    // overwritten files could never come back.
    BackupFile backup;
    const auto writeLogHead = [this] {
        char text[kPathSize] = {};
        GetUninstallXmlFile(text, sizeof text);
        if (!WriteLogRecord(actionLog_, log_, {text})) return false;
        text[0] = '\0';
        GetInstallBackupFile(text, sizeof text);
        return WriteLogRecord(actionLog_, log_, {text}) && WriteLogVariables(&actionLog_) == 0;
    };
    const bool backupStarted = backup.openForWrite(tempBackup) == 0;
    if (!backupStarted || !writeLogHead()) {
        const std::string reason = plat::lastFailureText();
        static_cast<void>(backup.close());
        actionLog_.close();
        DeleteFileUtf8(tempLog);
        DeleteFileUtf8(tempBackup);
        const std::string message =
            backupStarted ? "ERROR: Writing the action log failed" : "ERROR: Writing the backup file failed";
        return failUnchanged(reason.empty() ? message : message + ": " + reason);
    }

    if (ui) ui->BeginProgressPhase();
    bool failed = false;
    const int count = fileEntries_.getCount();
    std::vector<int> chosen;
    for (int i = 0; i < count; ++i) {
        const FileEntry& entry = fileEntries_[i];
        if (!entry.dest[0] || (entry.condition[0] && !EvaluateCondition(entry.condition))) continue;
        const bool setListed = entry.fileSet >= 0 && entry.fileSet < fileSets_.getCount();
        if (setListed && fileSets_[entry.fileSet].condition[0] &&
            !EvaluateCondition(fileSets_[entry.fileSet].condition))
            continue;
        chosen.push_back(i);
    }
    std::unique_ptr<PayloadReadAhead> readAhead;
    if (payload_) {
        std::vector<std::string> names;
        for (const int i : chosen)
            if (!IsWrittenInPieces(fileEntries_[i])) names.emplace_back(fileEntries_[i].alias);
        const int workers = std::clamp(plat::linuxThreads().allowedProcessorCount(), 1, kMostReadAheadWorkers);
        // Each worker takes an even share of the bound, the run one more.
        const size_t claimBytes = payload_->InflatesInOrder() ? kReadAheadBytes / static_cast<size_t>(workers + 1) : 0;
        readAhead =
            std::make_unique<PayloadReadAhead>(*payload_, std::move(names), workers, kReadAheadBytes, claimBytes);
    }
    plat::markRunPhase();
    // The copies of the additional actions save what they replace with the
    // run's files.
    runBackup_ = &backup;
    struct ForgetRunBackup {
        BackupFile*& backup;
        ~ForgetRunBackup() { backup = nullptr; }
    } forgetRunBackup{runBackup_};
    FileInstaller installer(*this, ui, actionLog_, backup, readAhead.get());
    for (const int i : chosen)
        if (!installer.install(fileEntries_[i], i, count)) failed = true;
    if (!installer.finishFillsAside()) failed = true;
    readAhead.reset();
    if (ui) ui->AddDetailLine(nullptr, 1);

    const struct {
        const char* status;
        std::function<int()> work;
    } phases[] = {
        {"Updating environment variables", [&] { return EnvironmentActions(&actionLog_, ui); }},
        {"Updating .ini files", [&] { return IniFileActions(&actionLog_, ui); }},
        {"Modifying files", [&] { return ModifyFileActions(&actionLog_, ui); }},
        // A file at a shortcut's path is saved with the overwritten files.
        {"Creating shortcuts", [&] { return ShortcutActions(&actionLog_, ui, &backup); }},
        {"Updating Firewall", [&] { return FirewallActions(&actionLog_, ui); }},
    };
    for (const auto& phase : phases) {
        plat::markRunPhase();
        if (ui) ui->SetStatusText(phase.status);
        if (phase.work() != 0) failed = true;
    }
    plat::markRunPhase();
    if (ui) ui->SetStatusText("Running additional installations");
    if (RunActions(ui, "AdditionalInstall") != 0) failed = true;

    const auto failWith = [this, &failed](const char* message) {
        failed = true;
        Log("%s", message);
        errorList_->Add(message);
    };
    // A record that could not be written fails the run. Its copy keeps the
    // records of changes made before them, so the log is written anew from
    // it: the revert finds every change made.
    if (actionLog_.writeFailed()) {
        failWith(actionLog_.rewriteFromCopy() == 0 ? "ERROR: Writing the action log failed; it was written anew"
                                                   : "ERROR: Writing the action log failed; it lacks records");
    }
    if (actionLog_.close() != 0) failWith("ERROR: Closing the action log failed");
    if (backup.close() != 0) failWith("ERROR: Writing the end of the backup file failed");
    plat::markRunPhase();
    // Put in place before the result is told, so that a log or backup that
    // is left behind counts among the run's errors.
    RecordPlacedLog(*this);
    const Placement placement = PutInPlace(*this, tempLog, tempBackup, installer.filesSaved());
    logPlaced_ = !placement.logKept;
    if (placement.logKept) tempLogPath_ = tempLog;
    if (placement.backupKept) tempBackupPath_ = tempBackup;
    if (placement.logKept || !placement.backupPlaced) failed = true;
    if (!FlushToDisk(*this, installer.writtenFolders())) failed = true;

    if (ui) {
        ui->SetProgress(100);
        ui->EndProgressPhase();
        ui->AddDetailLine(nullptr, 1);
        ui->SetStatusText(failed ? "There were errors during the installation." : "The installation was successful.");
    }
    return failed ? fail() : 0;
}
