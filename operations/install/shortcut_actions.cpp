#include <cstring>
#include <string>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/errors.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/undo/backup_file.h"
#include "operations/undo/records_first.h"
#include "operations/install/description_fields.h"
#include "operations/undo/earlier_records.h"
#include "operations/undo/uninstall.h"
#include "operations/windows/change_report.h"
#include "operations/windows/shortcuts.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/text.h"

namespace {

constexpr int kShortcutRecordSize = 4096;
constexpr const char* kDefaultShortcutDescription = "Orvik Group installer shortcut";

int ShortcutKind(const char* type) {
    if (!type) return 0;
    if (std::strcmp(type, "Symlink") == 0) return kSymlinkShortcut;
    if (std::strcmp(type, "File") == 0) return kFileShortcut;
    if (std::strcmp(type, "URL") == 0) return kInternetShortcut;
    if (std::strcmp(type, "Uninstall") == 0) return kUninstallShortcut;
    return 0;
}

// Makes the shortcut of request in place of someone else's file at its link
// path. That file's bytes go to backup (null: no backup file is open, and the
// file is left) and actionLog (may be null) records the path "FILE" "OVER"
// first, so that every uninstall, a released one too, puts the file back and
// none deletes it. The shortcut is made at a temporary path first, so that
// the checksum saved is that of the bytes then put in place, which replace
// the file whole. The detail lines go to ui, failures also to errorList and
// engineLog. 1, or 0 with the file left as it was.
int ReplaceFileWithShortcut(Installer& engine, const ShortcutRequest& request, BackupFile* backup, PConsole* actionLog,
                            PConsole* engineLog, InstallerUI* ui, ErrorList* errorList) {
    const std::string linkPath = request.linkPath ? request.linkPath : "";
    const auto refuse = [&](const std::string& cause) {
        ReportShortcutCreation(ui, errorList, linkPath.c_str(), false, cause);
        const std::string message =
            "ERROR: The shortcut " + linkPath + " was not made in place of the file there: " + cause;
        LogLine(engineLog, "%s", message.c_str());
        if (errorList) errorList->Add(message.c_str());
        return 0;
    };
    if (!ShortcutPathFits(linkPath.c_str())) {
        ReportShortcutCreation(ui, errorList, linkPath.c_str(), false, kShortcutPathTooLong);
        return 0;
    }
    char backupPath[kPathSize] = {};
    // Bytes saved to a backup file that is never put in place would not last.
    if (!backup || engine.GetInstallBackupFile(backupPath, sizeof backupPath) != 0 || !backupPath[0])
        return refuse("no backup file could keep it");
    // A blanked path would put the file back elsewhere.
    if (BreaksLogRecord(linkPath)) return refuse("its path holds a tab or a line break");
    std::string bytes;
    const plat::FailureMark mark;
    if (!StagedShortcutBytes(engine, request, bytes)) {
        const std::string reason = mark.reasonSince();
        ReportShortcutCreation(ui, errorList, linkPath.c_str(), false, reason.empty() ? kShortcutNotWritten : reason);
        return 0;
    }
    // The checksum of what will be there, which the uninstall finds before it
    // puts the saved file back.
    if (ui) ui->KeepAliveQuiet();
    const int64_t beforeCopy = backup->markRecords();
    const KUtils::ErrorChain saved = backup->addFile(linkPath.c_str(), static_cast<int>(linkPath.size()) + 1,
                                                     ContentChecksum(bytes.data(), bytes.size()), true);
    if (saved.isSet()) return refuse(std::string("it could not be backed up: ") + saved.getText().c_str());
    if (ui) ui->AddDetailLine(("Back up " + linkPath).c_str(), 0);
    if (actionLog && !WriteLogRecord(*actionLog, engineLog, {"FILE", "OVER", linkPath})) {
        // The restore refuses a copy that the action log does not record.
        if (!backup->withdrawRecords(beforeCopy))
            LogLine(engineLog, "ERROR: The saved copy of %s stays in the backup file", linkPath.c_str());
        return refuse("the action log could not record it");
    }
    // A replace that fails leaves the file whole; its copy and record stay,
    // and the restore, finding other bytes than the shortcut's, leaves it.
    if (const int status = plat::current().files().replaceFile(linkPath.c_str(), bytes, plat::ReplaceOptions{}))
        return refuse("writing it failed: " + plat::errorText(status));
    ReportShortcutCreation(ui, errorList, linkPath.c_str(), true, {});
    return 1;
}

}  // namespace

int Wini::ShortcutActions(PConsole* actionLog, InstallerUI* ui) { return ShortcutActions(actionLog, ui, nullptr); }

int Wini::ShortcutActions(PConsole* actionLog, InstallerUI* ui, BackupFile* backup) {
    int result = 0;
    ShortcutOwnership owners([this] { return EarlierInstallationRecords(*this); });
    for (int element = description_.findNext("Shortcuts", -1); element >= 0;
         element = description_.findNext("Shortcuts", element)) {
        PList<int> children(16);
        description_.getChildren(element, &children);
        for (int i = 0; i < children.getCount(); ++i) {
            const int node = *children.getItem(i);
            const int kind = ShortcutKind(description_.getAttribute(node, "Type"));
            const char* dest = description_.getAttribute(node, "Dest");
            const char* name = description_.getNode(node)->getText();
            const char* targetText = description_.getAttribute(node, "Target");
            if (!NodeConditionHolds(node) || !kind || !dest || !name) continue;
            if ((!targetText && kind != kUninstallShortcut) ||
                KUtils::compareTextNoCase(description_.getNode(node)->getName(), "Add") != 0)
                continue;
            // Expanded whole: the folder operations and the shortcut's save
            // refuse a text they cannot hold.
            std::string folder = ExpandWholeText(*this, dest) + '\\';
            CollapsePathSeparators(folder);
            std::string startPath = ExpandWholeText(*this, description_.getAttribute(node, "StartPath"));
            CollapsePathSeparators(startPath);
            std::string target = ExpandWholeText(*this, targetText);
            // An address keeps the "//" after its scheme.
            if (kind != kInternetShortcut) CollapsePathSeparators(target);
            const std::string arguments = ExpandWholeText(*this, description_.getAttribute(node, "Arguments"));
            const std::string shortcutPath = folder + name;
            const char* refusal = UnusableDestinationReason(folder);
            std::string cause = refusal ? std::string("its folder ") + refusal : std::string();
            if (cause.empty()) cause = MakeRecordedFolder(actionLog, GetLog(), folder);
            if (!cause.empty()) {
                ReportShortcutCreation(ui, GetErrorList(), shortcutPath.c_str(), false, cause);
                const std::string message = "ERROR: The shortcut " + shortcutPath + " was not made: " + cause;
                Log("%s", message.c_str());
                GetErrorList()->Add(message.c_str());
                result = 1;
                break;
            }
            const char* description = description_.getAttribute(node, "Description");
            const ShortcutRequest request{kind,
                                          shortcutPath.c_str(),
                                          target.c_str(),
                                          description ? description : kDefaultShortcutDescription,
                                          arguments.c_str(),
                                          startPath.c_str()};
            // A file that is not the product's is saved and put back by the
            // uninstall, never taken over.
            const ShortcutPlace place = owners.placeOf(shortcutPath.c_str());
            if (place == ShortcutPlace::foreign || place == ShortcutPlace::replaced) {
                if (place == ShortcutPlace::replaced) {
                    // Its saved copy could no longer be told from the shortcut.
                    const std::string cause = "another shortcut of the run took the place of the file there";
                    ReportShortcutCreation(ui, GetErrorList(), shortcutPath.c_str(), false, cause);
                    const std::string message = "ERROR: The shortcut " + shortcutPath + " was not made: " + cause;
                    Log("%s", message.c_str());
                    GetErrorList()->Add(message.c_str());
                } else if (ReplaceFileWithShortcut(*this, request, backup, actionLog, GetLog(), ui, GetErrorList())) {
                    owners.noteReplaced(shortcutPath.c_str());
                    continue;
                }
                result = 1;
                break;
            }
            RecordsFirst records(actionLog, GetLog());
            if (actionLog && !records.write({{"SHORTCUT", {"CREATE", shortcutPath}}})) {
                ReportShortcutCreation(ui, GetErrorList(), shortcutPath.c_str(), false, kNotRecorded);
                result = 1;
                break;
            }
            char record[kShortcutRecordSize] = {};
            if (!CreateShortcut(kind, shortcutPath.c_str(), target.c_str(), request.description, arguments.c_str(),
                                startPath.c_str(), record, sizeof record, ui)) {
                records.withdraw();
                result = 1;
                break;
            }
            if (!records.keep()) {
                result = 1;
                break;
            }
            owners.noteMade(shortcutPath.c_str());
        }
        if (ui) ui->AddDetailLine(nullptr, 1);
    }
    return result;
}
