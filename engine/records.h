#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/dialog_condition.h"
#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/pair.h"

// The records into which the installation description is read. Text fields
// are fixed buffers whose size counts the NUL, except a file entry's, which
// are kept whole; every copy into one is cut to the field's bound and stays
// terminated, and a null text leaves it empty.
// Colours are 0x00BBGGRR, -1 meaning unset.

constexpr int kNameSize = 200;
constexpr int kTextSize = 512;
constexpr int kLongTextSize = 1024;
constexpr int kPathSize = 1560;

// A text of any length that its record owns and copies with it; null when
// the record has none.
class RecordText {
public:
    RecordText() = default;
    RecordText(const RecordText& other) { assign(other.get()); }
    RecordText& operator=(const RecordText& other);
    RecordText(RecordText&&) noexcept = default;
    RecordText& operator=(RecordText&&) noexcept = default;

    // Replaces the text with a copy of text (none for null).
    void assign(const char* text);
    const char* get() const { return text_.get(); }
    char* data() { return text_.get(); }
    operator const char*() const { return text_.get(); }

private:
    std::unique_ptr<char[]> text_;
};

// A list of records that is copied item by item with the record holding it.
template <typename T>
class RecordList : public PArray<T> {
public:
    explicit RecordList(int step) : PArray<T>(step) {}
    RecordList(const RecordList& other) : PArray<T>(other.step()) { copyFrom(other); }
    RecordList& operator=(const RecordList& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }

private:
    void copyFrom(const RecordList& other) {
        this->resize(0);
        for (const T& item : other) this->append(item);
    }
};

// Copies at most maxChars chars of text and a NUL into field.
template <int N>
void CopyField(char (&field)[N], const char* text, int maxChars = N - 1) {
    static_assert(N > 0);
    if (maxChars > N - 1) maxChars = N - 1;
    int n = 0;
    if (text) {
        while (n < maxChars && text[n] != '\0') {
            field[n] = text[n];
            ++n;
        }
    }
    field[n] = '\0';
}

using ColourPair = PPair<int32_t, int32_t>;

enum AlignCode : int32_t {
    kAlignNone = 0,
    kAlignLeft = 20,
    kAlignTop = 21,
    kAlignCenter = 22,
    kAlignRight = 23,
    kAlignBottom = 24,
};

enum DialogFlags : int32_t {
    kDialogBadFinish = 1,
    kDialogHasSubDialogs = 2,
    kDialogAutoNext = 4,
    kDialogFinish = 8,
    kDialogWeakCondition = 0x10,
    kDialogBusy = 0x20,
};

enum FieldType : int32_t {
    kFieldDirectory = 30,
    kFieldCheckBox = 31,
    kFieldRadioButtons = 32,
    kFieldInstallParameter = 34,
};

enum ElementType : int32_t {
    kElementText = 10,
    kElementImage = 11,
    kElementHLine = 12,
    kElementRichEditText = 13,
    kElementProgress = 14,
    kElementList = 15,
    kElementTaskLB = 16,
    kElementBorder = 17,
    kElementSlideShow = 18,
    kElementHtmlEditText = 19,
    kElementPlainEditText = 20,
};

enum ButtonFlags : int32_t {
    kButtonDialogShift = 1,
    kButtonAction = 2,
    kButtonLinkStyle = 4,
    kButtonDisableable = 8,
    kButtonDefault = 0x10,
};

enum TriggerEvents : int32_t {
    kTriggerOnStart = 1,
    kTriggerOnDynamic = 2,
    kTriggerOnEnd = 4,
};

enum TriggerType : int32_t {
    kTriggerVarChange = 0,
    kTriggerRunActions = 1,
    kTriggerVarReset = 2,
    kTriggerVarRecalculation = 3,
};

enum InstallerState : int32_t {
    kStateReady = 0,
    kStateInstalling = 1,
    kStateConditionNotMet = 3,
    kStateInvalidField = 4,
    kStateBusy = 5,
};

enum TaskState : int32_t {
    kTaskNotStarted = 0,
    kTaskCurrent = 1,
    kTaskFinished = 2,
    kTaskFailed = 3,
    kTaskUnreached = 4,
};

struct FieldDesc {
    FieldDesc() = default;
    FieldDesc(const char* label, const char* variable, int32_t type, int32_t x, int32_t y, const char* content,
              const char* condition, int32_t w, int32_t h, const char* description, const char* enable,
              const char* validationVariable, int32_t hAlign, int32_t vAlign, int32_t labelColour,
              int32_t inputBkgColour, int32_t inputFgColour, int32_t buttonBkgColour, int32_t buttonFgColour,
              int32_t invalidBkgColour, int32_t invalidFgColour);

    char label[kNameSize] = {};
    char variable[kNameSize] = {};
    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    char content[kTextSize] = {};
    char condition[kTextSize] = {};
    int32_t w = 0;
    int32_t h = 0;
    char description[kTextSize] = {};
    char enable[kTextSize] = {};
    char validationVariable[kTextSize] = {};
    int32_t hAlign = kAlignNone;
    int32_t vAlign = kAlignNone;
    // Never read from the description; the colour theme fills it.
    int32_t fieldBackground = -1;
    int32_t labelColour = -1;
    int32_t inputBkgColour = -1;
    int32_t inputFgColour = -1;
    int32_t buttonBkgColour = -1;
    int32_t buttonFgColour = -1;
    int32_t invalidBkgColour = -1;
    int32_t invalidFgColour = -1;
};

// A static element; it owns its text, and a copy gets a text of its own.
struct ElementDesc {
    ElementDesc() = default;
    ElementDesc(const char* name, int32_t type, int32_t x, int32_t y, int32_t w, int32_t h, const char* condition,
                const char* details, const char* text, int32_t hAlign, int32_t vAlign, int32_t bkgColour,
                int32_t fgColour);

    // Replaces the text with a copy of text (none for null).
    void SetText(const char* newText) { text.assign(newText); }

    char name[kNameSize] = {};
    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    char condition[kTextSize] = {};
    char details[kTextSize] = {};
    RecordText text;
    int32_t hAlign = kAlignNone;
    int32_t vAlign = kAlignNone;
    int32_t bkgColour = -1;
    int32_t fgColour = -1;
};

struct ButtonDesc {
    ButtonDesc() = default;
    ButtonDesc(const char* label, const char* condition, const char* action, int32_t shift, int32_t flags, int32_t x,
               int32_t y, int32_t w, int32_t h, int32_t hAlign, int32_t vAlign, int32_t bkgColour, int32_t fgColour,
               int32_t activeBkgColour, int32_t activeFgColour);

    char label[kNameSize] = {};
    char condition[kTextSize] = {};
    char action[kTextSize] = {};
    int32_t shift = 0;
    int32_t flags = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t hAlign = kAlignNone;
    int32_t vAlign = kAlignNone;
    int32_t bkgColour = -1;
    int32_t fgColour = -1;
    int32_t activeBkgColour = -1;
    int32_t activeFgColour = -1;
};

struct TaskItemDesc {
    static constexpr int kShowConditionChars = 199;

    TaskItemDesc() = default;
    TaskItemDesc(int32_t state, const char* name, const char* currentLabel, const char* finishLabel,
                 const char* unreachedLabel, const char* showCondition, const char* enableCondition);

    int32_t state = kTaskNotStarted;
    char name[kNameSize] = {};
    char currentLabel[kTextSize] = {};
    char finishLabel[kTextSize] = {};
    char unreachedLabel[kTextSize] = {};
    char showCondition[kTextSize] = {};
    char enableCondition[kTextSize] = {};
};

struct TriggerDesc {
    TriggerDesc() = default;
    TriggerDesc(int32_t events, int32_t type, const char* variable, const char* value, const char* condition);

    int32_t events = 0;
    int32_t type = kTriggerVarChange;
    char variable[kLongTextSize] = {};
    char value[kLongTextSize] = {};
    char condition[kTextSize] = {};
};

// One dialog or sub-dialog. Copies share the dialog condition and the Retain
// names and copy every other list element by element.
struct DialogDesc {
    DialogDesc();
    DialogDesc(const char* name, int32_t node, int32_t width, int32_t height, ColourPair colours, int32_t flags,
               const char* condition);

    void SetNameAndCondition(const char* newName, const char* newCondition);
    bool HasSubDialogs() const { return (flags & kDialogHasSubDialogs) != 0; }

    char name[kNameSize] = {};
    // Index of the dialog's element in the parsed description.
    int32_t node = 0;
    int32_t width = 760;
    int32_t height = 520;
    ColourPair colours{-1, -1};
    int32_t flags = 0;
    // A sub-dialog's item in its dialog's task list, which can be longer
    // than the sub-dialog list; -1 for a dialog.
    int32_t taskIndex = -1;
    // The run-time dialog condition; empty after reading.
    DlgConditionRef dlgCondition;
    // The "Condition" expression; empty means always shown.
    char condition[kTextSize] = {};
    RecordList<FieldDesc> fields{16};
    RecordList<ElementDesc> elements{16};
    RecordList<ButtonDesc> buttons{16};
    RecordList<TaskItemDesc> tasks{16};
    RecordList<DialogDesc> subDialogs{16};
    RecordList<TriggerDesc> triggers{16};
    RecordList<CharString> retain{100};
};

// A variable's texts other than its name are kept whole.
struct VariableRecord {
    char name[kLongTextSize] = {};
    std::string value;
    std::string expression;
    std::string defaultValue;
    uint8_t recalculate = 0;
};

struct FileSet {
    static constexpr int kNameChars = 198;
    static constexpr int kDescChars = 1022;
    static constexpr int kConditionChars = 510;

    FileSet() = default;
    FileSet(const char* name, const char* desc, const char* condition);

    char name[kNameSize] = {};
    char desc[kLongTextSize] = {};
    char condition[kTextSize] = {};
};

// One file of a file set. Its texts are kept whole, packed into one block
// of their exact size, so that a product of many files costs little more
// than its names; an absent text reads as "". Copies pack their own block.
struct FileEntry {
    FileEntry() = default;
    FileEntry(int32_t fileSet, const char* dest, const char* alias, const char* fileName, int32_t size,
              uint8_t expandVarsInFile, uint8_t executable, uint8_t okIfMissing, uint8_t stripExeExt,
              uint8_t backupExisting, const char* condition);
    FileEntry(const FileEntry& other);
    FileEntry& operator=(const FileEntry& other);
    FileEntry(FileEntry&& other) noexcept;
    FileEntry& operator=(FileEntry&& other) noexcept;
    ~FileEntry() = default;

    int32_t fileSet = 0;
    const char* dest = "";
    const char* alias = "";
    const char* fileName = "";
    int32_t size = 0;
    uint8_t expandVarsInFile = 0;
    uint8_t executable = 0;
    uint8_t okIfMissing = 0;
    uint8_t stripExeExt = 0;
    uint8_t backupExisting = 0;
    const char* condition = "";

private:
    void PackTexts(const char* newDest, const char* newAlias, const char* newFileName, const char* newCondition);
    // Leaves the record without texts, as a moved-from one is.
    void DropTexts();

    std::unique_ptr<char[]> texts_;
};

// The roles through which the engine reports to the description, in order.
enum ControlRole : int {
    kRolePreviousInstallation,
    kRoleLegacyInstallation,
    kRoleShouldUninstall,
    kRoleCustomizeSettings,
    kRoleProgressDetails,
    kRoleInstallError,
    kRoleUninstallError,
    kRoleDlgCondition,
    kControlRoleCount,
};

// The variable that plays each control role; an empty name means none.
struct ControlVariableNames {
    const char* Get(ControlRole role) const { return names[role]; }
    void Set(ControlRole role, const char* name) { CopyField(names[role], name); }

    char names[kControlRoleCount][kNameSize] = {};
};

// Flag bits of an excluded variable.
enum ExclusionFlags : int32_t {
    kExcludeFromLog = 1,
    kExcludeFromConfig = 2,
};

struct ExcludedVariable {
    ExcludedVariable() = default;
    ExcludedVariable(const CharString& name, int32_t flags) : name(name), flags(flags) {}

    CharString name;
    int32_t flags = 0;
};

// A registry key pattern and its scan position (512 or more: done), or one
// registry record of an uninstall.
struct RegKeyEntry {
    RegKeyEntry() = default;
    RegKeyEntry(const char* keyPath, uint16_t number, const char* text);

    // Copies the number, the key path and the text, each cut to its field.
    void assign(const RegKeyEntry& other);

    char text[64] = {};
    char keyPath[kTextSize] = {};
    uint16_t number = 0;
};

// Protocol bits of a firewall port.
enum FirewallProtocols : uint8_t {
    kProtocolTcp = 1,
    kProtocolUdp = 2,
};

struct FirewallPortSpec {
    void Reset() { *this = FirewallPortSpec(); }

    int32_t port = 0;
    char name[kTextSize] = {};
    uint8_t protocols = 0;
};
