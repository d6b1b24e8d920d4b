/*
 * Carries out the AddAfter commands of the description's ModifyFiles elements. For each File node
 * the target path and the path of the modification file are expanded and tidied, ModifyTextFile
 * makes the change and fills a payload, and that payload goes into the action log as a MODIFYFILE
 * record. The result is 1 as soon as one change or record failed, otherwise 0.
 */
#include <string>

#include "engine/installer_ui.h"
#include "operations/action_log.h"
#include "operations/description_fields.h"
#include "operations/file_modification.h"
#include "operations/windows/wini.h"
#include "utility/text.h"

namespace {

// Names of the target and the modification file, as the other actions take
// their texts: 511 bytes and the terminator.
constexpr int kExpandedSize = 512;

}  // namespace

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
            if (!path || !command || !text || KUtils::compareTextNoCase(command, "AddAfter") != 0) continue;
            std::string target;
            std::string specPath;
            bool whole = ExpandDescriptionField(*this, path, kExpandedSize, target);
            // The call stands before "&& whole" so that the second text is expanded even when the
            // first was cut.
            whole = ExpandDescriptionField(*this, text, kExpandedSize, specPath) && whole;
            CollapsePathSeparators(target);
            CollapsePathSeparators(specPath);
            FileModificationRequest request;
            request.target = target.c_str();
            request.specPath = specPath.c_str();
            // A cut text is not skipped here; ModifyTextFile is told of it and its result decides.
            request.cut = !whole;
            // Made here rather than through a record buffer, so that the
            // payload is kept whole whatever its length.
            std::string payload;
            if (!ModifyTextFile(*this, request, payload, ui, GetErrorList())) {
                failed = true;
                // Leaves only this element's children; the next ModifyFiles element is still
                // carried out, with the failure remembered.
                break;
            }
            if (actionLog && !WritePayloadRecord(*actionLog, GetLog(), "MODIFYFILE", payload)) {
                failed = true;
                break;
            }
        }
        if (ui) ui->AddDetailLine(nullptr, 1);
    }
    return failed ? 1 : 0;
}
