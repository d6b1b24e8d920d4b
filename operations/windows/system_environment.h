#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ErrorList;
class InstallerUI;

// The system environment: the values of the registry key below. Every call
// opens the key anew; nothing is kept between calls.
//
// ENV payloads, the text of an action-log record after "ENV" and its TAB:
//   "CREATE" name            a replace made the variable; undone by deleting it
//   "REPLACE" name old       undone by writing the old value back
//   "ADD" name text          undone by taking the text out again with the
//                            one ';' the change added (see
//                            EraseFromSystemEnvironmentValue); an insert
//                            records its text followed by ';'
//   "NONE"                   nothing was changed
// Fields are separated by one TAB. An append or insert to a variable that
// was not there records its creation ("CREATE" name), which every reader
// undoes by deleting it.
//
// What a payload alone cannot tell this version's uninstall goes into a
// "VARITEM" record (kVariableItemKeyword) before it, which released readers
// pass over:
//   "MADE" name item         an append or insert made the variable, holding
//                            item alone: the undo takes item out and deletes
//                            the variable only when nothing else is left
//   "NOSEPARATOR" name item  an append put item after the separators the
//                            list ended in, adding none: the undo takes item
//                            out alone

constexpr char kSystemEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Change kinds.
constexpr int kReplaceVariable = 1;
constexpr int kAppendToVariable = 2;
constexpr int kInsertIntoVariable = 3;

// Variables.
// 1 with the whole value and its type when the variable is a REG_SZ or
// REG_EXPAND_SZ value, 0 when there is no such value, -1 when it cannot be
// read.
int GetSystemEnvironmentValue(const char* name, std::string& value, uint32_t& type);
// Stores the value with the type given: 1, or 0.
int SetSystemEnvironmentValue(const char* name, const std::string& value, uint32_t type);
// 1, or 0 (also for a missing value).
int DeleteSystemEnvironmentValue(const char* name);

// Directories.
// 1 when both paths name one existing directory that this process may write
// (compared by identity; nothing is written), else 0.
int IsSameDirectory(const char* pathA, const char* pathB);
// 1 when an item of the ';'-separated list names the same directory as
// value. Double quotes around value and inside items do not count.
int IsDirectoryInList(const char* value, const char* list);

// One change of a system variable.
struct SystemVariableChange {
    const char* name = nullptr;
    const char* value = nullptr;
    int kind = kReplaceVariable;
    // Append and insert leave the variable as it is when its list already
    // holds the directory that value names.
    int isPath = 0;
    // The longest payload the caller can keep; a longer one refuses the change.
    size_t payloadLimit = std::string::npos;
    // Records the change before it is made, given its payload and item
    // fields; false refuses the change. None when empty.
    std::function<bool(const std::string&, const std::vector<std::string>&)> recordFirst;
};

// Makes the change and reports it as a detail line ("Create ", "Replace ",
// "Add to " or their "FAILED to " forms, and the name; a failure also goes
// to errorList), payload holding its ENV payload and itemFields the fields
// of the "VARITEM" record that goes before it (empty for none). A variable
// keeps its type; a new one is REG_SZ. An append puts the value after the
// list, with one ';' before it unless the list ends in separators, an insert
// the value and one ';' in front; the rest of the list stays as it was, so
// that a released reader's undo too gives back a list that ended in
// separators. 1 when it was written or nothing had to change ("NONE"), else
// 0. Refused without a change, with an empty payload and a failure line: a
// cut change, a name or text with a TAB, CR or LF, or a payload longer than
// the limit.
int ChangeSystemVariable(const SystemVariableChange& change, std::string& payload, std::vector<std::string>& itemFields,
                         InstallerUI* ui, ErrorList* errorList);
// The same into a record of recordSize bytes, which a payload must fit whole;
// no "VARITEM" record is kept.
int ChangeSystemVariable(const char* name, const char* value, int kind, int isPath, char* record, int recordSize,
                         InstallerUI* ui, ErrorList* errorList);
int ReplaceSystemVariable(const char* name, const char* value, char* record, int recordSize, InstallerUI* ui,
                          ErrorList* errorList);
int AppendToSystemVariable(const char* name, const char* value, char* record, int recordSize, InstallerUI* ui,
                           int isPath, ErrorList* errorList);
int InsertIntoSystemVariable(const char* name, const char* value, char* record, int recordSize, InstallerUI* ui,
                             int isPath, ErrorList* errorList);

// Undoes one ENV payload, with the detail line "Restore ", "Remove " or
// "Erase from " (or its "FAILED to " form) and the name: 1 when done or when
// the name is empty, 0 when the change failed or the kind is unknown (then
// without a line).
int RevertSystemVariable(char* payload, InstallerUI* ui, ErrorList* errorList);
// The same, told by the fields of the "VARITEM" record written before the
// ENV record (empty for none) how to take its item out.
int RevertSystemVariable(char* payload, const std::vector<std::string>& itemFields, InstallerUI* ui,
                         ErrorList* errorList);
// The undo of each kind, given the payload after its keyword and TAB.
int RestoreSystemVariable(char* payload, InstallerUI* ui, ErrorList* errorList);
int RemoveSystemVariable(const char* name, InstallerUI* ui, ErrorList* errorList);
// separatorAdded false: the append added none ("NOSEPARATOR").
int EraseFromSystemVariable(char* payload, InstallerUI* ui, ErrorList* errorList, bool separatorAdded = true);
// Takes out of the variable what an append of text, or an insert recorded
// as text (the value and ';'), put into it: the item where it stands whole
// (the last such place for an append, the first for an insert) and the
// separator the change added, the one before an appended item or after an
// inserted one, else, where the list has none there any more, the other;
// none for an append that added none ("NOSEPARATOR"). Writes the value
// back, keeping its type: 0 when the variable cannot be read, else the
// write's result.
int EraseFromSystemEnvironmentValue(const char* name, const char* text, bool separatorAdded = true);
// The undo of an append or insert of item that made the variable ("MADE"):
// item goes as an append's does, and the variable with it when nothing else
// is left; what others added since stays. The detail line "Remove ", or
// "Erase from " when something stays (or its "FAILED to " form), and the
// name: 1, or 0 when the variable cannot be read or changed.
int RemoveMadeSystemVariable(const char* name, const char* item, InstallerUI* ui, ErrorList* errorList);

// Tells the running programs that the environment changed, narrow then wide;
// always 1.
int BroadcastSystemEnvironmentChange();
