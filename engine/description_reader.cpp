/*
 * Fills the installer's file and dialog records from the parsed XML description. ReadFileSets adds
 * each named set and then its files, which refer back to the set by index. ReadDialogs passes each
 * dialog node to ReadDialogRecord, which reads the attributes first, because the readers of
 * fields, elements, buttons and triggers find their nodes through record.node. Dialogs flagged for
 * sub-dialogs then get their task list, and the task names select the sub-dialogs, which go
 * through ReadDialogRecord too. Attribute words become constants through the tables at the top.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/installer.h"
#include "engine/payload_source.h"
#include "engine/text_operations.h"
#include "utility/list.h"
#include "utility/text.h"

namespace {

// One row of a word table. LookUpWord scans from the top, so the first matching row counts.
struct WordValue {
    const char* word;
    int32_t value;
};

// Words for the Special attribute, which CombineWords ORs together: "Busy;Finish" gives
// kDialogBusy | kDialogFinish. "1" is a second spelling of "BadFinish".
const WordValue kDialogFlagWords[] = {
    {"BadFinish", kDialogBadFinish}, {"1", kDialogBadFinish},   {"HasSubDialogs", kDialogHasSubDialogs},
    {"AutoNext", kDialogAutoNext},   {"Finish", kDialogFinish}, {"WeakCondition", kDialogWeakCondition},
    {"Busy", kDialogBusy},
};

const WordValue kFieldTypes[] = {
    {"Directory", kFieldDirectory},
    {"CheckBox", kFieldCheckBox},
    {"RadioButtons", kFieldRadioButtons},
    {"InstallParameter", kFieldInstallParameter},
};

// Also decides which children of a dialog are elements: ReadElements passes over tags that are not
// listed here, such as Field or Button. It takes 0 as "not an element", so a value here must not
// be 0.
const WordValue kElementTypes[] = {
    {"Text", kElementText},
    {"Image", kElementImage},
    {"HLine", kElementHLine},
    {"RichEditText", kElementRichEditText},
    {"Progress", kElementProgress},
    {"List", kElementList},
    {"TaskLB", kElementTaskLB},
    {"Border", kElementBorder},
    {"SlideShow", kElementSlideShow},
    {"HtmlEditText", kElementHtmlEditText},
    {"PlainEditText", kElementPlainEditText},
};

const WordValue kHorizontalAlignments[] = {{"left", kAlignLeft}, {"right", kAlignRight}, {"center", kAlignCenter}};
const WordValue kVerticalAlignments[] = {{"top", kAlignTop}, {"bottom", kAlignBottom}, {"center", kAlignCenter}};
// Buttons cannot be centred.
const WordValue kButtonHorizontalAlignments[] = {{"left", kAlignLeft}, {"right", kAlignRight}};
const WordValue kButtonVerticalAlignments[] = {{"top", kAlignTop}, {"bottom", kAlignBottom}};

// "Start" and "Set" give the same bit, so naming both in EvaluateOn changes nothing.
const WordValue kTriggerEventWords[] = {
    {"Start", kTriggerOnStart},
    {"Set", kTriggerOnStart},
    {"Dynamic", kTriggerOnDynamic},
    {"End", kTriggerOnEnd},
};

const WordValue kTriggerTypes[] = {
    {"VarChange", kTriggerVarChange},
    {"RunActions", kTriggerRunActions},
    {"VarReset", kTriggerVarReset},
    {"VarRecalculation", kTriggerVarRecalculation},
};

// The value of word (compared without case) in the table, or notFound.
template <size_t N>
int32_t LookUpWord(const WordValue (&table)[N], const char* word, int32_t notFound) {
    // Callers pass attribute values straight in, and an absent attribute arrives here as null.
    if (!word) return notFound;
    for (const WordValue& entry : table)
        if (KUtils::compareTextNoCase(word, entry.word) == 0) return entry.value;
    return notFound;
}

// The ORed values of the ';'-separated words of text; a blank after a ';'
// stays part of the next word, which then matches nothing.
template <size_t N>
int32_t CombineWords(const WordValue (&table)[N], const char* text) {
    KUtils::TextList words;
    KUtils::split(text, ';', words);
    int32_t bits = 0;
    // An unknown word adds 0 and a repeated word sets the same bits again, so neither disturbs the
    // result.
    for (const CharString& word : words) bits |= LookUpWord(table, word.c_str(), 0);
    return bits;
}

// A base-10 number: leading blanks and a sign allowed, reading stops at the
// first other character, no digits give 0, and values beyond 32 bits are
// held at the limit.
int32_t ReadNumber(const char* text) {
    if (!text) return 0;
    // strtoll itself stops at the 64-bit limits, so even longer digit strings still reach the
    // checks below with the right sign: "3000000000" and a 30-digit number both end as INT_MAX,
    // while "12px" gives 12.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(value);
}

// The fallback applies only to a missing attribute. One that is present but has no digits gives 0,
// so w="" yields 0 and not the default width.
int32_t ReadNumberOr(const char* text, int32_t absent) { return text ? ReadNumber(text) : absent; }

// The file name of a path inside the product: what follows its last
// separator, a separator at the very end not counting.
const char* FileNameOf(const char* path) {
    const size_t length = std::strlen(path);
    // The first character tested is the one before the last. With '/' as separator, "bin/app/" has
    // length 8, testing starts at index 6, the separator at index 3 matches, and the result is
    // "app/" with its end kept. Lengths 0 and 1 start at 0 and skip the loop, which also keeps the
    // unsigned length - 1 from wrapping. The result points into path and lives only as long as it
    // does.
    for (size_t i = length < 2 ? 0 : length - 1; i-- > 0;)
        if (IsPathSeparator(path[i])) return path + i + 1;
    return path;
}

// Builds the alias of a file that names none: with '/' as separator, "bin/app.exe" becomes
// "binapp.exe".
std::string WithoutSeparators(const char* path) {
    std::string result;
    for (const char* p = path; *p; ++p)
        if (!IsPathSeparator(*p)) result += *p;
    return result;
}

// Each two-character sequence backslash-n becomes CR LF, in place.
void TurnEscapedLineBreaks(char* text) {
    // Two characters replace two, so the length stays the same and no storage is needed. Testing
    // p[1] ends the loop before the pair could reach past the terminator.
    for (char* p = text; p[0] && p[1]; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            p[0] = '\r';
            p[1] = '\n';
            ++p;
        }
    }
}

std::vector<int> ChildNodes(PXML& document, int parent) {
    PList<int> children(0);
    document.getChildren(parent, &children);
    // The list ends with this function, so the node indices are copied out. Without children both
    // pointers are equal and the vector is empty.
    return std::vector<int>(children.getItems(), children.getItems() + children.getCount());
}

// The direct children of parent whose tag equals tag without regard to case.
std::vector<int> ChildNodesNamed(PXML& document, int parent, const char* tag) {
    std::vector<int> children;
    for (int child : ChildNodes(document, parent))
        if (KUtils::compareTextNoCase(document.getNode(child)->getName(), tag) == 0) children.push_back(child);
    return children;
}

// The HLine and buttons of a dialog whose description gives it none.
void GiveDefaultLayout(DialogDesc& dialog) {
    // Replaces the size already read from the w and h attributes or their defaults.
    dialog.width = 500;
    dialog.height = 390;
    dialog.elements.append(ElementDesc("", kElementHLine, 1, 70, -1, 1, "", "", "", kAlignLeft, kAlignBottom, -1, -1));
    // Next and Back are both right-aligned and 80 wide. Their x values, 100 and 190, differ by 90,
    // which leaves a gap of 10 between them.
    dialog.buttons.append(
        ButtonDesc("&Next", "", "", 1, kButtonDialogShift, 100, 50, 80, 30, kAlignRight, kAlignBottom, -1, -1, -1, -1));
    dialog.buttons.append(ButtonDesc("&Cancel", "", "Cancel", 0, kButtonAction, 20, 50, 80, 30, kAlignLeft,
                                     kAlignBottom, -1, -1, -1, -1));
    static const char* const kWithoutBack[] = {"Welcome", "Finish", "BadFinish"};
    // A dialog with one of these names keeps just Next and Cancel; the return skips the Back
    // button.
    for (const char* name : kWithoutBack)
        if (KUtils::compareTextNoCase(dialog.name, name) == 0) return;
    dialog.buttons.append(ButtonDesc("&Back", "", "", -1, kButtonDialogShift, 190, 50, 80, 30, kAlignRight,
                                     kAlignBottom, -1, -1, -1, -1));
}

// Applies a standard button's Name over what its other attributes said.
void ApplyStandardButton(ButtonDesc& button, const char* name) {
    // Without a Name the button stays as its attributes described it. With a standard one, the
    // shift or action is replaced but the flags are only added to: Name="Next" with
    // DialogShift="3" ends with shift 1, and a LinkStyle flag survives.
    if (!name) return;
    auto is = [name](const char* word) { return KUtils::compareTextNoCase(name, word) == 0; };
    if (is("Next")) {
        button.shift = 1;
        button.flags |= kButtonDialogShift | kButtonDefault;
    } else if (is("Back")) {
        button.shift = -1;
        button.flags |= kButtonDialogShift;
    } else if (is("Cancel") || is("Help")) {
        button.flags |= kButtonAction;
        CopyField(button.action, is("Cancel") ? "Cancel" : "Help");
    } else if (is("Customize") || is("Express")) {
        // These two both move and act: Customize goes one dialog forward and sets CUSTOMIZE to
        // '1', Express goes one back and sets it to '0'.
        const bool customize = is("Customize");
        button.shift = customize ? 1 : -1;
        button.flags |= kButtonDialogShift | kButtonAction;
        CopyField(button.action, customize ? "[CUSTOMIZE]='1'" : "[CUSTOMIZE]='0'");
    }
}

}  // namespace

// Only checks that a ProductDesc node exists, searching from the start of the document; 0 means
// found and -1 means missing.
int Installer::ReadProductDesc() { return description_.findNext("ProductDesc", -1) >= 0 ? 0 : -1; }

int Installer::ReadFileSets() {
    for (int set = description_.findNext("FileSet", -1); set >= 0; set = description_.findNext("FileSet", set)) {
        const char* name = description_.getAttribute(set, "Name");
        // A set without a Name is dropped together with its files, since they are read further
        // down.
        if (!name) continue;
        fileSets_.append(
            FileSet(name, description_.getAttribute(set, "Desc"), description_.getAttribute(set, "Condition")));
        // Taken from the list and not from a loop counter, because nameless sets are skipped. Each
        // file entry stores this index, so the order of fileSets_ must not change afterwards.
        const int setIndex = fileSets_.getCount() - 1;

        std::vector<int> files;
        for (int child : ChildNodes(description_, set)) {
            const PXMLNode* node = description_.getNode(child);
            // The FN tag is matched with regard to case, unlike the tags found through
            // ChildNodesNamed. The text is the file's path; AppendFileEntry relies on it being
            // non-null.
            if (std::strcmp(node->getName(), "FN") == 0 && node->getText() && node->getText()[0])
                files.push_back(child);
        }
        // Room for the set's entries at once: growing by the list's step
        // would copy every earlier entry again for each hundred files.
        const int before = fileEntries_.getCount();
        // The first call makes the room and the second sets the count back, so that appending
        // continues at the old end: with 120 entries and 30 files the count goes to 150 and
        // returns to 120.
        fileEntries_.resize(before + static_cast<int>(files.size()), true);
        fileEntries_.resize(before);
        // Runs backwards, so the last FN of a set becomes its first entry in fileEntries_.
        for (auto file = files.rbegin(); file != files.rend(); ++file) AppendFileEntry(*file, setIndex);
    }
    return 0;
}

void Installer::AppendFileEntry(int node, int setIndex) {
    const char* path = description_.getNode(node)->getText();
    const char* givenAlias = description_.getAttribute(node, "Alias");
    const std::string alias = givenAlias ? std::string(givenAlias) : WithoutSeparators(path);
    // The flags read with != nullptr depend on the attribute being present, whatever its value:
    // Executable="0" also marks the file as executable.
    FileEntry entry(setIndex, description_.getAttribute(node, "Dest"), alias.c_str(), FileNameOf(path), 0,
                    description_.getAttribute(node, "ExpandVarsInFile") != nullptr,
                    description_.getAttribute(node, "Executable") != nullptr,
                    description_.getAttribute(node, "OkIfMissing") != nullptr, 0,
                    description_.getAttribute(node, "BackupExisting") != nullptr,
                    description_.getAttribute(node, "Condition"));
    if (payload_) {
        // The payload is asked by alias, not by path. A result of 0 or below is stored as size 0,
        // which is also the size when there is no payload.
        const int size = payload_->EntrySize(entry.alias);
        entry.size = size > 0 ? size : 0;
    }
    const char* stripExeExt = description_.getAttribute(node, "StripExeExt");
    // The condition is evaluated now, while reading, and only for executables. A later change of
    // the variables in it does not alter the entry.
    if (entry.executable && stripExeExt && EvaluateCondition(stripExeExt) != 0) entry.stripExeExt = 1;
    *fileEntries_.appendSlot() = std::move(entry);
}

int Installer::ReadDialogs(int uninstalling) {
    const int list = description_.findNext(uninstalling ? "UninstallDialogs" : "Dialogs", -1);
    if (list < 0) return -1;
    // The default layout goes to every dialog read while no dialog so far has
    // had a button of its own or a sub-dialog with buttons.
    int buttonCount = 0;
    for (int node : ChildNodes(description_, list)) {
        DialogDesc dialog;
        // The total runs across dialogs. If the first two have no buttons and the third has two,
        // the first two get the default layout; a fourth without buttons gets none, as the total
        // is already 2.
        buttonCount += ReadDialogRecord(dialog, node, uninstalling);
        // A failed sub-dialog read counts as no buttons, so that the count
        // never falls back to 0 once a button was seen.
        if (dialog.HasSubDialogs()) {
            const int subDialogButtons = ReadSubDialogs(dialog, uninstalling);
            if (subDialogButtons > 0) buttonCount += subDialogButtons;
        }
        if (buttonCount == 0) GiveDefaultLayout(dialog);
        dialogs_.append(dialog);
    }
    return 0;
}

int Installer::ReadDialogRecord(DialogDesc& record, int node, int uninstalling) {
    // Must come first: it assigns the whole record, which would wipe anything read earlier, and it
    // sets the node that the calls below search.
    ReadDialogAttributes(record, node);
    KUtils::TextList retain;
    KUtils::split(description_.getAttribute(node, "Retain"), ';', retain);
    for (const CharString& name : retain) record.retain.append(name);
    ReadFields(record, uninstalling);
    ReadElements(record);
    const int buttons = ReadButtons(record);
    ReadTriggers(record);
    return buttons;
}

void Installer::ReadDialogAttributes(DialogDesc& record, int node) {
    // An index outside the document leaves an empty record instead of reaching getNode.
    if (node < 0 || node >= description_.getNodeCount()) {
        record = DialogDesc();
        return;
    }
    const auto attribute = [&](const char* name) { return description_.getAttribute(node, name); };
    // The node's tag serves as the dialog's name. A dialog without w and h is 760 by 520.
    record = DialogDesc(
        description_.getNode(node)->getName(), node, ReadNumberOr(attribute("w"), 760),
        ReadNumberOr(attribute("h"), 520),
        ColourPair(colourTheme_.ParseColour(attribute("BkgColour")), colourTheme_.ParseColour(attribute("FgColour"))),
        CombineWords(kDialogFlagWords, attribute("Special")), attribute("Condition"));
}

int Installer::ReadFields(DialogDesc& record, int uninstalling) {
    // Dialogs read for uninstalling get no fields, even if the description lists some.
    if (uninstalling) return 0;
    for (int node : ChildNodesNamed(description_, record.node, "Field")) {
        const auto attribute = [&](const char* name) { return description_.getAttribute(node, name); };
        const auto colour = [&](const char* name) { return colourTheme_.ParseColour(attribute(name)); };
        // Each Field node gives a record: a missing position or size becomes -1 and an unknown
        // Type becomes 0, where ReadElements and ReadButtons would skip a node without x or y.
        record.fields.append(FieldDesc(
            attribute("Label"), description_.getNode(node)->getText(), LookUpWord(kFieldTypes, attribute("Type"), 0),
            ReadNumberOr(attribute("x"), -1), ReadNumberOr(attribute("y"), -1), attribute("Content"),
            attribute("Condition"), ReadNumberOr(attribute("w"), -1), ReadNumberOr(attribute("h"), -1),
            attribute("Description"), attribute("Enable"), attribute("ValidationVariable"),
            LookUpWord(kHorizontalAlignments, attribute("HAlign"), kAlignNone),
            LookUpWord(kVerticalAlignments, attribute("VAlign"), kAlignNone), colour("LabelColour"),
            colour("InputBkgColour"), colour("InputFgColour"), colour("ButtonBkgColour"), colour("ButtonFgColour"),
            colour("InvalidBkgColour"), colour("InvalidFgColour")));
    }
    return 0;
}

int Installer::ReadElements(DialogDesc& record) {
    for (int node : ChildNodes(description_, record.node)) {
        const int32_t type = LookUpWord(kElementTypes, description_.getNode(node)->getName(), 0);
        if (type == 0) continue;
        const auto attribute = [&](const char* name) { return description_.getAttribute(node, name); };
        // Both coordinates are required, while a missing w or h is read as 0.
        if (!attribute("x") || !attribute("y")) continue;
        ElementDesc element(
            attribute("Name"), type, ReadNumber(attribute("x")), ReadNumber(attribute("y")), ReadNumber(attribute("w")),
            ReadNumber(attribute("h")), attribute("Condition"), attribute("Details"),
            description_.getNode(node)->getText(), LookUpWord(kHorizontalAlignments, attribute("HAlign"), kAlignNone),
            LookUpWord(kVerticalAlignments, attribute("VAlign"), kAlignNone),
            colourTheme_.ParseColour(attribute("BkgColour")), colourTheme_.ParseColour(attribute("FgColour")));
        if (element.text) TurnEscapedLineBreaks(element.text.data());
        record.elements.append(element);
    }
    return 0;
}

int Installer::ReadButtons(DialogDesc& record) {
    for (int node : ChildNodesNamed(description_, record.node, "Button")) {
        const char* label = description_.getNode(node)->getText();
        const auto attribute = [&](const char* name) { return description_.getAttribute(node, name); };
        // A button without label text or without x or y is not counted either, so a dialog with
        // only such buttons can still receive the default layout.
        if (!label || !label[0] || !attribute("x") || !attribute("y")) continue;
        const auto colour = [&](const char* name) { return colourTheme_.ParseColour(attribute(name)); };
        ButtonDesc button(label, attribute("Condition"), attribute("Action"), 0, 0, ReadNumber(attribute("x")),
                          ReadNumber(attribute("y")), ReadNumberOr(attribute("w"), 80),
                          ReadNumberOr(attribute("h"), 30),
                          LookUpWord(kButtonHorizontalAlignments, attribute("HAlign"), kAlignNone),
                          LookUpWord(kButtonVerticalAlignments, attribute("VAlign"), kAlignNone), colour("BkgColour"),
                          colour("FgColour"), colour("ActiveBkgColour"), colour("ActiveFgColour"));
        // An empty Action attribute sets the flag as well; only its absence leaves the flag off.
        if (attribute("Action")) button.flags |= kButtonAction;
        button.shift = ReadNumber(attribute("DialogShift"));
        if (button.shift != 0) button.flags |= kButtonDialogShift;
        if (ReadNumber(attribute("Disableable")) == 1) button.flags |= kButtonDisableable;
        if (ReadNumber(attribute("LinkStyle")) == 1) button.flags |= kButtonLinkStyle;
        if (ReadNumber(attribute("Default")) == 1) button.flags |= kButtonDefault;
        // Comes last so that a standard Name wins over the DialogShift and Action read above.
        ApplyStandardButton(button, attribute("Name"));
        record.buttons.append(button);
    }
    return record.buttons.getCount();
}

int Installer::ReadTriggers(DialogDesc& record) {
    for (int node : ChildNodesNamed(description_, record.node, "Trigger")) {
        const auto attribute = [&](const char* name) { return description_.getAttribute(node, name); };
        const int32_t events = CombineWords(kTriggerEventWords, attribute("EvaluateOn"));
        const char* typeText = attribute("Type");
        // -1 marks an unknown word, so the trigger type constants must not be negative.
        int32_t type = LookUpWord(kTriggerTypes, typeText, -1);
        // A missing Type silently means VarChange; an unknown one means the same but is logged.
        if (!typeText) {
            type = kTriggerVarChange;
        } else if (type < 0) {
            Log("WARNING: Unrecognized trigger type = %s (Parent dlg name: %s)", typeText, record.name);
            type = kTriggerVarChange;
        }
        const bool needsValue = type == kTriggerVarChange;
        // At least one known event word is required, and VarChange also needs a Value.
        // EvaluateOn="End" without a Value is kept for RunActions and dropped for VarChange.
        if (events == 0 || (needsValue && !attribute("Value"))) {
            Log("WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: %s)", record.name);
            continue;
        }
        record.triggers.append(
            TriggerDesc(events, type, attribute("Variable"), attribute("Value"), attribute("Condition")));
    }
    return record.triggers.getCount();
}

// Returns 0 once a TaskList is found, even an empty one, and -1 otherwise. Each child's tag
// becomes the task name by which ReadSubDialogs looks up the matching sub-dialog.
int Installer::ReadTaskList(DialogDesc& record) {
    if (!record.HasSubDialogs()) return -1;
    const int taskList = description_.findChild(record.node, "TaskList", record.node);
    if (taskList < 0) return -1;
    for (int node : ChildNodes(description_, taskList)) {
        const auto attribute = [&](const char* name) { return description_.getAttribute(node, name); };
        record.tasks.append(TaskItemDesc(
            kTaskNotStarted, description_.getNode(node)->getName(), attribute("CurrentLabel"), attribute("FinishLabel"),
            attribute("UnreachedLabel"), attribute("ShowCondition"), attribute("EnableCondition")));
    }
    return 0;
}

int Installer::ReadSubDialogs(DialogDesc& record, int uninstalling) {
    if (!record.HasSubDialogs()) return -1;
    // Any nonzero result means the tasks could not be read and is passed on as the failure.
    if (const int taskList = ReadTaskList(record)) return taskList;
    const int subDialogs = description_.findChild(record.node, "SubDialogs", record.node);
    if (subDialogs < 0) return -1;
    int buttonCount = 0;
    for (int task = 0; task < record.tasks.getCount(); ++task) {
        // Sub-dialogs follow the order of the task list, and a task without one is skipped. With
        // tasks A, B and C but sub-dialogs only for A and C, subDialogs holds two records whose
        // taskIndex is 0 and 2.
        const int node = description_.findChild(subDialogs, record.tasks[task].name, subDialogs);
        if (node < 0) continue;
        DialogDesc subDialog;
        buttonCount += ReadDialogRecord(subDialog, node, uninstalling);
        // Set after ReadDialogRecord, which assigns the whole record and would overwrite it.
        subDialog.taskIndex = task;
        record.subDialogs.append(subDialog);
    }
    return buttonCount;
}
