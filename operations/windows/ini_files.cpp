#include "operations/windows/ini_files.h"

#include <cstring>
#include <vector>

#include "engine/action_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/windows/change_report.h"
#include "operations/windows/system_environment.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "utility/files.h"
#include "utility/ini_file.h"
#include "utility/text.h"

namespace {

// Why a change was not made when the system gives no reason of its own.
constexpr char kEntryBreaksRecord[] = "its file, section, key or value holds a tab or line break";
constexpr char kFileNotRead[] = "the file could not be read";
constexpr char kFileNotWritten[] = "the file could not be written";

// The first key list's buffer; a longer list is read again in a larger one.
constexpr int kFirstListSize = 2048;

std::string TextOf(const char* text) { return text ? text : ""; }

// What a detail line names: "[section]/key in file".
std::string IniEntryName(const std::string& file, const std::string& section, const std::string& key) {
    return "[" + section + "]/" + key + " in " + file;
}

// The field at cursor, ended at the one TAB after it, which the cursor moves
// past: an empty section or key stays a field of its own.
char* NextField(char*& cursor) {
    char* field = cursor;
    char* tab = std::strchr(cursor, '\t');
    if (!tab) {
        cursor += std::strlen(cursor);
        return field;
    }
    *tab = '\0';
    cursor = tab + 1;
    return field;
}

// The key names of the section (null: the names of all sections), whatever
// their number and length.
std::vector<std::string> SectionKeys(const char* file, const char* section) {
    std::vector<char> names(kFirstListSize);
    int stored = 0;
    // A list that stops short of the buffer's last two bytes holds every key whole.
    for (;;) {
        stored = KUtils::getIniValue(file, section, nullptr, "", names.data(), static_cast<int>(names.size()));
        if (stored < static_cast<int>(names.size()) - 2) break;
        names.resize(names.size() * 2);
    }
    std::vector<std::string> keys;
    for (int at = 0; at < stored; at += static_cast<int>(keys.back().size()) + 1) keys.emplace_back(&names[at]);
    return keys;
}

// Writes the old value back (restore) or removes the key, from the payload
// after the keyword.
int UndoIniChange(char* payload, bool restore, InstallerUI* ui, ErrorList* errorList) {
    char* cursor = payload + std::strspn(payload, "\t");
    const std::string file = NextField(cursor);
    const std::string section = NextField(cursor);
    const std::string key = NextField(cursor);
    const char* value = restore ? cursor : nullptr;
    const plat::FailureMark mark;
    const bool done = KUtils::setIniValue(file.c_str(), section.c_str(), key.c_str(), value, nullptr) == 1;
    if (ui) ui->KeepAliveQuiet();
    ReportChange(ui, errorList, restore ? kRestoreLine : kRemoveLine, IniEntryName(file, section, key), done,
                 ChangeFailure(nullptr, mark, kFileNotWritten));
    return done ? 1 : 0;
}

}  // namespace

int ReadIniValue(const char* file, const char* section, const char* key, std::string& value) {
    return KUtils::findIniValue(file, section, key, value);
}

int IsDirectoryInIniSection(const char* file, const char* section, const char* path) {
    for (const std::string& key : SectionKeys(file, section)) {
        std::string value;
        if (ReadIniValue(file, section, key.c_str(), value) && IsSameDirectory(value.c_str(), path)) return 1;
    }
    return 0;
}

int WriteIniEntry(const char* file, const char* section, const char* key, const char* value, int kind,
                  const char* positionKey) {
    // Without a key the editor would remove the whole section.
    if (!key) return 0;
    switch (kind) {
        case kSetIniValue:
            return KUtils::setIniValue(file, section, key, value, nullptr);
        case kSetIniValueAt:
            return KUtils::setIniValue(file, section, key, value, positionKey);
        case kRemoveIniKey:
            return KUtils::setIniValue(file, section, key, nullptr, nullptr);
        default:
            return 0;
    }
}

int SetIniValueAt(const char* file, const char* section, const char* key, const char* value, const char* positionKey) {
    return WriteIniEntry(file, section, key, value, kSetIniValueAt, positionKey);
}

int RemoveIniKey(const char* file, const char* section, const char* key) {
    return WriteIniEntry(file, section, key, nullptr, kRemoveIniKey, nullptr);
}

namespace {

// Keys before the first header belong to the section "", which needs none.
IniPart PartToMake(const KUtils::IniKeyFound& found) {
    if (!found.file) return IniPart::file;
    return found.section ? IniPart::none : IniPart::section;
}

}  // namespace

IniPart IniPartToMake(const char* file, const char* section) {
    if (!file) return IniPart::none;
    KUtils::IniKeyFound found;
    if (!KUtils::inspectIniKey(file, section, "", found)) return IniPart::unreadable;
    return PartToMake(found);
}

std::vector<std::string> MadeIniPartFields(IniPart part, const std::string& file, const std::string& section) {
    if (part == IniPart::file) return {"FILE", file};
    return {"SECTION", file, section};
}

int RemoveMadeIniSection(const char* file, const char* section) {
    if (!file || !section || KUtils::isMissing(file)) return 1;
    // Someone's key keeps the section, and its header with it.
    if (!SectionKeys(file, section).empty()) return 1;
    return KUtils::setIniValue(file, section, nullptr, nullptr, nullptr);
}

int RemoveMadeIniFile(const char* file) {
    if (!file || KUtils::isMissing(file)) return 1;
    // A key of anyone's keeps the file; the headers the install wrote go with it.
    if (!SectionKeys(file, "").empty()) return 1;
    for (const std::string& section : SectionKeys(file, nullptr))
        if (!SectionKeys(file, section.c_str()).empty()) return 1;
    return DeleteFileWithoutLinks(file) == 0 ? 1 : 0;
}

int ModifyIniEntry(const IniChange& change, std::string& payload, InstallerUI* ui, ErrorList* errorList) {
    payload.clear();
    const std::string file = TextOf(change.file);
    const std::string section = TextOf(change.section);
    const std::string key = TextOf(change.key);
    const std::string value = TextOf(change.value);
    const char* refusal = nullptr;
    if (BreaksLogRecord(file) || BreaksLogRecord(section) || BreaksLogRecord(key) || BreaksLogRecord(value))
        refusal = kEntryBreaksRecord;
    if (!refusal && change.isPath && IsDirectoryInIniSection(file.c_str(), section.c_str(), value.c_str())) {
        payload = "NONE";
        return 1;
    }
    if (ui) ui->KeepAliveQuiet();
    const plat::FailureMark mark;
    // What the file holds is read once, so that what is recorded is what
    // the change met; a file that cannot be read is not changed.
    KUtils::IniKeyFound found;
    bool refused = refusal || !KUtils::inspectIniKey(file.c_str(), section.c_str(), key.c_str(), found);
    if (refused && !refusal && mark.reasonSince().empty()) refusal = kFileNotRead;
    if (change.made) *change.made = refused ? IniPart::unreadable : PartToMake(found);
    const bool replacing = found.key;
    const std::string& old = found.value;
    payload = JoinPayload({replacing ? "REPLACE" : "CREATE", file, section, key, replacing ? old : value});
    if (!refused && BreaksLogRecord(old)) refusal = kEntryBreaksRecord;
    if (!refused && !refusal && payload.size() > change.payloadLimit) refusal = kRecordTooLong;
    refused = refused || refusal;
    if (refused) payload.clear();
    if (!refused && change.recordFirst && !change.recordFirst(payload, PartToMake(found))) {
        refusal = kNotRecorded;
        refused = true;
    }
    const bool done = !refused && KUtils::setIniValue(file.c_str(), section.c_str(), key.c_str(), value.c_str(),
                                                      change.positionKey) == 1;
    ReportChange(ui, errorList, replacing ? kReplaceLine : kCreateLine, IniEntryName(file, section, key), done,
                 ChangeFailure(refusal, mark, kFileNotWritten));
    return done ? 1 : 0;
}

int ChangeIniValue(const char* file, const char* section, const char* key, const char* value, char* record,
                   int recordSize, InstallerUI* ui, int isPath, const char* positionKey, ErrorList* errorList) {
    IniChange change;
    change.file = file;
    change.section = section;
    change.key = key;
    change.value = value;
    change.positionKey = positionKey;
    change.isPath = isPath;
    change.payloadLimit = record && recordSize > 0 ? static_cast<size_t>(recordSize - 1) : 0;
    std::string payload;
    const int result = ModifyIniEntry(change, payload, ui, errorList);
    if (record) KUtils::copyText(record, payload.c_str(), recordSize);
    return result;
}

int RevertIniEntry(char* payload, InstallerUI* ui, ErrorList* errorList) {
    if (!payload) return 0;
    char* cursor = payload;
    const char* kind = CutTabField(cursor);
    if (std::strncmp(kind, "REPLACE", 7) == 0) return RestoreIniValue(cursor, ui, errorList);
    if (std::strncmp(kind, "CREATE", 6) == 0) return RemoveIniValue(cursor, ui, errorList);
    return 0;
}

int RestoreIniValue(char* payload, InstallerUI* ui, ErrorList* errorList) {
    return UndoIniChange(payload, true, ui, errorList);
}

int RemoveIniValue(char* payload, InstallerUI* ui, ErrorList* errorList) {
    return UndoIniChange(payload, false, ui, errorList);
}
