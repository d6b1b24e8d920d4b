/*
 * Carries out the Environment and IniFiles entries of an install description. An entry whose
 * condition holds has its texts expanded and goes as one change to ChangeSystemVariable or
 * ModifyIniEntry, together with a callback through which its undo records are written to the
 * action log. Those records are kept when the change was made and withdrawn when it failed. Both
 * methods return 0, or 1 when something failed.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/installer_ui.h"
#include "operations/install/description_fields.h"
#include "operations/undo/records_first.h"
#include "operations/windows/ini_files.h"
#include "operations/windows/system_environment.h"
#include "operations/windows/wini.h"
#include "utility/text.h"

namespace {

// The undo payload of an entry that found nothing to change: there is
// nothing for the uninstall to undo, so it gets no record.
constexpr std::string_view kNothingChanged = "NONE";

// Compares without regard to case, so "append" counts as Append. Any other tag gives 0, which
// makes the caller pass the node over without an error.
int EnvironmentKind(const char* tag) {
    if (KUtils::compareTextNoCase(tag, "Replace") == 0) return kReplaceVariable;
    if (KUtils::compareTextNoCase(tag, "Append") == 0) return kAppendToVariable;
    if (KUtils::compareTextNoCase(tag, "Insert") == 0) return kInsertIntoVariable;
    return 0;
}

}  // namespace

// A failed entry ends the work on its own element only: the loop goes on to the next Environment
// element, and the result is 1 in the end.
int Wini::EnvironmentActions(PConsole* actionLog, InstallerUI* ui) {
    bool failed = false;
    bool changed = false;
    for (int element = description_.findNext("Environment", -1); element >= 0;
         element = description_.findNext("Environment", element)) {
        if (!NodeConditionHolds(element)) continue;
        PList<int> children(16);
        description_.getChildren(element, &children);
        for (int i = 0; i < children.getCount(); ++i) {
            const int node = *children.getItem(i);
            const int kind = EnvironmentKind(description_.getNode(node)->getName());
            const char* name = description_.getAttribute(node, "VarName");
            const char* text = description_.getNode(node)->getText();
            if (!kind || !name || !text || !NodeConditionHolds(node)) continue;
            // Expanded whole: the value is stored and recorded at any length.
            std::string value = ExpandWholeText(*this, text);
            CollapsePathSeparators(value);
            SystemVariableChange change;
            change.name = name;
            change.value = value.c_str();
            change.kind = kind;
            // Only the presence of the attribute counts, not its text.
            change.isPath = description_.getAttribute(node, "IsPath") != nullptr;
            // Made here rather than through a record buffer, so that the
            // payload is kept whole whatever its length.
            std::string payload;
            std::vector<std::string> itemFields;
            RecordsFirst records(actionLog, GetLog());
            if (actionLog) {
                // Handed the payload while the change is under way, and captures records by
                // reference, so both must live in the same pass of the loop. Without an action log
                // it stays unset.
                change.recordFirst = [&](const std::string& changePayload, const std::vector<std::string>& item) {
                    RecordsFirst::Records lines;
                    // Read before the ENV record, which it tells how to undo.
                    if (!item.empty()) lines.emplace_back(kVariableItemKeyword, item);
                    lines.emplace_back("ENV", PayloadFields(changePayload));
                    return records.write(lines);
                };
            }
            if (!ChangeSystemVariable(change, payload, itemFields, ui, GetErrorList())) {
                records.withdraw();
                failed = true;
                break;
            }
            // Neither kept as a record nor counted as a change, so entries that found nothing to
            // do cause no broadcast.
            if (payload == kNothingChanged) continue;
            // A record that could not be kept makes the result 1 but does not end the loop: the
            // variable has been changed by now, so it still counts as changed.
            if (!records.keep()) failed = true;
            changed = true;
        }
        if (ui) ui->AddDetailLine(nullptr, 1);
    }
    // Sent once after the last element, however many variables changed: three changes bring one
    // broadcast. It is left out when nothing changed or an entry failed.
    if (!failed && changed && !BroadcastEnvironmentChange()) failed = true;
    return failed ? 1 : 0;
}

// Works as EnvironmentActions does, except that IgnoreErrors on an entry lets the loop go on past
// a refused file or a failed change without making the result 1.
int Wini::IniFileActions(PConsole* actionLog, InstallerUI* ui) {
    bool failed = false;
    for (int element = description_.findNext("IniFiles", -1); element >= 0;
         element = description_.findNext("IniFiles", element)) {
        PList<int> children(16);
        description_.getChildren(element, &children);
        for (int i = 0; i < children.getCount(); ++i) {
            const int node = *children.getItem(i);
            const char* fileName = description_.getAttribute(node, "FileName");
            const char* section = description_.getAttribute(node, "Section");
            const char* key = description_.getAttribute(node, "Key");
            const char* text = description_.getNode(node)->getText();
            if (KUtils::compareTextNoCase(description_.getNode(node)->getName(), "Add") != 0) continue;
            if (!fileName || !section || !key || !text || !NodeConditionHolds(node)) continue;
            // Expanded whole: the file is edited and recorded at any length.
            std::string value = ExpandWholeText(*this, text);
            std::string file = ExpandWholeText(*this, fileName);
            const std::string sectionName = ExpandWholeText(*this, section);
            const std::string keyName = ExpandWholeText(*this, key);
            // A missing BeforeKey comes back as null and expands to an empty text, so it is
            // treated like one that expands to nothing.
            const std::string beforeKey = ExpandWholeText(*this, description_.getAttribute(node, "BeforeKey"));
            CollapsePathSeparators(value);
            CollapsePathSeparators(file);
            // Tested after the expansion, when a reference left unresolved shows: "[DIR]\app.ini"
            // is refused as "is not an absolute path". The refusal is logged and put on the error
            // list even where IgnoreErrors is set.
            if (const char* refusal = UnusableDestinationReason(file)) {
                const std::string message = "ERROR: The ini file \"" + file + "\" " + refusal;
                Log("%s", message.c_str());
                GetErrorList()->Add(message.c_str());
                if (description_.getAttribute(node, "IgnoreErrors")) continue;
                failed = true;
                break;
            }
            IniChange change;
            change.file = file.c_str();
            change.section = sectionName.c_str();
            change.key = keyName.c_str();
            change.value = value.c_str();
            // An empty BeforeKey places nothing: a key that is there keeps its line.
            change.positionKey = beforeKey.empty() ? nullptr : beforeKey.c_str();
            change.isPath = description_.getAttribute(node, "IsPath") != nullptr;
            IniPart made = IniPart::none;
            change.made = &made;
            RecordsFirst records(actionLog, GetLog());
            if (actionLog) {
                // A change that makes neither file nor section gets the INI record alone.
                change.recordFirst = [&](const std::string& changePayload, IniPart makes) {
                    RecordsFirst::Records lines;
                    // The file or section the change makes goes after the
                    // key, in the uninstall's last step.
                    if (makes != IniPart::none && makes != IniPart::unreadable)
                        lines.emplace_back(kIniPartMadeKeyword, MadeIniPartFields(makes, file, sectionName));
                    lines.emplace_back("INI", PayloadFields(changePayload));
                    return records.write(lines);
                };
            }
            std::string payload;
            const int done = ModifyIniEntry(change, payload, ui, GetErrorList());
            // Withdrawn whether or not IgnoreErrors is set: an ignored failure has changed nothing
            // that the uninstall should undo.
            if (!done) records.withdraw();
            if (!done && !description_.getAttribute(node, "IgnoreErrors")) {
                failed = true;
                break;
            }
            // IgnoreErrors does not reach this far: an entry that was carried out but whose record
            // could not be kept makes the result 1 in any case.
            if (done && payload != kNothingChanged && !records.keep()) failed = true;
        }
        if (ui) ui->AddDetailLine(nullptr, 1);
    }
    return failed ? 1 : 0;
}
