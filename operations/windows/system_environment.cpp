/*
 * Reads, changes and restores the system-wide environment variables in the registry, and leaves
 * behind the log payloads that let each change be undone. ChangeSystemVariable reads the current
 * value, builds the new text together with its payload, has the caller record it where asked, and
 * only then writes. RevertSystemVariable picks the undo by the payload's first field: restore the
 * old value, remove the variable, or take one item out of its list. Append and insert differ in
 * the payload by a trailing separator, which TakeOutItem depends on. Running programs learn of
 * changes only through BroadcastSystemEnvironmentChange, which the changes here do not call
 * themselves.
 */
#include "operations/windows/system_environment.h"

#include <cstring>
#include <vector>

#include "engine/action_log.h"
#include "engine/installer_ui.h"
#include "operations/windows/change_report.h"
#include "platform/broadcast.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "utility/encoding.h"
#include "utility/text.h"

namespace {

// The first text opens the detail line of a change that was made, the second that of one that
// failed; the variable's name follows.
constexpr ChangePrefixes kAddLine{"Add to ", "FAILED to add to "};
constexpr ChangePrefixes kEraseLine{"Erase from ", "FAILED to erase from "};

// Why a change was not made when the system gives no reason of its own.
constexpr char kVariableBreaksRecord[] = "its name or value holds a tab or line break";
constexpr char kValueNotRead[] = "its value could not be read";
constexpr char kNotAText[] = "it is no longer set as a text";

// The first read's buffer; longer values are read again at their size.
constexpr uint32_t kFirstReadSize = 4096;

// Opened anew for each read or write, with just the access that step asks for. A missing key gives
// the same error as a missing value, which the callers rely on.
int OpenEnvironment(uint32_t access, plat::RegistryKey& key) {
    return plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine), kSystemEnvironmentKey,
                                              access, key);
}

// UTF-16LE registry text, up to its first NUL, as UTF-8.
std::string FromRegistryText(const std::vector<unsigned char>& data, uint32_t size) {
    std::u16string wide;
    // The bound i + 1 < size drops an odd last byte, so stored data of uneven length is never read
    // past its end.
    for (uint32_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        wide += unit;
    }
    // The first call only measures the text. The second is given one byte more than that, for the
    // terminator, which lands on the string's own closing NUL.
    std::string text(static_cast<size_t>(KUtils::wideToUtf8(wide.c_str(), nullptr, 0)), '\0');
    KUtils::wideToUtf8(wide.c_str(), text.data(), static_cast<int>(text.size()) + 1);
    return text;
}

// The low byte goes first, so the letter A is stored as 41 00 in hex. The closing two zero bytes
// are counted in the size, and an empty text is stored as just those two.
std::vector<unsigned char> ToRegistryText(const std::string& text) {
    std::u16string wide(static_cast<size_t>(KUtils::utf8ToWide(text.c_str(), nullptr, 0)), u'\0');
    KUtils::utf8ToWide(text.c_str(), wide.data(), static_cast<int>(wide.size()) + 1);
    std::vector<unsigned char> data;
    data.reserve((wide.size() + 1) * 2);
    for (const char16_t unit : wide) {
        data.push_back(static_cast<unsigned char>(unit & 0xFF));
        data.push_back(static_cast<unsigned char>(unit >> 8));
    }
    data.insert(data.end(), {0, 0});
    return data;
}

constexpr char kItemSeparator = ';';

// Whether text stands at list[at] as whole items: after the start or a
// separator, and before the end or a separator.
bool IsWholeItems(const std::string& list, size_t at, size_t length) {
    // Guards against a match inside a longer item: in C:\bin2;C:\bin the text C:\bin is found at 0
    // too, but the character after it there is 2, so only the second match counts.
    const size_t end = at + length;
    return (at == 0 || list[at - 1] == kItemSeparator) && (end == list.size() || list[end] == kItemSeparator);
}

// Whether appending value to the list adds a separator before it: not to an
// empty list, nor to one that ends in separators, after which the value goes
// as it is, so that taking it out alone gives the list back.
bool AppendAddsSeparator(const std::string& list, const std::string& value) {
    // Appending b to a gives a;b with an added separator, while appending b to a list a; gives the
    // same a;b without one. The two undos must differ, so the second case is recorded apart.
    return !list.empty() && !value.empty() && list.back() != kItemSeparator;
}

// The undo of an append or insert, as EraseFromSystemEnvironmentValue
// describes it. An append went to the end and an insert to the front, which
// is where the item is looked for first.
void TakeOutItem(std::string& list, const std::string& text, bool separatorAdded) {
    // A trailing separator marks the text of an insert, as ChangeSystemVariable writes it into the
    // payload; the item itself is looked for without it.
    const bool inserted = !text.empty() && text.back() == kItemSeparator;
    const std::string item = inserted ? text.substr(0, text.size() - 1) : text;
    if (item.empty()) return;
    size_t at = std::string::npos;
    // Keeps the last whole match for an append and stops at the first for an insert, so that an
    // equal item the list already held elsewhere stays. When no whole match is left, the list is
    // not changed.
    for (size_t found = list.find(item); found != std::string::npos; found = list.find(item, found + 1)) {
        if (!IsWholeItems(list, found, item.size())) continue;
        at = found;
        if (inserted) break;
    }
    if (at == std::string::npos) return;
    size_t start = at;
    size_t end = at + item.size();
    const bool separatorBefore = start > 0;
    const bool separatorAfter = end < list.size();
    // Exactly one separator goes with the item. Taking x; out of x;a removes the one after it and
    // leaves a; taking b out of a;b;c removes the one before it and leaves a;c. An appended item
    // that has since become the first takes the one after it, and an item alone in the list takes
    // none.
    if (!separatorAdded) {
        // The item alone.
    } else if (separatorAfter && (inserted || !separatorBefore)) {
        ++end;
    } else if (separatorBefore) {
        --start;
    }
    list.erase(start, end - start);
}

}  // namespace

// Gives 1 with value and type set; 0 when the key or variable is missing or its type is no text;
// -1 for any other error. On 0 and -1 both outputs keep what the caller put in them.
int GetSystemEnvironmentValue(const char* name, std::string& value, uint32_t& type) {
    plat::RegistryKey key;
    int error = OpenEnvironment(plat::kKeyQueryValue, key);
    std::vector<unsigned char> data(kFirstReadSize);
    uint32_t size = 0;
    uint32_t valueType = plat::kRegNone;
    // The value may grow between two reads, so each short read asks again.
    while (error == plat::kErrorSuccess) {
        // The size goes in as the room in the buffer and comes back as the size of the value. A
        // value of 10000 bytes fails the first read at 4096, the buffer grows to 10000 and the
        // next read takes it.
        size = static_cast<uint32_t>(data.size());
        error = plat::current().registry().queryValue(key, name, valueType, data.data(), size);
        if (error != plat::kErrorMoreData) break;
        data.resize(size);
        error = plat::kErrorSuccess;
    }
    if (error == plat::kErrorFileNotFound) return 0;
    if (error != plat::kErrorSuccess) return -1;
    if (valueType != plat::kRegSz && valueType != plat::kRegExpandSz) return 0;
    value = FromRegistryText(data, size);
    type = valueType;
    return 1;
}

namespace {

// The store's result of writing the value, for the reason of a failure.
int WriteEnvironmentValue(const char* name, const std::string& value, uint32_t type) {
    plat::RegistryKey key;
    if (const int error = OpenEnvironment(plat::kKeyWrite, key)) return error;
    const std::vector<unsigned char> data = ToRegistryText(value);
    return plat::current().registry().setValue(key, name, type, data.data(), static_cast<uint32_t>(data.size()));
}

// Hands back the store's own result, so that callers can tell a variable that was already missing
// from a refused deletion.
int DeleteEnvironmentValue(const char* name) {
    plat::RegistryKey key;
    if (const int error = OpenEnvironment(plat::kKeyRead | plat::kKeyWrite, key)) return error;
    return plat::current().registry().deleteValue(key, name);
}

// Why a change whose store result is error failed: what refused it, else
// the store's reason.
std::string StoreFailure(const char* refusal, int error) { return refusal ? refusal : plat::errorText(error); }

// Reads the variable that a change takes an item out of: true with its text
// and type; false, with why, when it is no text or cannot be read.
bool ReadForChange(const char* name, std::string& value, uint32_t& type, std::string& why) {
    // The mark has to stand before the read, whose failure ChangeFailure is to explain.
    const plat::FailureMark mark;
    const int present = GetSystemEnvironmentValue(name, value, type);
    if (present == 0) why = kNotAText;
    if (present < 0) why = ChangeFailure(nullptr, mark, kValueNotRead);
    return present > 0;
}

// Whether the variable is not set at all: a variable the installation made
// that is gone is as its undo leaves it, removed by an uninstall ended part
// way or by its user.
bool VariableIsGone(const char* name) {
    plat::RegistryKey key;
    uint32_t type = 0;
    uint32_t size = 0;
    int error = OpenEnvironment(plat::kKeyQueryValue, key);
    // A null buffer asks only whether the value exists. A variable that is there with another type
    // is therefore not gone, and its undo is reported as failed instead of done.
    if (error == plat::kErrorSuccess) error = plat::current().registry().queryValue(key, name, type, nullptr, size);
    return error == plat::kErrorFileNotFound;
}

}  // namespace

int SetSystemEnvironmentValue(const char* name, const std::string& value, uint32_t type) {
    return WriteEnvironmentValue(name, value, type) == plat::kErrorSuccess ? 1 : 0;
}

int DeleteSystemEnvironmentValue(const char* name) {
    return DeleteEnvironmentValue(name) == plat::kErrorSuccess ? 1 : 0;
}

// Compares volume and file index, so different spellings of one folder match. Both paths must
// exist, and the folder must be a writable one, else the answer is 0.
int IsSameDirectory(const char* pathA, const char* pathB) {
    if (!pathA || !pathB) return 0;
    plat::Files& files = plat::current().files();
    plat::FileIdentity first;
    plat::FileIdentity second;
    if (files.getIdentity(pathA, first) != plat::kErrorSuccess) return 0;
    if (files.getIdentity(pathB, second) != plat::kErrorSuccess) return 0;
    const bool writableDirectory = (first.attributes & plat::kAttributeDirectory) != 0 && first.writable;
    return writableDirectory && first.volume == second.volume && first.index == second.index ? 1 : 0;
}

int IsDirectoryInList(const char* value, const char* list) {
    if (!value || !list) return 0;
    std::string directory = value;
    // A value that opens with a quote is taken to close with one, so its last character goes too.
    if (!directory.empty() && directory[0] == '"') {
        directory.erase(0, 1);
        if (!directory.empty()) directory.pop_back();
    }
    std::string item;
    for (const char* p = list;; ++p) {
        // The end of the text closes the last item just as a separator would, and the check comes
        // before the return so that this item is compared too. Empty items, as between two
        // separators, are skipped.
        if (*p == ';' || *p == '\0') {
            if (!item.empty() && IsSameDirectory(directory.c_str(), item.c_str())) return 1;
            if (*p == '\0') return 0;
            item.clear();
        } else if (*p != '"') {
            item += *p;
        }
    }
}

// Both outputs are emptied at the start. Payload NONE with result 1 means that there was nothing
// to do: those returns come before any report, recordFirst call or write.
int ChangeSystemVariable(const SystemVariableChange& change, std::string& payload, std::vector<std::string>& itemFields,
                         InstallerUI* ui, ErrorList* errorList) {
    payload.clear();
    itemFields.clear();
    const int kind = change.kind;
    if (kind != kReplaceVariable && kind != kAppendToVariable && kind != kInsertIntoVariable) {
        payload = "NONE";
        return 1;
    }
    const std::string name = change.name ? change.name : "";
    const std::string value = change.value ? change.value : "";
    if (ui) ui->KeepAliveQuiet();
    const plat::FailureMark mark;
    std::string current;
    uint32_t type = plat::kRegSz;
    const int present = GetSystemEnvironmentValue(name.c_str(), current, type);
    const ChangePrefixes& prefixes = kind != kReplaceVariable ? kAddLine : present == 0 ? kCreateLine : kReplaceLine;

    // Tabs part the fields of a record and line breaks part the records, so a name or value
    // holding either could not be read back for the undo.
    const char* refusal = BreaksLogRecord(name) || BreaksLogRecord(value) ? kVariableBreaksRecord : nullptr;
    // Declared out here because refusal points into it until the report at the end.
    std::string unread;
    if (present < 0 && !refusal) {
        unread = ChangeFailure(nullptr, mark, kValueNotRead);
        refusal = unread.c_str();
    }
    bool refused = refusal;
    std::string text;
    if (!refused) {
        if (present == 0) {
            // A new variable is a plain text. One that exists keeps the type the read returned, so
            // an expandable value stays expandable after the change.
            type = plat::kRegSz;
            text = value;
            payload = JoinPayload({"CREATE", name});
            // The extra fields remember which item the variable was made with, so that the undo
            // can spare items others have added since.
            if (kind != kReplaceVariable) itemFields = {"MADE", name, value};
        } else if (kind == kReplaceVariable) {
            // The old value goes into the payload as well, so it must pass the same test as the
            // new one.
            if (BreaksLogRecord(current)) refusal = kVariableBreaksRecord;
            refused = refusal;
            text = value;
            payload = JoinPayload({"REPLACE", name, current});
        } else if (change.isPath && IsDirectoryInList(value.c_str(), current.c_str())) {
            payload = "NONE";
            return 1;
        } else if (kind == kAppendToVariable) {
            const bool separated = AppendAddsSeparator(current, value);
            // The payload holds only the added value, not the whole list, so the undo keeps later
            // changes by others.
            text = current + (separated ? std::string(1, kItemSeparator) : std::string()) + value;
            payload = JoinPayload({"ADD", name, value});
            // Taken out of a list that ended in separators, the item goes
            // with none: the released reader's undo gives the list back too.
            if (!separated && !current.empty() && !value.empty()) itemFields = {"NOSEPARATOR", name, value};
        } else if (value.empty()) {
            // Nothing to put in front, and no separator for the undo to take.
            text = current;
            payload = JoinPayload({"ADD", name, value});
        } else {
            // Inserting x into a gives x;a and records x; with its separator. That also holds for
            // an empty list, where the text becomes x; and the undo leaves it empty again.
            text = value + kItemSeparator + current;
            payload = JoinPayload({"ADD", name, value + kItemSeparator});
        }
        // Refused instead of cut, as a cut payload would undo the wrong thing, such as restoring
        // half of an old value.
        if (!refused && payload.size() > change.payloadLimit) refusal = kRecordTooLong;
        refused = refused || refusal;
    }
    if (refused) {
        payload.clear();
        itemFields.clear();
    }
    // Comes before the write, so that a change is never made when its record could not be kept.
    if (!refused && change.recordFirst && !change.recordFirst(payload, itemFields)) {
        refusal = kNotRecorded;
        refused = true;
    }
    // A refused change never reaches the store. Its error stays at success, and the refusal both
    // blocks done and supplies the reason.
    const int error = refused ? plat::kErrorSuccess : WriteEnvironmentValue(name.c_str(), text, type);
    const bool done = !refused && error == plat::kErrorSuccess;
    ReportChange(ui, errorList, prefixes, name, done, StoreFailure(refusal, error));
    return done ? 1 : 0;
}

int ChangeSystemVariable(const char* name, const char* value, int kind, int isPath, char* record, int recordSize,
                         InstallerUI* ui, ErrorList* errorList) {
    SystemVariableChange change;
    change.name = name;
    change.value = value;
    change.kind = kind;
    change.isPath = isPath;
    // One byte is kept for the terminator: a record of 100 bytes takes a payload of 99. Without a
    // record the limit is 0, so only changes that end as NONE succeed.
    change.payloadLimit = record && recordSize > 0 ? static_cast<size_t>(recordSize - 1) : 0;
    std::string payload;
    std::vector<std::string> itemFields;
    const int result = ChangeSystemVariable(change, payload, itemFields, ui, errorList);
    if (record) KUtils::copyText(record, payload.c_str(), recordSize);
    return result;
}

int ReplaceSystemVariable(const char* name, const char* value, char* record, int recordSize, InstallerUI* ui,
                          ErrorList* errorList) {
    return ChangeSystemVariable(name, value, kReplaceVariable, 0, record, recordSize, ui, errorList);
}

int AppendToSystemVariable(const char* name, const char* value, char* record, int recordSize, InstallerUI* ui,
                           int isPath, ErrorList* errorList) {
    return ChangeSystemVariable(name, value, kAppendToVariable, isPath, record, recordSize, ui, errorList);
}

int InsertIntoSystemVariable(const char* name, const char* value, char* record, int recordSize, InstallerUI* ui,
                             int isPath, ErrorList* errorList) {
    return ChangeSystemVariable(name, value, kInsertIntoVariable, isPath, record, recordSize, ui, errorList);
}

// Cuts the payload apart in place, so it must be writable and cannot be used again afterwards.
// Kinds are compared by their opening letters; any other kind, NONE included, gives 0 without a
// report.
int RevertSystemVariable(char* payload, InstallerUI* ui, ErrorList* errorList) {
    if (!payload) return 0;
    char* cursor = payload;
    const char* kind = CutTabField(cursor);
    if (std::strncmp(kind, "REPLACE", 7) == 0) return RestoreSystemVariable(cursor, ui, errorList);
    if (std::strncmp(kind, "CREATE", 6) == 0) return RemoveSystemVariable(cursor, ui, errorList);
    if (std::strncmp(kind, "ADD", 3) == 0) return EraseFromSystemVariable(cursor, ui, errorList);
    return 0;
}

// The item fields refine the undo only when they rebuild exactly this payload. Fields that belong
// to another change, or are not three in number, are ignored and the payload alone decides.
int RevertSystemVariable(char* payload, const std::vector<std::string>& itemFields, InstallerUI* ui,
                         ErrorList* errorList) {
    if (!payload || itemFields.size() != 3) return RevertSystemVariable(payload, ui, errorList);
    const std::string& name = itemFields[1];
    const std::string& item = itemFields[2];
    if (itemFields[0] == "MADE" && JoinPayload({"CREATE", name}) == payload)
        return RemoveMadeSystemVariable(name.c_str(), item.c_str(), ui, errorList);
    if (itemFields[0] == "NOSEPARATOR" && JoinPayload({"ADD", name, item}) == payload) {
        // The undo cuts its argument in place, so it gets a text of its own holding just what
        // follows the kind in an ADD payload.
        std::string nameAndItem = JoinPayload({name, item});
        return EraseFromSystemVariable(nameAndItem.data(), ui, errorList, false);
    }
    return RevertSystemVariable(payload, ui, errorList);
}

// After the name is cut off, the cursor stands at the old value, which may be empty and is then
// written back as such. An empty name counts as nothing to undo.
int RestoreSystemVariable(char* payload, InstallerUI* ui, ErrorList* errorList) {
    char* cursor = payload;
    const char* name = CutTabField(cursor);
    if (!*name) return 1;
    if (ui) ui->KeepAliveQuiet();
    std::string current;
    uint32_t type = plat::kRegSz;
    // The payload does not hold the type, so the one the variable has now is kept; a variable that
    // is gone or unreadable is written as plain text.
    if (GetSystemEnvironmentValue(name, current, type) <= 0) type = plat::kRegSz;
    const int error = WriteEnvironmentValue(name, cursor, type);
    const bool done = error == plat::kErrorSuccess;
    ReportChange(ui, errorList, kRestoreLine, name, done, StoreFailure(nullptr, error));
    return done ? 1 : 0;
}

int RemoveSystemVariable(const char* name, InstallerUI* ui, ErrorList* errorList) {
    if (!name || !*name) return 1;
    if (ui) ui->KeepAliveQuiet();
    const int error = DeleteEnvironmentValue(name);
    // A variable that is missing already is as the undo wants it, so running the undo twice
    // succeeds both times.
    const bool done = error == plat::kErrorSuccess || error == plat::kErrorFileNotFound;
    ReportChange(ui, errorList, kRemoveLine, name, done, StoreFailure(nullptr, error));
    return done ? 1 : 0;
}

int EraseFromSystemVariable(char* payload, InstallerUI* ui, ErrorList* errorList, bool separatorAdded) {
    char* cursor = payload;
    const char* name = CutTabField(cursor);
    if (!*name) return 1;
    if (ui) ui->KeepAliveQuiet();
    std::string current;
    std::string why;
    uint32_t type = plat::kRegSz;
    bool done = ReadForChange(name, current, type, why);
    // Without the variable its item is gone too.
    if (!done && VariableIsGone(name)) {
        ReportChange(ui, errorList, kEraseLine, name, true, "");
        return 1;
    }
    if (done) {
        // An item that is no longer in the list leaves the text as it was; it is still written
        // back and reported as done.
        TakeOutItem(current, cursor, separatorAdded);
        const int error = WriteEnvironmentValue(name, current, type);
        done = error == plat::kErrorSuccess;
        if (!done) why = plat::errorText(error);
    }
    ReportChange(ui, errorList, kEraseLine, name, done, why);
    return done ? 1 : 0;
}

// The bare form of the undo: it reports nothing, and unlike EraseFromSystemVariable it gives 0
// when the variable is gone.
int EraseFromSystemEnvironmentValue(const char* name, const char* text, bool separatorAdded) {
    std::string current;
    uint32_t type = plat::kRegSz;
    if (GetSystemEnvironmentValue(name, current, type) <= 0) return 0;
    TakeOutItem(current, text ? text : "", separatorAdded);
    return SetSystemEnvironmentValue(name, current, type);
}

// Undoes an append or insert that had to make the variable. If it was made as b and now reads b;c,
// the undo leaves c and keeps the variable; if only b is in it, the variable is deleted.
int RemoveMadeSystemVariable(const char* name, const char* item, InstallerUI* ui, ErrorList* errorList) {
    if (!name || !*name) return 1;
    if (ui) ui->KeepAliveQuiet();
    std::string current;
    std::string why;
    uint32_t type = plat::kRegSz;
    bool done = ReadForChange(name, current, type, why);
    if (!done && VariableIsGone(name)) {
        ReportChange(ui, errorList, kRemoveLine, name, true, "");
        return 1;
    }
    if (done) TakeOutItem(current, item ? item : "", true);
    // An unreadable variable also selects the removal line, which only decides how the failure is
    // worded, since nothing is written or deleted then.
    const bool removing = !done || current.empty();
    if (done) {
        const int error = removing ? DeleteEnvironmentValue(name) : WriteEnvironmentValue(name, current, type);
        done = error == plat::kErrorSuccess;
        if (!done) why = plat::errorText(error);
    }
    ReportChange(ui, errorList, removing ? kRemoveLine : kEraseLine, name, done, why);
    return done ? 1 : 0;
}

// Environment is the name by which programs listening for setting changes know to reload their
// variables. It is sent both as narrow and as wide text, and the result is 1 whatever the
// listeners do.
int BroadcastSystemEnvironmentChange() {
    plat::Broadcast& broadcast = plat::current().broadcast();
    broadcast.settingChange("Environment", plat::MessageText::narrow);
    broadcast.settingChange("Environment", plat::MessageText::wide);
    return 1;
}
