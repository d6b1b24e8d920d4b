#pragma once

#include <functional>
#include <string>
#include <vector>

class ErrorList;
class InstallerUI;

// Keys of ini files, changed through the utility library's ini editor.
//
// INI payloads, the text of an action-log record after "INI" and its TAB:
//   "CREATE" file section key value   the key had no line; undone by
//                                     removing the key
//   "REPLACE" file section key old    the key had a line, its value old
//                                     (empty included); undone by writing
//                                     the old value back
//   "NONE"                            nothing was changed
// Fields are separated by one TAB.

// Write kinds of WriteIniEntry.
constexpr int kSetIniValue = 1;
constexpr int kSetIniValueAt = 2;
constexpr int kRemoveIniKey = 3;

// The key's value as the editor would replace it: the section's first line
// of key, section and key without regard to ASCII case, nothing trimmed. 1
// when the key has a line (also with an empty value), else 0.
int ReadIniValue(const char* file, const char* section, const char* key, std::string& value);
// 1 when a key of the section names the same directory as path
// (IsSameDirectory), else 0.
int IsDirectoryInIniSection(const char* file, const char* section, const char* path);

// A plain write without a record: kind 1 sets the value, 2 sets it with
// positionKey as the key a new line goes before, 3 removes the key. The
// editor's result (1 written, 0 failed); 0 for another kind.
int WriteIniEntry(const char* file, const char* section, const char* key, const char* value, int kind,
                  const char* positionKey);
int SetIniValueAt(const char* file, const char* section, const char* key, const char* value, const char* positionKey);
int RemoveIniKey(const char* file, const char* section, const char* key);

// What setting a key would make that was not there: the ini file, or the
// section's header in a file that holds no such section. An install records
// it ("NEWINI"), so that its uninstall takes it away once the keys are gone.
// A file that is there but cannot be read is unreadable: no change may be
// made to it unseen.
enum class IniPart { none, file, section, unreadable };
IniPart IniPartToMake(const char* file, const char* section);
// The "NEWINI" record's fields for a part: "FILE" and the file, or "SECTION",
// the file and the section.
std::vector<std::string> MadeIniPartFields(IniPart part, const std::string& file, const std::string& section);
// Takes away a section's header that an install made, when the section holds
// no key any more; 1 when it is gone (or was), 0 when it could not be removed.
int RemoveMadeIniSection(const char* file, const char* section);
// Deletes an ini file that an install made, when it holds no key any more
// (its section headers were the install's); 1 when it is gone (or holds
// someone's key), 0 when it could not be deleted.
int RemoveMadeIniFile(const char* file);

// One change of an ini key.
struct IniChange {
    const char* file = nullptr;
    const char* section = nullptr;
    const char* key = nullptr;
    const char* value = nullptr;
    // The key a new line goes before; null for none.
    const char* positionKey = nullptr;
    // The value is left out when another key of the section already names
    // its directory.
    int isPath = 0;
    // The longest payload the caller can keep; a longer one refuses the change.
    size_t payloadLimit = std::string::npos;
    // Where to tell what the change makes that was not there, when given.
    IniPart* made = nullptr;
    // Records the change before it is made, given its payload and what it
    // makes; false refuses the change. None when empty.
    std::function<bool(const std::string&, IniPart)> recordFirst;
};

// Sets the key and reports it as a detail line ("Create " or "Replace ", or
// its "FAILED to " form, then "[section]/key in file"; a failure also goes
// to errorList), payload holding its INI payload. The editor's result, or 1
// for "NONE". Refused without a change, with an empty payload and a failure
// line: a cut change, a field with a TAB, CR or LF, or a payload longer than
// the limit.
int ModifyIniEntry(const IniChange& change, std::string& payload, InstallerUI* ui, ErrorList* errorList);
// The same into a record of recordSize bytes, which a payload must fit whole.
int ChangeIniValue(const char* file, const char* section, const char* key, const char* value, char* record,
                   int recordSize, InstallerUI* ui, int isPath, const char* positionKey, ErrorList* errorList);

// Undoes one INI payload, with the detail line "Restore " or "Remove " (or
// its "FAILED to " form) and "[section]/key in file": the editor's result,
// or 0 for a payload whose kind is neither "REPLACE" nor "CREATE" (then
// without a line).
int RevertIniEntry(char* payload, InstallerUI* ui, ErrorList* errorList);
// The undo of each kind, given the payload after its keyword and TAB
// (further leading TABs are skipped).
int RestoreIniValue(char* payload, InstallerUI* ui, ErrorList* errorList);
int RemoveIniValue(char* payload, InstallerUI* ui, ErrorList* errorList);
