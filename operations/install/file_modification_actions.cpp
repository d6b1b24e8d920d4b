/*
 * Makes the text-file modifications that the description lists, and gives callers a way to make or
 * undo a single one. For a listed modification the two names are expanded and checked, a record
 * goes to the action log, ModifyTextFile changes the target, and the record is then kept or
 * withdrawn by the result. ModifyFile writes no log record itself but hands the payload back in
 * the caller's buffer.
 */
#include <string>

#include "engine/action_log.h"
#include "engine/installer_ui.h"
#include "operations/install/description_fields.h"
#include "operations/install/file_modification.h"
#include "operations/undo/records_first.h"
#include "operations/windows/wini.h"
#include "utility/text.h"

// Returns 1 when any modification failed, else 0. A failure ends only the element it is in: its
// remaining children are skipped, while later ModifyFiles elements are still carried out.
int Wini::ModifyFileActions(PConsole* actionLog, InstallerUI* ui) {
    bool failed = false;
    for (int element = description_.findNext("ModifyFiles", -1); element >= 0;
         element = description_.findNext("ModifyFiles", element)) {
        if (!NodeConditionHolds(element)) continue;
        PList<int> children(16);
        description_.getChildren(element, &children);
        for (int i = 0; i < children.getCount(); ++i) {
            const int node = *children.getItem(i);
            const char* path = description_.getAttribute(node, "Path");
            const char* command = description_.getAttribute(node, "Command");
            const char* text = description_.getNode(node)->getText();
            if (KUtils::compareTextNoCase(description_.getNode(node)->getName(), "File") != 0) continue;
            // A node without a path, command or text, or with another command, is passed over and
            // does not count as a failure.
            if (!path || !command || !text || KUtils::compareTextNoCase(command, "AddAfter") != 0) continue;
            // Expanded whole: the file operations refuse a path they cannot take.
            std::string target = ExpandWholeText(*this, path);
            std::string specPath = ExpandWholeText(*this, text);
            CollapsePathSeparators(target);
            CollapsePathSeparators(specPath);
            const bool targetRefused = UnusableDestinationReason(target) != nullptr;
            // Picks the one name to report: the target when it is unusable, otherwise the
            // modification file's. The test below therefore passes only when both names are
            // usable.
            const std::string& refused = targetRefused ? target : specPath;
            if (const char* refusal = UnusableDestinationReason(refused)) {
                const std::string message =
                    "ERROR: The modification of \"" + target + "\" was not made: \"" + refused + "\" " + refusal;
                Log("%s", message.c_str());
                GetErrorList()->Add(message.c_str());
                failed = true;
                break;
            }
            FileModificationRequest request;
            request.target = target.c_str();
            request.specPath = specPath.c_str();
            // Made here rather than through a record buffer, so that the
            // payload is kept whole whatever its length.
            // Recorded before the file is changed, and taken back when it is not.
            RecordsFirst records(actionLog, GetLog());
            // Without an action log the modification goes ahead unrecorded.
            if (actionLog && !records.write({{"MODIFYFILE", {"ADDAFTER", target, specPath}}})) {
                Log("ERROR: The modification of \"%s\" was not made: the action log could not record it",
                    target.c_str());
                failed = true;
                break;
            }
            std::string payload;
            // The payload given back is not needed here, since the same fields were already
            // written as the record.
            if (!ModifyTextFile(*this, request, payload, ui, GetErrorList())) {
                records.withdraw();
                failed = true;
                break;
            }
            if (!records.keep()) {
                failed = true;
                break;
            }
        }
        if (ui) ui->AddDetailLine(nullptr, 1);
    }
    return failed ? 1 : 0;
}

bool Wini::ModifyFile(const char* target, const char* specPath, int kind, char* record, int recordSize,
                      InstallerUI* ui) {
    FileModificationRequest request;
    request.target = target;
    request.specPath = specPath;
    request.kind = kind;
    // One byte is left for the closing NUL: a buffer of 260 allows a payload of 259 bytes. A size
    // of zero or less gives a limit of 0, so no payload fits and the target stays untouched.
    // Without a buffer the limit stays SIZE_MAX.
    if (record) request.recordLimit = recordSize > 0 ? static_cast<size_t>(recordSize) - 1 : 0;
    std::string payload;
    const bool done = ModifyTextFile(*this, request, payload, ui, GetErrorList());
    if (record && recordSize > 0) KUtils::copyText(record, payload.c_str(), recordSize);
    return done;
}

bool Wini::UndoFileModification(char* recordText, InstallerUI* ui) {
    // No list is passed for groups left in place, so their detail lines go to the error list.
    return UndoTextFileModification(*this, recordText, ui, GetErrorList());
}
