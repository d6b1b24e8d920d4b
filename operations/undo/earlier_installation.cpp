/*
 * Keeps what an earlier installation needs to be uninstalled again while the current run
 * uninstalls it, and lists which of its logged changes a revert does not bring back. Keep saves
 * the uninstall entry first, then copies the log and the backup file the log names, recording each
 * as a run file for a run that ends part way. PutBack moves the copies back and rewrites the
 * entry. The destructor deletes the files whose paths are still set, so clearing a path is how a
 * file is left alone.
 */
#include "operations/undo/earlier_installation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_log.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "operations/undo/trusted_action_log.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"

namespace {

using EarlierStream = std::unique_ptr<FILE, int (*)(FILE*)>;

}  // namespace

std::vector<std::string> ChangesOnlyTheUninstallUndoes(FILE* log) {
    std::vector<std::string> changes;
    // The search keeps the order of first appearance: two records that give the same text leave
    // one line.
    const auto add = [&changes](std::string change) {
        if (std::find(changes.begin(), changes.end(), change) == changes.end()) changes.push_back(std::move(change));
    };
    std::string line;
    while (Installer::ReadLogLine(log, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        LogRecordKind kind = LogRecordKind::None;
        std::vector<std::string_view> fields;
        // Lines that are not whole records are skipped, and the test of fields[0] below relies on
        // this.
        if (ReadLogRecord(line, kind, &fields) != LogRecordReading::record) continue;
        // A field that a short record lacks reads as empty text instead of reaching past the end
        // of fields.
        const auto field = [&fields](size_t i) { return i < fields.size() ? std::string(fields[i]) : std::string(); };
        // Told by its keyword and not by its kind, so it is settled before the switch.
        if (fields[0] == kModificationKeyword) {
            add("the change to " + field(2));
            continue;
        }
        switch (kind) {
            case LogRecordKind::Env:
                add("the environment variable " + field(2));
                break;
            case LogRecordKind::Ini:
                add("the value " + field(4) + " in [" + field(3) + "] of " + field(2));
                break;
            case LogRecordKind::Firewall:
                // With "PORT" in field 1 and "8080" in field 2 this gives "the firewall exception
                // for port 8080"; with anything else in field 1, field 2 is named alone.
                add("the firewall exception for " + std::string(field(1) == "PORT" ? "port " : "") + field(2));
                break;
            case LogRecordKind::RegKey:
                add("the registry key " + field(2) + "\\" + field(3));
                break;
            case LogRecordKind::RegVal:
                add("the registry value \"" + field(3) + "\" of " + field(1) + "\\" + field(2));
                break;
            // Other kinds add nothing, so a new kind that only an uninstall undoes needs its own
            // case here.
            default:
                break;
        }
    }
    return changes;
}

std::string NotPutBackHeading(const std::string& name) {
    return "What the uninstall of \"" + name + "\" undid of it is not put back:";
}

// Defined where KeptEarlierInstallation is a complete type, as delete needs in order to run its
// destructor.
void Wini::DeleteKeptEarlierInstallation::operator()(KeptEarlierInstallation* earlier) const { delete earlier; }

KeptEarlierInstallation::~KeptEarlierInstallation() {
    // Left to the next run, which puts the installation back from them.
    if (plat::runFilesLeftToNextHolder()) return;
    for (const KeptFile& file : files_)
        if (!file.copy.empty()) plat::current().files().deleteFile(file.copy.c_str());
    if (!entryFile_.empty()) plat::current().files().deleteFile(entryFile_.c_str());
}

std::string KeptEarlierInstallation::Keep(Installer& engine, const char* name, const char* logPath,
                                          const char* logCopy) {
    // Returns at the first thing that cannot be kept; what was saved until then stays listed for
    // the destructor.
    if (const int error = SaveUninstallEntry(name, entry_))
        return "its uninstall entry could not be read (" + plat::errorText(error) + ")";
    if (!KeepEntry(engine)) return "its uninstall entry could not be saved";
    // Copied where it lies, with its permissions and time, but only as it
    // was judged.
    if (!KeepCopy(engine, logPath) || !SameFileBytes(files_.back().copy.c_str(), logCopy))
        return std::string("its action log ") + logPath + " could not be copied";
    const EarlierStream log(OpenFileUtf8(logCopy, "rb"), std::fclose);
    if (!log) return std::string("its action log ") + logPath + " could not be read";
    // Both lines are read into the same string, so the second one stays. The stream then stands at
    // the third line, from where ChangesOnlyTheUninstallUndoes reads on.
    std::string backupPath;
    // The description's path, then the backup file's.
    for (int line = 0; line < 2; ++line) Installer::ReadLogLine(log.get(), backupPath);
    TrimTrailingSpace(backupPath);
    notPutBack_ = ChangesOnlyTheUninstallUndoes(log.get());
    if (backupPath.empty()) return "";
    FILE* opened = nullptr;
    plat::FileTrust trust = plat::FileTrust::trusted;
    // One that is missing, or that others may change, is none its uninstall
    // could use either.
    if (plat::current().files().openTrustedFile(backupPath.c_str(), opened, trust) != 0 || !opened) return "";
    // Opened only as a test, since KeepCopy works from the path.
    std::fclose(opened);
    if (!KeepCopy(engine, backupPath)) return "its backup file " + backupPath + " could not be copied";
    return "";
}

// Leaves files_ and notPutBack_ as they are, so on a fresh object PutBack has just the entry to
// restore.
std::string KeptEarlierInstallation::KeepEntryOnly(Installer& engine, const char* name) {
    if (const int error = SaveUninstallEntry(name, entry_))
        return "its uninstall entry could not be read (" + plat::errorText(error) + ")";
    return KeepEntry(engine) ? "" : "its uninstall entry could not be saved";
}

bool KeptEarlierInstallation::KeepCopy(Installer& engine, const std::string& path) {
    char copy[kPathSize];
    if (engine.MakeTempFileName(copy, sizeof copy) != 0) return false;
    // Listed at once, so that a copy that failed half way is deleted too.
    files_.push_back({path, copy});
    // Recorded only after the copy is complete, so no record names a half-made one. The order of
    // the fields matters: EarlierChangesNotPutBack reads the copy's path from the second.
    return plat::current().files().copyFile(path.c_str(), copy) == 0 &&
           plat::recordRunFile(plat::RunFileRole::keptFile, {path, copy}) == 0;
}

bool KeptEarlierInstallation::KeepEntry(Installer& engine) {
    char copy[kPathSize];
    if (engine.MakeTempFileName(copy, sizeof copy) != 0) return false;
    // Set before the file is opened, so that a failed write still leaves the destructor a path to
    // delete.
    entryFile_ = copy;
    const std::string text = SavedUninstallEntryText(entry_);
    FILE* file = OpenFileUtf8(copy, "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail only then. The name is encoded here and decoded again
    // by EarlierChangesNotPutBack.
    return std::fclose(file) == 0 && written &&
           plat::recordRunFile(plat::RunFileRole::earlierEntry, {EncodeLogField(entry_.name), copy}) == 0;
}

// Goes on after a failure, so one file that cannot be moved stops neither the others nor the
// entry.
std::vector<std::string> KeptEarlierInstallation::PutBack() {
    std::vector<std::string> failures;
    for (KeptFile& file : files_) {
        if (file.copy.empty()) continue;
        // There are three outcomes. A moved copy is no longer there to delete; one whose bytes
        // already stand at the path stays listed and goes with the object; any other failure is
        // reported and its copy is left for the user.
        const int moved = plat::current().files().moveFile(file.copy.c_str(), file.path.c_str());
        if (moved == 0) {
            file.copy.clear();
        } else if (moved != plat::kErrorAlreadyExists || !SameFileBytes(file.copy.c_str(), file.path.c_str())) {
            // A file of the same name that differs may be this run's log,
            // kept for what its revert could not undo. The copy stays too.
            failures.push_back("FAILED to put back " + file.path + " of the earlier installation: " +
                               plat::errorText(moved) + "; it is kept at " + file.copy);
            // Cleared only after the message has named it, so that the destructor leaves this copy
            // in place.
            file.copy.clear();
        }
    }
    if (const int error = RestoreUninstallEntry(entry_)) {
        failures.push_back("FAILED to write back the uninstall entry " + UninstallEntryKey(entry_.name.c_str()) +
                           " of the earlier installation: " + plat::errorText(error));
        // The next run writes it back from its saved values.
        entryFile_.clear();
    } else {
        // entryFile_ stays set here, as the saved entry is no longer needed and may go with the
        // object.
        entryRestored_ = true;
    }
    return failures;
}
