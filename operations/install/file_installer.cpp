#include "operations/install/file_installer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "operations/undo/backup_file.h"
#include "operations/install/description_fields.h"
#include "operations/install/early_flush.h"
#include "operations/install/existing_file.h"
#include "operations/install/file_writes.h"
#include "operations/install/fills_aside.h"
#include "operations/payload/payload_read_ahead.h"
#include "operations/install/saved_files.h"
#include "operations/install/small_file_writers.h"
#include "operations/undo/uninstall.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "platform/threads.h"
#include "utility/files.h"
#include "utility/md5.h"
#include "utility/text.h"

namespace {

// Files from this size on are written as they are, without expansion.
constexpr int kInstallExpansionLimit = 8192;
constexpr int kStopProgramMilliseconds = 2000;
constexpr int kProductNameSize = 512;
// Large files filled at once beside the run's thread, each on a thread of its
// own, at most, and at most one for every two processors: each keeps about
// two busy, inflating and hashing, while the run writes the next files.
constexpr int kMostFillsAside = 2;
// The bytes written between early flushes: about a tenth of a second of a
// run's writing, so that the closing flush waits for little more.
constexpr size_t kEarlyFlushBytes = size_t{32} << 20;
// What a file costs the disk at least, however small: a block.
constexpr size_t kLeastFileBytes = 4096;
// The backup mark of a file that is not saved: nothing to take back.
constexpr int64_t kNothingBackedUp = -1;
// The end of a file not forced yet, or changed within what was forced.
constexpr int64_t kNothingForced = -2;

// Small files are recorded, created and filled on at most this many threads
// beside the run's: more only wait for the file system's locks.
constexpr int kMostFileWriters = 4;
// The largest file handed to them: their files' bytes wait in memory until
// each is settled, so that larger ones would make the run's memory grow with
// its files' sizes, where creating a file no longer outweighs writing it.
constexpr size_t kLargestHandedFile = size_t{256} << 10;

// The writers of small files: none on a single processor, where the run's
// thread is as fast alone; one under a fault plan, which then meets the
// files' calls in the order the entries give.
size_t WriterCount() {
    const int processors = plat::linuxThreads().allowedProcessorCount();
    if (processors < 2) return 0;
    return plat::faultsPlanned() ? 1 : static_cast<size_t>(std::min(processors, kMostFileWriters));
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

}  // namespace

// What the product's earlier installation made, as the action log that its
// uninstall entry names records it, each file and folder known by what is
// there now. A run that finds them in place and keeps their records lets
// its uninstall remove the product whole.
class FileInstaller::EarlierInstallation {
public:
    // A "DIR" record: the levels created, deepest last, and the folder.
    struct FolderRecord {
        int levels = 0;
        std::string folder;
    };

    explicit EarlierInstallation(Wini& engine) {
        char fullName[kProductNameSize] = {};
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

bool IsWrittenInPieces(const FileEntry& entry) {
    return !entry.expandVarsInFile && entry.size >= kFileWrittenInPiecesFrom;
}

class FileInstaller::Run {
public:
    Run(Wini& engine, InstallerUI* ui, PFileConsole& actionLog, BackupFile& backup, SavedFiles& saved,
        PayloadReadAhead* readAhead)
        : engine_(engine),
          ui_(ui),
          actionLog_(actionLog),
          backup_(backup),
          saved_(saved),
          readAhead_(readAhead),
          log_(engine.GetLog()),
          earlier_(engine) {
        char backupPath[kPathSize] = {};
        backupFileNamed_ = engine.GetInstallBackupFile(backupPath, sizeof backupPath) == 0 && backupPath[0];
    }

    bool install(const FileEntry& entry, int index, int count) {
        index_ = index;
        count_ = count;
        std::string folder;
        const bool whole = ExpandDescriptionField(engine_, entry.dest, kPathSize, folder);
        folder += '\\';
        CollapsePathSeparators(folder);
        SpellDrivePath(folder);
        std::string path = folder + '\\' + entry.fileName;
        CollapsePathSeparators(path);
        SpellDrivePath(path);
        if (!whole) {
            return refuse(path,
                          std::string("ERROR: The destination of \"") + entry.fileName + "\" is longer than " +
                              std::to_string(kPathSize - 1) + " characters",
                          "its folder's path is too long");
        }
        // A folder made ready for an earlier file of the run is not looked at
        // again: most files share their folder with the one before.
        auto ready = readyFolders_.find(folder);
        if (ready == readyFolders_.end()) {
            if (const char* reason = UnusableDestinationReason(folder)) {
                return refuse(path, "ERROR: The destination \"" + folder + "\" of \"" + entry.fileName + "\" " + reason,
                              ("its folder " + std::string(reason)).c_str());
            }
        }
        if (BreaksLogRecord(path))
            return refuse(path, "ERROR: The path \"" + path + "\" holds a tab or a line break",
                          "the path holds a tab or a line break");
        // A file at the path is met whole, as if the run had filled it here.
        fillsAside_.settle(fillsAside_.holds(path));
        if (writers_.holds(path)) writers_.settle(true);

        if (ready == readyFolders_.end()) {
            writers_.settle(true);
            if (!prepareFolder(folder, path)) return false;
            ready = readyFolders_.find(folder);
        }
        // The file of a BackupExisting entry is met where it may stand, where
        // the bytes written into one that was not there are recorded.
        const bool runFolder = ready->second && !entry.backupExisting;
        if (ui_) {
            ui_->SetStatusText(path.c_str());
            runStatus_ = shownStatus_ = path;
        }

        bool installed = false;
        if (runFolder && IsWrittenInPieces(entry)) {
            writers_.settle(true);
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

        if (runFolder && contents.length <= kLargestHandedFile && writers_.open()) {
            hand(entry, std::move(folder), std::move(path), std::move(bytes), std::move(expanded), contents);
            return true;
        }
        writers_.settle(true);
        if (runFolder) {
            const PieceWritten shown = progressOf(contents.length);
            const auto fill = [&](plat::File& file) { return FillWith(file, contents, shown); };
            if (createInRunFolder(entry, folder, path, fill, bytes, installed, nullptr)) return installed;
        }
        return meetExisting(entry, folder, path, contents, bytes);
    }

    bool finishFillsAside() {
        writers_.settle(true);
        fillsAside_.settle(true);
        earlyFlush_.WroteAll();
        return !fillsAside_.failed() && !writers_.failed();
    }

    bool filesSaved() const { return filesSaved_; }
    const std::set<std::string>& writtenFolders() const { return writtenFolders_; }
    int earlyFlushFailure(std::string& folder) { return earlyFlush_.Failure(folder); }

private:
    // A file entry's install where a file may stand: it is compared, and its
    // old bytes kept, before it is overwritten.
    bool meetExisting(const FileEntry& entry, const std::string& folder, const std::string& path,
                      const FileContents& contents, RefBuffer<>& bytes) {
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
        // A file of more names is written where it stands: were two of its
        // names destinations, the later write would undo the earlier one.
        std::pair<uint64_t, uint64_t> identity;
        if (existing.links > 1) {
            plat::FileIdentity found;
            if (const int error = plat::current().files().getIdentity(path.c_str(), found)) {
                if (readAhead_) readAhead_->GiveBack(std::move(bytes));
                report("Overwrite " + path + ": " + plat::errorText(error), true);
                return false;
            }
            identity = {found.volume, found.index};
            const auto written = rewrittenInPlace_.find(identity);
            if (written != rewrittenInPlace_.end() && written->second != path) {
                if (readAhead_) readAhead_->GiveBack(std::move(bytes));
                const std::string message = "ERROR: \"" + path + "\" is another name of \"" + written->second +
                                            "\", which the installation writes too";
                return refuse(path, message, ("it is another name of " + written->second).c_str());
            }
        }
        const bool differs = existing.exists && !existing.identical;
        // A file that holds these bytes already is not written. Unless the
        // product's earlier installation made it, it is someone else's: it
        // is recorded overwritten, its bytes saved, so that the uninstall
        // leaves it as it was; without a backup file it gets no record, as
        // nothing of it changes.
        // A file the run wrote already holds the run's bytes: they are saved
        // as its first write saved the bytes before them, in the same file,
        // so that a restore follows the saves back to the first; one the run
        // made has none to save, and one that stays as it is needs no record.
        const bool madeByRun = madeByRun_.count(path) != 0;
        const auto earlierSave = savedByRun_.find(path);
        const bool wroteBefore = madeByRun || earlierSave != savedByRun_.end();
        const bool backupExisting = earlierSave != savedByRun_.end() ? earlierSave->second : entry.backupExisting;
        const bool foreignIdentical = existing.identical && !earlier_.created(path) && !wroteBefore;
        const bool backsUpOldBytes = differs && backupExisting && !madeByRun;
        const bool backsUp = backsUpOldBytes || (foreignIdentical && backupFileNamed_);
        // Without BackupExisting the file is recorded created, which the
        // uninstall deletes; its old bytes are kept for the run's revert,
        // unless the run made it, which the revert deletes.
        const bool savesOldBytes = differs && !backupExisting && !madeByRun;
        // One of more names among them is written beside and renamed over:
        // written where it stands, its other names, which the product never
        // gave, would keep its bytes after the run. It keeps a name of its
        // own beside it meanwhile, which a revert renames back.
        const bool keepsName = savesOldBytes && existing.links > 1;
        const bool savesBytes = savesOldBytes && !keepsName;
        const int64_t beforeBackup = backsUp ? backup_.markRecords() : kNothingBackedUp;
        const int64_t beforeSave = savesBytes ? saved_.mark() : kNothingBackedUp;
        if ((backsUp && !backUp(path, contents)) || (savesBytes && !saveOldBytes(path, contents))) {
            // Its only copy stays as it is.
            if (differs) report("Overwrite " + path, true);
            return false;
        }
        const char* kind = backsUpOldBytes || foreignIdentical ? "OVER" : "CREATE";
        const bool recorded = wroteBefore ? differs : !foreignIdentical || backupFileNamed_;
        // A file of the product's own bytes, with BackupExisting, may get
        // another product's bytes over it, saved to be given back: the bytes
        // it holds are recorded, and recorded anew whenever the run writes it
        // again, so that the uninstall deletes only those.
        const bool ownBytes = !backsUpOldBytes && !foreignIdentical && !savesOldBytes;
        const bool digestRecorded = recorded && ownBytes && (backupExisting || digested_.count(path) != 0);
        const PFileConsole::RecordMark beforeRecord = actionLog_.markRecords();
        // The saved file's time goes back with its bytes; a time before 1970
        // has no place in the record, and the restore then dates the file.
        // It is recorded first: a run ended between the two records leaves
        // no change recorded without it.
        const bool timeRecorded = (backsUp || savesBytes) && existing.modifiedSeconds >= 0;
        const std::string modified = FormatFileTime({existing.modifiedSeconds, existing.modifiedNanoseconds});
        // The kept name is recorded before it is made, the change after it.
        const std::string keptName = keepsName ? KeptNameFor(path.substr(path.find_last_of("\\/") + 1)) : "";
        if (keepsName && !WriteLogRecord(actionLog_, log_, {kNameKeptKeyword, path, keptName})) {
            withdraw(beforeRecord, beforeBackup, beforeSave);
            return unrecorded("Overwrite " + path);
        }
        if (keepsName) {
            if (const int error = AddNameBeside(path.c_str(), keptName)) {
                withdraw(beforeRecord, beforeBackup, beforeSave);
                report("Overwrite " + path + ": " + plat::errorText(error), true);
                return false;
            }
        }
        if ((timeRecorded && !WriteLogRecord(actionLog_, log_, {kFileTimeKeyword, path, modified})) ||
            (digestRecorded &&
             !WriteLogRecord(actionLog_, log_, {kFileDigestKeyword, path, FormatFileDigest(contents.digest)})) ||
            (recorded && !WriteLogRecord(actionLog_, log_, {"FILE", kind, path}))) {
            if (keepsName) static_cast<void>(DeleteNameBeside(path.c_str(), keptName));
            withdraw(beforeRecord, beforeBackup, beforeSave);
            return unrecorded(std::string(differs ? "Overwrite " : "Create ") + path);
        }
        if (ui_) ui_->KeepAliveQuiet();

        // A file the run made has no earlier bytes of anyone's to lose.
        if (differs && !madeByRun) {
            if (const std::string unforced = forceRecords(); !unforced.empty()) {
                if (keepsName) static_cast<void>(DeleteNameBeside(path.c_str(), keptName));
                withdraw(beforeRecord, beforeBackup, beforeSave);
                report("Overwrite " + path + ": " + unforced, true);
                return false;
            }
        }
        WriteOutcome outcome = WriteOutcome::written;
        if (!existing.exists || differs) outcome = write(path, contents, existing, existing.links > 1 && !keepsName);
        // Once written beside, the file at path is the run's own, as one it
        // made where none was.
        if (!existing.exists || (keepsName && outcome != WriteOutcome::untouched)) madeByRun_.insert(path);
        if (existing.links > 1 && outcome != WriteOutcome::untouched) rewrittenInPlace_.try_emplace(identity, path);
        if (keepsName && outcome == WriteOutcome::untouched)
            static_cast<void>(DeleteNameBeside(path.c_str(), keptName));
        if (keepsName && outcome != WriteOutcome::untouched) engine_.NoteKeptName(path, keptName);
        // A file left as it was has no change to undo: a record of it would
        // have the uninstall delete or restore a file the run never wrote.
        // One written beside whose rename may not last is the revert's to
        // give back by its kept name.
        if (outcome == WriteOutcome::untouched ||
            (outcome == WriteOutcome::cut && differs && !keepsName && putBack(path, existing)))
            withdraw(beforeRecord, beforeBackup, beforeSave);
        else if (backsUp || savesBytes)
            savedByRun_.try_emplace(path, backsUp);
        else if (digestRecorded)
            digested_.insert(path);
        return finish(entry, folder, path, outcome, !existing.exists || differs, differs, bytes);
    }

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

    // Hands a small file of a folder the run made to the writers.
    void hand(const FileEntry& entry, std::string folder, std::string path, RefBuffer<> bytes, std::string expanded,
              const FileContents& contents) {
        HandedFile& handed = writers_.next();
        const bool isExpanded = contents.data != reinterpret_cast<const char*>(bytes.data);
        handed.entry = &entry;
        handed.index = index_;
        handed.folder = std::move(folder);
        handed.path = std::move(path);
        handed.bytes = std::move(bytes);
        handed.expanded = std::move(expanded);
        handed.contents = contents;
        handed.contents.data = isExpanded ? handed.expanded.data() : reinterpret_cast<const char*>(handed.bytes.data);
        handed.recorded = false;
        handed.recordStays = false;
        writers_.hand();
    }

    // Records, creates and fills handed files, on a writer's thread, as
    // createInRunFolder does on the run's. Their records are written in one
    // call, each whole before its file is created, and what is taken out
    // again is exactly one file's record, under the log's lock.
    void writeHanded(const std::vector<HandedFile*>& files) {
        std::vector<std::vector<std::string_view>> records;
        records.reserve(files.size());
        for (const HandedFile* handed : files) records.push_back({"FILE", "CREATE", handed->path});
        // The marks before each record and after the last.
        std::vector<PFileConsole::RecordMark> marks(1);
        std::vector<PFileConsole::RecordMark> ends;
        {
            const std::lock_guard<std::mutex> lock(logMutex_);
            marks[0] = actionLog_.markRecords();
            // The paths were checked for what would split a record: there is
            // no warning to give the engine's log, which is the run's thread's.
            if (!WriteLogRecords(actionLog_, nullptr, records, ends)) {
                const WriteOutcome unrecorded{WriteOutcome::untouched, plat::lastFailureText()};
                const bool stays = !actionLog_.withdrawRecords(marks[0]);
                for (HandedFile* handed : files) {
                    handed->recorded = false;
                    handed->outcome = unrecorded;
                }
                // One failure, told once.
                files.front()->recordStays = stays;
                return;
            }
        }
        marks.insert(marks.end(), ends.begin(), ends.end());
        for (size_t index = 0; index < files.size(); ++index) {
            HandedFile& handed = *files[index];
            handed.recorded = true;
            std::unique_ptr<plat::File> file =
                OpenToFill(handed.path.c_str(), plat::Disposition::createNew, handed.outcome);
            if (!file) {
                const std::lock_guard<std::mutex> lock(logMutex_);
                handed.recordStays = !actionLog_.withdrawRecords(marks[index], marks[index + 1]);
                continue;
            }
            handed.outcome =
                FillAndClose(*file, [&handed](plat::File& opened) { return FillWith(opened, handed.contents); });
        }
    }

    // The end of a handed file's install, on the run's thread, told as at
    // its own place among the entries.
    bool settleHanded(HandedFile& handed) {
        const int current = std::exchange(index_, handed.index);
        const bool installed = settleHandedAt(handed);
        index_ = current;
        return installed;
    }

    bool settleHandedAt(HandedFile& handed) {
        if (handed.recordStays)
            LogLine(log_, "ERROR: The record of a change that was not made stays in the action log");
        if (!handed.recorded) {
            if (readAhead_) readAhead_->GiveBack(std::move(handed.bytes));
            return unrecorded("Create " + handed.path, handed.outcome.reason);
        }
        if (handed.outcome == WriteOutcome::present)
            return meetExisting(*handed.entry, handed.folder, handed.path, handed.contents, handed.bytes);
        if (handed.outcome != WriteOutcome::untouched) madeByRun_.insert(handed.path);
        return finish(*handed.entry, handed.folder, handed.path, handed.outcome, true, false, handed.bytes);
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
        madeByRun_.insert(path);
        CreatedFile created{&entry, folder, path, beforeRecord, actionLog_.markRecords()};
        installed = (asideBytes && fillsAside_.start(created, asideBytes, file, fill)) ||
                    settle(created, FillAndClose(*file, fill), bytes);
        return true;
    }

    // The end of a created file's install, once it is filled: damaged bytes
    // are never left in place, as a damaged file held whole is never written;
    // one that cannot go is the revert's.
    bool settle(const CreatedFile& created, WriteOutcome outcome, RefBuffer<>& bytes) {
        if (outcome == WriteOutcome::damaged) {
            writers_.settle(true);
            reportPayloadFailure(*created.entry, created.path, true);
            if (plat::current().files().deleteFile(created.path.c_str()) == 0) {
                withdraw(created.beforeRecord, created.afterRecord);
                return false;
            }
        }
        return finish(*created.entry, created.folder, created.path, outcome, true, false, bytes);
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
        const std::string unread = damaged ? engine_.PayloadReadFailure() : std::string();
        const std::string cause = !damaged         ? ": not in payload"
                                  : unread.empty() ? ": damaged payload: " + std::string(entry.alias)
                                                   : ": the payload could not be read: " + unread;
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
        EarlierInstallation::FolderRecord record{created, folder};
        if (created <= 0 && !earlier_.takeFolderRecord(folder, record)) return true;
        const PFileConsole::RecordMark beforeRecord = actionLog_.markRecords();
        if (WriteLogRecord(actionLog_, log_, {"DIR", std::to_string(record.levels), record.folder})) return true;
        const PPair<CharString, int> createdLevels(folder.c_str(), created);
        if (created <= 0 || RemoveCreatedDirectories(createdLevels, log_, nullptr, nullptr) == FolderRemoval::removed)
            withdraw(beforeRecord);
        return false;
    }

    // Takes the records written since mark out of the log and its copy.
    void withdraw(const PFileConsole::RecordMark& mark) { withdraw(mark, actionLog_.markRecords()); }

    // Takes the records written between the marks out, keeping later ones.
    void withdraw(const PFileConsole::RecordMark& from, const PFileConsole::RecordMark& to) {
        // What is left of the log may differ from what was forced at its length.
        forcedLogEnd_ = kNothingForced;
        if (!actionLog_.withdrawRecords(from, to))
            LogLine(log_, "ERROR: The record of a change that was not made stays in the action log");
    }

    // The same, and the saved copy of the file since backupMark, or since
    // savedMark in the saved files: a saved file whose change the log does
    // not record is refused at the restore.
    void withdraw(const PFileConsole::RecordMark& mark, int64_t backupMark, int64_t savedMark = kNothingBackedUp) {
        withdraw(mark);
        if (backupMark != kNothingBackedUp) forcedBackupEnd_ = kNothingForced;
        if (backupMark != kNothingBackedUp && !backup_.withdrawRecords(backupMark))
            LogLine(log_, "ERROR: The saved copy of a file that was not changed stays in the backup file");
        if (savedMark != kNothingBackedUp) forcedSavedEnd_ = kNothingForced;
        if (savedMark != kNothingBackedUp && !saved_.withdraw(savedMark))
            LogLine(log_, "ERROR: The saved copy of a file that was not changed stays in the saved files");
    }

    // A change the action log could not record is not made: nothing could
    // undo it.
    bool unrecorded(const std::string& change, const std::string& reason = plat::lastFailureText()) {
        report(change + ": the action log could not record it" + (reason.empty() ? "" : " (" + reason + ")"), true);
        return false;
    }

    // A file entry the run does not carry out: message for the log and the
    // error list, reason for the detail line.
    bool refuse(const std::string& path, const std::string& message, const char* reason) {
        LogLine(log_, "%s", message.c_str());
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
        const std::string line = "FAILED to back up " + path + ": " + error.getText().c_str();
        engine_.GetErrorList()->Add(line);
        if (ui_) ui_->AddDetailLine(line.c_str(), flush());
        return false;
    }

    // Saves the earlier bytes of a file the entry overwrites without a backup.
    bool saveOldBytes(const std::string& path, const FileContents& contents) {
        if (ui_) ui_->KeepAliveQuiet();
        const std::string error = saved_.save(path, ContentChecksum(contents.data, contents.length));
        if (error.empty()) return true;
        const std::string line = "FAILED to save " + path + ": " + error;
        LogLine(log_, "%s", line.c_str());
        engine_.GetErrorList()->Add(line.c_str());
        if (ui_) ui_->AddDetailLine(line.c_str(), flush());
        return false;
    }

    // Forces the action log, the backup file and the saved files to the disk
    // before a file that stands there is written over: else a power loss
    // could keep its new bytes and lose the record and the saved copy that
    // give its earlier ones back. Only what grew since the last force is
    // forced, so that a run that writes over nothing forces nothing here.
    // Empty, or why one could not be forced.
    std::string forceRecords() {
        const plat::FailureMark mark;
        const auto force = [&mark](int64_t end, int64_t& forced, const char* what, const auto& flush) {
            if (end == forced) return std::string();
            if (flush() != 0) {
                const std::string reason = mark.reasonSince();
                return std::string(what) + " could not be forced to the disk" + (reason.empty() ? "" : ": " + reason);
            }
            forced = end;
            return std::string();
        };
        std::string unforced = force(actionLog_.markRecords().position, forcedLogEnd_, "the action log",
                                     [this] { return actionLog_.flush(); });
        if (unforced.empty() && backup_.getMode() == BackupFile::kModeWrite)
            unforced =
                force(backup_.markRecords(), forcedBackupEnd_, "the backup file", [this] { return backup_.flush(); });
        if (unforced.empty())
            unforced = force(saved_.mark(), forcedSavedEnd_, "the saved files", [this] { return saved_.force(); });
        return unforced;
    }

    // A file that stands there is written where it stands, under every name
    // (inPlace), or beside and renamed over.
    WriteOutcome write(const std::string& path, const FileContents& contents, const ExistingFile& existing,
                       bool inPlace) {
        const PieceWritten shown = progressOf(contents.length);
        const WriteOutcome outcome = existing.exists ? RewriteExistingFile(path.c_str(), contents, inPlace, shown)
                                                     : WriteNewFile(path.c_str(), contents, shown);
        // A program running from the file keeps it busy.
        if (outcome == WriteOutcome::written || !existing.exists ||
            !engine_.StopRunningExe(ui_, path.c_str(), kStopProgramMilliseconds))
            return outcome;
        // With the program stopped, its file is free to be replaced.
        const WriteOutcome again = RewriteExistingFile(path.c_str(), contents, inPlace);
        return again == WriteOutcome::written ? again : WriteOutcome(WriteOutcome::cut, again.reason);
    }

    // A rewrite that failed part way leaves the file cut; neither the backup
    // (whose checksum is of the new bytes) nor the action log can bring the
    // earlier bytes back, so they go back now. Whether the file holds them
    // again, and the time it was last written: else the records stay, for
    // the revert to give both back.
    bool putBack(const std::string& path, const ExistingFile& existing) {
        if (!existing.readWhole) return false;
        FileContents earlier;
        earlier.data = existing.bytes.data();
        earlier.length = existing.bytes.size();
        if (RewriteExistingFile(path.c_str(), earlier, existing.links > 1) == WriteOutcome::written &&
            (existing.modifiedSeconds < 0 ||
             SetModifiedTime(path.c_str(), existing.modifiedSeconds, existing.modifiedNanoseconds) == 0)) {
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

    // The window's status line names the file whose bytes the current-file
    // bar shows, the file filled aside while the run waits for it; the
    // console's lines stay those of the run's files.
    void showAsideBytes(const CreatedFile& created, const FileBytes& written) {
        if (ui_ && ui_->IsGraphical()) nameOnStatus(created.path);
        showFileBytes(written);
    }

    // Once settled, a file filled aside gives the status line back to the
    // run's current file.
    bool settleAside(const CreatedFile& created, WriteOutcome outcome) {
        RefBuffer<> none;
        const bool installed = settle(created, std::move(outcome), none);
        nameOnStatus(runStatus_);
        return installed;
    }

    void nameOnStatus(const std::string& path) {
        if (!ui_ || path == shownStatus_) return;
        ui_->SetStatusText(path.c_str());
        shownStatus_ = path;
    }

    Wini& engine_;
    InstallerUI* ui_;
    PFileConsole& actionLog_;
    BackupFile& backup_;
    SavedFiles& saved_;
    PayloadReadAhead* readAhead_;
    PConsole* log_;
    EarlierInstallation earlier_;
    // Without a backup file to put in place, none of the bytes saved would last.
    bool backupFileNamed_ = false;
    int index_ = 0;
    int count_ = 0;
    const std::thread::id runThread_ = std::this_thread::get_id();
    int shownFilePercent_ = -1;
    // The run's current file, and the file the status line names now.
    std::string runStatus_;
    std::string shownStatus_;
    bool filesSaved_ = false;
    std::set<std::string> writtenFolders_;
    // The files the run made where none was, whose bytes are its own.
    std::unordered_set<std::string> madeByRun_;
    // The files the run wrote over whose earlier bytes it saved, with
    // whether into the backup file (else with the saved files).
    std::unordered_map<std::string, bool> savedByRun_;
    // The files whose bytes the run recorded in an MD5 record.
    std::unordered_set<std::string> digested_;
    // The files of more names the run wrote where they stand, by identity,
    // with the name it wrote them under.
    std::map<std::pair<uint64_t, uint64_t>, std::string> rewrittenInPlace_;
    // Where the action log, the backup file and the saved files ended when
    // they were last forced to the disk.
    int64_t forcedLogEnd_ = kNothingForced;
    // A file that holds its header alone keeps nothing to lose.
    int64_t forcedBackupEnd_ = BackupFile::kHeaderSize;
    int64_t forcedSavedEnd_ = BackupFile::kHeaderSize;
    // The folders made ready, each with whether the run made it.
    std::map<std::string, bool> readyFolders_;
    EarlyFlush earlyFlush_{kEarlyFlushBytes};
    // Held by a writer while it writes a record or takes one out. The run's
    // thread writes records only while no writer has a file.
    std::mutex logMutex_;
    SmallFileWriters writers_{WriterCount(), [this](const std::vector<HandedFile*>& files) { writeHanded(files); },
                              [this](HandedFile& handed) { return settleHanded(handed); }};
    // Last: its fills end before anything they use goes.
    FillsAside fillsAside_{
        static_cast<size_t>(std::clamp(plat::linuxThreads().allowedProcessorCount() / 2, 1, kMostFillsAside)),
        [this](const CreatedFile& created, WriteOutcome outcome) { return settleAside(created, std::move(outcome)); },
        [this](const CreatedFile& created, const FileBytes& written) { showAsideBytes(created, written); }};
};

FileInstaller::FileInstaller(Wini& engine, InstallerUI* ui, PFileConsole& actionLog, BackupFile& backup,
                             SavedFiles& saved, PayloadReadAhead* readAhead)
    : run_(std::make_unique<Run>(engine, ui, actionLog, backup, saved, readAhead)) {}

FileInstaller::~FileInstaller() = default;

bool FileInstaller::install(const FileEntry& entry, int index, int count) { return run_->install(entry, index, count); }

bool FileInstaller::finishFillsAside() { return run_->finishFillsAside(); }

bool FileInstaller::filesSaved() const { return run_->filesSaved(); }

const std::set<std::string>& FileInstaller::writtenFolders() const { return run_->writtenFolders(); }

int FileInstaller::earlyFlushFailure(std::string& folder) { return run_->earlyFlushFailure(folder); }
