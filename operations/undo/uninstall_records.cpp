/*
 * Undoes a run's log records one by one and reports what could not be undone. UndoRecord reads a
 * record's kind and either undoes it at once, as for variables, shortcuts and firewall rules, or
 * stores it for a later pass, as for folders, registry entries and made ini parts.
 * RemoveMadeIniParts and RemoveEmptiedVariables work on lists filled that way, so they have to run
 * after UndoRecords. A file that could not be deleted goes into undeleted_, which later explains
 * why its folders stay.
 */
#include "operations/undo/uninstall_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "operations/windows/firewall_exceptions.h"
#include "operations/windows/ini_files.h"
#include "operations/windows/system_environment.h"
#include "utility/files.h"

namespace {

constexpr int kStopWaitMilliseconds = 2000;

// Record text past this many characters is cut off before it is read.
constexpr size_t kFirewallTextLimit = 2603;

// Shown in the details when the service is stopped; the error list gets a line that names the
// exception instead.
constexpr const char* kFirewallServiceStopped =
    "Firewall: Service is NOT switched on and no exceptions can be removed!";

}  // namespace

namespace undo {

void UninstallRun::UndoRecords() {
    for (RecordLine& record : records_) {
        if (record.whole) {
            UndoRecord(record.text);
        } else {
            // The missing end could belong to a path or a name, so nothing of a cut record is
            // undone.
            LeaveRecord(record.text, "it was cut short");
        }
        SetProgress();
    }
}

void UninstallRun::UndoRecord(std::string& record) {
    LogRecordKind kind = LogRecordKind::None;
    switch (ReadLogRecord(record, kind)) {
        case LogRecordReading::record:
            break;
        case LogRecordReading::unknown:
            return PassOver(record);
        case LogRecordReading::malformed:
            // The registry records' reader names them, with the warning
            // that their readers have always given.
            if (kind != LogRecordKind::RegKey && kind != LogRecordKind::RegVal)
                return LeaveRecord(record, "it is malformed");
            break;
    }
    // line is the whole record and text what follows its kind field; the handlers differ in which
    // they take. A payload of NONE matters to the environment and ini cases alone.
    char* line = record.data();
    char* text = line;
    SkipTabField(text);
    const bool nothingToUndo = std::strcmp(text, "NONE") == 0;
    switch (kind) {
        case LogRecordKind::Dir:
            CollectDirectory(line);
            break;
        case LogRecordKind::File:
            UndoFile(line);
            break;
        case LogRecordKind::Env:
            if (nothingToUndo) break;
            UndoEnvironmentChange(text);
            environmentChanged_ = true;
            break;
        case LogRecordKind::Ini:
            if (!nothingToUndo) Count(engine_.RevertIniFile(text, ui_) == 1);
            break;
        case LogRecordKind::Shortcut:
            RemoveShortcut(text);
            break;
        case LogRecordKind::Firewall:
            if (!engine_.RemoveFirewallRule(text, ui_)) {
                failed_ = true;
                LogLine(log_, "ERROR: Uninstall: Failed to undo a FirwallAction (%s)!", text);
            }
            break;
        case LogRecordKind::RegKey:
            CollectRegistryKey(line);
            break;
        case LogRecordKind::RegVal:
            CollectRegistryValue(line);
            break;
        case LogRecordKind::RegPrior:
            CollectPriorRegistryValue(line);
            break;
        case LogRecordKind::FirewallPrior:
            PutBackFirewallState(line);
            break;
        case LogRecordKind::IniPartMade:
            // Copied to strings, as the views point into the record's text. The kind field stays
            // in front, so index 1 is SECTION or FILE, 2 the file and 3 the section.
            madeIniParts_.emplace_back();
            for (const std::string_view field : SplitLogFields(line)) madeIniParts_.back().emplace_back(field);
            break;
        case LogRecordKind::VariableItem:
            NoteVariableItem(line);
            break;
        // Taken with the backup file's restore, by a revert's own pass, and
        // with the file's record.
        case LogRecordKind::FileTime:
        case LogRecordKind::NameKept:
        case LogRecordKind::FileDigest:
        case LogRecordKind::None:
            break;
    }
}

// Drops the kind field, so a note starts with MADE or NOSEPARATOR, followed by the variable and,
// for NOSEPARATOR, the item. The reading's result is ignored because UndoRecord has already read
// the same text as a valid record.
void UninstallRun::NoteVariableItem(const char* line) {
    LogRecordKind kind = LogRecordKind::None;
    std::vector<std::string_view> fields;
    static_cast<void>(ReadLogRecord(line, kind, &fields));
    variableItems_.emplace_back(fields.begin() + 1, fields.end());
}

// CREATE with FOO matches the note MADE, FOO; ADD with PATH and an item matches NOSEPARATOR, PATH
// and the same item. Without a match itemFields stays empty and the change is reverted all the
// same.
void UninstallRun::UndoEnvironmentChange(char* payload) {
    // The note written right before a change's record, or an earlier one
    // whose change it is.
    const std::vector<std::string_view> fields = SplitLogFields(payload);
    std::vector<std::string> itemFields;
    for (auto note = variableItems_.rbegin(); note != variableItems_.rend(); ++note) {
        const bool made = (*note)[0] == "MADE" && fields[0] == "CREATE" && fields.size() == 2;
        const bool unseparated =
            (*note)[0] == "NOSEPARATOR" && fields[0] == "ADD" && fields.size() == 3 && fields[2] == (*note)[2];
        if ((!made && !unseparated) || fields[1] != (*note)[1]) continue;
        itemFields = std::move(*note);
        // A note serves one change, so it is erased before another record can match it.
        // std::next(note).base() is the forward iterator to the same element. The erase
        // invalidates note, so the loop has to end here.
        variableItems_.erase(std::next(note).base());
        if (made) madeVariables_.push_back(itemFields[1]);
        break;
    }
    Count(RevertSystemVariable(payload, itemFields, ui_, errorList_) == 1);
}

// Needs the environment records undone first, as an item not yet taken out would make the variable
// look in use. One that cannot be read, or still holds something, stays.
void UninstallRun::RemoveEmptiedVariables() {
    for (const std::string& name : madeVariables_) {
        std::string value;
        uint32_t type = 0;
        if (GetSystemEnvironmentValue(name.c_str(), value, type) == 1 && value.empty())
            Count(RemoveSystemVariable(name.c_str(), ui_, errorList_) == 1);
    }
}

// The order of the tests matters. A created file already handled through its saved bytes is left
// alone first, then one the entry needs is put off, then a failed modification file stays. The
// created files that remain are the ones deleted here.
void UninstallRun::UndoFile(const char* line) {
    std::string kind;
    const char* path = nullptr;
    ParseFileRecord(line, kind, path);
    if (const char* refusal = RecordPathRefusal(path)) {
        LogLine(log_, "WARNING: Uninstall: a FILE record names %s; it is left: %s", refusal, path);
        LeaveRecord(line, (std::string("it names ") + refusal).c_str());
        return;
    }
    // A file that had earlier bytes got them back, or stays named.
    if (kind == "CREATE" && savedHandled_.count(path) != 0) return;
    if (kind == "CREATE" && NeededByEntry(path)) {
        // entryFiles_ alone sets this, not the modification files, and DeleteEntry checks it
        // before it removes the entry. The file itself waits in createdEntryFiles_, from which
        // FilesAfterEntry lists it for deletion.
        entryCommandCreated_ = entryCommandCreated_ || ListsPath(entryFiles_, path);
        createdEntryFiles_.emplace_back(path);
    } else if (kind == "CREATE" && ListsPath(failedModificationFiles_, path)) {
        Detail(std::string("Left ") + path);
    } else if (kind == "CREATE") {
        DeleteCreatedFile(path);
    } else if (handled_.count(path) == 0) {
        // Without its saved bytes an overwritten file is still the only
        // copy of what it holds: it stays. A run ended part way saved the
        // file whole before it wrote over it.
        if (options_.deadRun) return Detail(std::string("Unchanged ") + path);
        KeepFile(path);
    }
}

// A missing file is told but is no failure, so a repeated uninstall can get past it. After other
// errors the path goes into undeleted_, which keeps RemoveDirectories from trying the folders
// above it.
void UninstallRun::DeleteFile(const char* path) {
    if (ui_) ui_->KeepAliveQuiet();
    const int error = DeleteWithoutLinks(path);
    if (error == plat::kErrorSuccess) {
        Detail(std::string("Delete ") + path);
    } else if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) {
        Detail(std::string("Missing ") + path);
    } else {
        const std::string line =
            std::string("FAILED to delete ") + path + ": " +
            (error == plat::kErrorStoppedOnSymlink ? "a folder on its way is a symbolic link" : plat::errorText(error));
        Detail(line);
        Fail(line);
        undeleted_.emplace_back(path);
    }
}

int UninstallRun::DeleteWithoutLinks(const char* path) {
    // There is one retry at most, and only when StopProgramOfFile reports success; otherwise the
    // first error is the result.
    int error = heldFolders_.deleteFile(path);
    // A program running from the file holds it until it is stopped.
    if (error == plat::kErrorSharingViolation && engine_.StopProgramOfFile(ui_, path, kStopWaitMilliseconds))
        error = heldFolders_.deleteFile(path);
    return error;
}

// A backup file that is gone can never give the bytes back, so the path is named as lost; in other
// states the failure tells why the restore did not happen.
void UninstallRun::KeepFile(const char* path) {
    if (backup_ == BackupState::Gone) return NameLost(path, "the backup file " + backupPath_ + " is gone");
    Detail(std::string("Left ") + path);
    Fail(std::string("FAILED to restore ") + path + ": " + NotRestoredReason(backup_, backupUnopened_));
}

// Compares the file with its recorded digest before deleting it. Without a digest there is nothing
// to compare, and the file goes whatever it holds.
void UninstallRun::DeleteCreatedFile(const char* path) {
    const auto recorded = createdDigests_.find(path);
    // A revert's files are the run's own, cut short too where it ended.
    if (recorded == createdDigests_.end() || options_.revertsRun) return DeleteFile(path);
    std::string standing;
    const int error = StandingFileDigest(path, standing);
    // Missing, or beyond a link on the way: told as any deletion tells it.
    if ((error == plat::kErrorSuccess && standing == recorded->second) || error == plat::kErrorFileNotFound ||
        error == plat::kErrorPathNotFound || error == plat::kErrorStoppedOnSymlink)
        return DeleteFile(path);
    // Neither a failure nor an entry in undeleted_: the changed file counts as someone else's, so
    // RemoveDirectories later reports its folder as holding files the installation did not make.
    if (error == plat::kErrorSuccess) {
        LogLine(log_, "Uninstall: %s holds other bytes than the installation wrote; it is left", path);
        return Detail(std::string("Left ") + path + ": other bytes stand there");
    }
    // Unread, it may hold the installation's bytes or anyone else's.
    const std::string line =
        std::string("FAILED to delete ") + path +
        ": it could not be read to compare it with the bytes the installation wrote: " + plat::errorText(error);
    Detail(line);
    Fail(line);
    undeleted_.emplace_back(path);
}

// The path is the payload's second field. A separate pointer skips to it, so that payload still
// goes to the engine whole.
void UninstallRun::RemoveShortcut(char* payload) {
    const char* path = payload;
    SkipTabField(path);
    if (const char* refusal = RecordPathRefusal(path))
        return LeaveRecord(std::string("SHORTCUT\t") + payload, (std::string("it names ") + refusal).c_str());
    // A shortcut that is gone already is no failure, as a missing file is not.
    if (KUtils::isMissing(path)) return Detail(std::string("Missing ") + path);
    Count(engine_.RemoveShortcut(payload, ui_) == 1);
}

// A record that does not parse is left before anything in the firewall is touched.
void UninstallRun::PutBackFirewallState(const char* line) {
    PriorFirewallException prior;
    if (!ParsePriorFirewallException(line, prior)) return LeaveRecord(line, "it is malformed");
    Count(PutBackFirewallException(prior, ui_, errorList_, log_));
}

// The ini sections and files the install made go once every key is undone,
// each only when it holds nothing of anyone else's; the sections first, as a
// made file holds its made section.
void UninstallRun::RemoveMadeIniParts() {
    // The mark is taken before each attempt, so reasonSince covers that attempt alone; when it has
    // no reason, otherwise stands in.
    const auto failed = [this](const std::string& what, const plat::FailureMark& mark, const char* otherwise) {
        const std::string reason = mark.reasonSince();
        const std::string line = "FAILED to " + what + ": " + (reason.empty() ? otherwise : reason);
        Detail(line);
        Fail(line);
    };
    for (const std::vector<std::string>& part : madeIniParts_) {
        const plat::FailureMark mark;
        // The first test short-circuits, so part[3] is read for a SECTION alone and the files wait
        // for the second loop.
        if (part[1] != "SECTION" || RemoveMadeIniSection(part[2].c_str(), part[3].c_str())) continue;
        failed("remove [" + part[3] + "] from " + part[2], mark, "the file could not be written");
    }
    for (const std::vector<std::string>& part : madeIniParts_) {
        const plat::FailureMark mark;
        if (part[1] != "FILE" || RemoveMadeIniFile(part[2].c_str())) continue;
        failed("delete " + part[2], mark, "the file could not be deleted");
    }
}

}  // namespace undo

// Null text counts as empty, matches neither APP nor PORT and returns false without a message from
// here. The caller has to report that case itself, as UndoRecord does with its log line.
bool Wini::RemoveFirewallRule(const char* recordText, InstallerUI* ui) {
    const std::string text = std::string(recordText ? recordText : "").substr(0, kFirewallTextLimit);
    const char* rest = text.c_str();
    SkipTabField(rest);
    const bool application = text.compare(0, 3, "APP") == 0;
    const plat::FailureMark mark;
    int code = 0;
    if (application) {
        code = RemoveFirewallApplication(rest);
    } else if (text.compare(0, 4, "PORT") == 0) {
        code = RemoveFirewallPorts(rest);
    } else {
        return false;
    }
    // For APP, a tab and Tool, the detail line reads "Removed application from firewall: Tool".
    const std::string change = std::string(application ? " application" : " port") + " from firewall: " + rest;
    if (code == 0) {
        if (ui) ui->AddDetailLine(("Removed" + change).c_str(), 0);
        return true;
    }
    // A stopped service keeps its exceptions, which open the firewall again
    // once it runs.
    std::string failure = "FAILED to remove" + change;
    // Code 1 is the stopped service; other non-zero codes take their reason from the mark set
    // before the removal.
    if (code == 1) {
        failure += " (the firewall service is not running)";
    } else {
        const std::string reason = mark.reasonSince();
        failure += ": " + (reason.empty() ? std::string("the firewall refused it") : reason);
    }
    if (ui) ui->AddDetailLine(code == 1 ? kFirewallServiceStopped : failure.c_str(), 0);
    if (GetErrorList()) GetErrorList()->Add(failure.c_str());
    return false;
}
