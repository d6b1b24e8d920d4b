/*
 * Creates the shortcuts that the description's "Shortcuts" elements ask for and records each step
 * in the action log, when there is one. For each "Add" child it expands the texts, makes the
 * folder, records the levels made, and only then makes and records the shortcut. A failure ends
 * the current element, while later elements are still handled, and the result stays 1.
 */
#include <cstring>
#include <string>

#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/action_log.h"
#include "operations/description_fields.h"
#include "operations/uninstall.h"
#include "operations/windows/shortcuts.h"
#include "operations/windows/wini.h"
#include "utility/text.h"

namespace {

// What a shortcut's text may expand to: 1559 bytes and a NUL.
constexpr int kShortcutTextSize = 1560;
constexpr int kShortcutRecordSize = 4096;
constexpr const char* kDefaultShortcutDescription = "Orvik Group installer shortcut";

// Matches the type by exact case. 0 means missing or unknown, which the caller uses to skip the
// entry, so no real kind may be 0.
int ShortcutKind(const char* type) {
    if (!type) return 0;
    if (std::strcmp(type, "Symlink") == 0) return kSymlinkShortcut;
    if (std::strcmp(type, "File") == 0) return kFileShortcut;
    if (std::strcmp(type, "URL") == 0) return kInternetShortcut;
    if (std::strcmp(type, "Uninstall") == 0) return kUninstallShortcut;
    return 0;
}

}  // namespace

int Wini::ShortcutActions(PConsole* actionLog, InstallerUI* ui) {
    int result = 0;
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
            // An entry that does not apply or is incomplete is skipped without an error, and its
            // siblings still go on.
            if (!NodeConditionHolds(node) || !kind || !dest || !name) continue;
            // Only an uninstall shortcut may come without a target.
            if ((!targetText && kind != kUninstallShortcut) ||
                KUtils::compareTextNoCase(description_.getNode(node)->getName(), "Add") != 0)
                continue;
            std::string folder;
            std::string startPath;
            std::string target;
            std::string arguments;
            bool whole = ExpandDescriptionField(*this, dest, kShortcutTextSize, folder);
            // Added even if the text already ends in a separator; the collapse below reduces a
            // doubled one, so the name can be appended directly.
            folder += '\\';
            CollapsePathSeparators(folder);
            const char* startPathText = description_.getAttribute(node, "StartPath");
            // The call stands before "&& whole" so that every field is expanded even after an
            // earlier one failed; shortcutPath is then still there to report.
            whole = ExpandDescriptionField(*this, startPathText, kShortcutTextSize, startPath) && whole;
            CollapsePathSeparators(startPath);
            whole = ExpandDescriptionField(*this, targetText, kShortcutTextSize, target) && whole;
            // An address keeps the "//" after its scheme.
            if (kind != kInternetShortcut) CollapsePathSeparators(target);
            const char* argumentsText = description_.getAttribute(node, "Arguments");
            whole = ExpandDescriptionField(*this, argumentsText, kShortcutTextSize, arguments) && whole;
            const std::string shortcutPath = folder + name;
            int created = 0;
            // The count of levels made matters even when the call fails, since some may exist by
            // then.
            const bool folderMade = CreateDirectories(folder.c_str(), &created) == 0;
            // Levels made on the way to a folder that failed are undone like any.
            const std::string madeFolder = folderMade ? folder : DeepestExistingDirectory(folder);
            const char* cause = folderMade ? nullptr : "its folder could not be created";
            // The count goes with the deepest folder: if C:\A exists and C:\A\B\C is asked for,
            // the record holds 2 and the path of C.
            if (created > 0 && actionLog &&
                !WriteLogRecord(*actionLog, GetLog(), {"DIR", std::to_string(created), madeFolder})) {
                // Levels the log does not hold could not be found by a later undo, so they are
                // removed at once.
                RemoveCreatedDirectories(PPair<CharString, int>(madeFolder.c_str(), created), GetLog(), nullptr,
                                         nullptr);
                cause = "the action log could not record its folder";
            }
            if (cause) {
                ReportShortcutCreation(ui, GetErrorList(), shortcutPath.c_str(), false);
                const std::string message = "ERROR: The shortcut " + shortcutPath + " was not made: " + cause;
                Log("%s", message.c_str());
                GetErrorList()->Add(message.c_str());
                result = 1;
                // Leaves only the loop over this element's children; the outer loop goes on to the
                // next "Shortcuts" element.
                break;
            }
            // The joined path has the same limit as its parts: 1559 bytes pass, 1560 do not, even
            // if folder and name each fit.
            whole = whole && shortcutPath.size() < static_cast<size_t>(kShortcutTextSize);
            const char* description = description_.getAttribute(node, "Description");
            char record[kShortcutRecordSize] = {};
            if (!whole) {
                // Never made under a cut name or with a cut target.
                ReportShortcutCreation(ui, GetErrorList(), shortcutPath.c_str(), false);
                result = 1;
                break;
            }
            if (!CreateShortcut(kind, shortcutPath.c_str(), target.c_str(),
                                description ? description : kDefaultShortcutDescription, arguments.c_str(),
                                startPath.c_str(), record, sizeof record, ui)) {
                result = 1;
                break;
            }
            // The record text is what CreateShortcut put into the buffer, so it can be written
            // only after that call succeeded.
            if (actionLog && !WritePayloadRecord(*actionLog, GetLog(), "SHORTCUT", record)) {
                result = 1;
                break;
            }
        }
        if (ui) ui->AddDetailLine(nullptr, 1);
    }
    return result;
}
