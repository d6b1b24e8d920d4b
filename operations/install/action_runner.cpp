#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/errors.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/install/description_fields.h"
#include "operations/undo/earlier_records.h"
#include "operations/windows/registry_changes.h"
#include "operations/windows/registry_prior_values.h"
#include "operations/windows/program_runner.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "utility/files.h"
#include "utility/paths.h"
#include "utility/text.h"

namespace {

// The longest expanded texts an action is carried out on: a path as the
// file operations and the program runner take it, and a program's arguments
// as the program runner holds them. A longer text is refused, never cut.
constexpr size_t kLongestPath = kMaxPathChars;
constexpr size_t kLongestArguments = RunProgramParams::kArgumentsSize - 1;
static_assert(RunProgramParams::kPathSize - 1 == kMaxPathChars, "the program runner holds every path");
// Of a refused text, the start is shown.
constexpr size_t kShownChars = 80;
// A path with its NUL.
constexpr int kFolderSize = kMaxPathChars + 1;
// Installed names in the payload, with their NUL.
constexpr int kInstalledNameSize = 300;
// Payload files from this size on are written as they are.
constexpr int kExpansionLimit = 1048576;
constexpr unsigned kDefaultFileMode = 0444;
constexpr int kDocumentPollMilliseconds = 100;
constexpr int kProgressUnitMilliseconds = 10;
// Detail lines are flushed at every such count of actions.

enum RunFlag : int {
    kOpenWithShell = 0x1,
    kWaitForProgram = 0x2,
    kRunAsRoot = 0x4,
    kRunOnWorker = 0x8,
    kReportProgress = 0x10,
    kNoErrorOutput = 0x20,
};

enum class ActionKind { none, openDocument, runProgram, copyFile, removeFile, removeDirectory, createFile };

ActionKind ActionKindOf(const char* name) {
    static constexpr struct {
        const char* name;
        ActionKind kind;
    } kKinds[] = {
        {"OpenDocument", ActionKind::openDocument}, {"RunProgram", ActionKind::runProgram},
        {"CopyFile", ActionKind::copyFile},         {"RemoveFile", ActionKind::removeFile},
        {"RemoveDir", ActionKind::removeDirectory}, {"CreateFile", ActionKind::createFile},
    };
    for (const auto& known : kKinds)
        if (KUtils::compareTextNoCase(name, known.name) == 0) return known.kind;
    return ActionKind::none;
}

// The kinds whose failure fails their group.
bool FailsItsGroup(ActionKind kind) { return kind == ActionKind::copyFile || kind == ActionKind::createFile; }

// The text expanded whole and normalised.
std::string NormalizedPath(Installer& engine, const char* text) {
    std::string path = ExpandWholeText(engine, text);
    NormalizePath(path.data());
    path.resize(std::strlen(path.c_str()));
    return path;
}

std::string CollapsedFolder(Installer& engine, const char* text) {
    std::string folder = ExpandWholeText(engine, text);
    CollapsePathSeparators(folder);
    return folder;
}

// A name that would place the file outside its folder.
bool LeavesFolder(const char* name) {
    return !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strpbrk(name, "\\/:");
}

// The file mode of a "FileMod" text: decimal, 0-prefixed octal or
// 0x-prefixed hexadecimal.
bool ParseFileMode(const char* text, unsigned& mode) {
    if (!text || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end || errno || value > 0xFFFFFFFFUL) return false;
    mode = static_cast<unsigned>(value);
    return true;
}

// One group's actions on the engine.
class ActionRunner {
public:
    ActionRunner(Wini& engine, PXML& description, InstallerUI* ui)
        : engine_(engine), description_(description), ui_(ui), log_(engine.GetLog()) {}

    // Carries out the action at node: false when it was a CreateFile or a
    // CopyFile that failed or was refused, or a Registry element one of whose
    // values was not written.
    bool run(int node, const char* kind) {
        if (KUtils::compareTextNoCase(kind, "Registry") == 0) return engine_.RegistryActions(ui_, node) == 0;
        const ActionKind action = ActionKindOf(kind);
        const char* text = description_.getNode(node)->getText();
        if (action == ActionKind::none || !text || !*text) return true;
        const std::string target = NormalizedPath(engine_, text);
        if (!fits(kind, "target", target, kLongestPath)) return !FailsItsGroup(action);
        if (!placed(action, kind, target)) return !FailsItsGroup(action);
        switch (action) {
            case ActionKind::openDocument:
                openDocument(node, target);
                break;
            case ActionKind::runProgram:
                runProgram(node, kind, target);
                break;
            case ActionKind::copyFile:
                return copyFile(node, kind, target);
            case ActionKind::removeFile:
                removeFile(target);
                break;
            case ActionKind::removeDirectory:
                removeDirectory(target);
                break;
            case ActionKind::createFile:
                return createFile(node, kind, target);
            case ActionKind::none:
                break;
        }
        return true;
    }

private:
    const char* attribute(int node, const char* name) { return description_.getAttribute(node, name); }

    // Whether an expanded text of the action is at most longest bytes: what
    // takes a longer one would cut it, so the action is not carried out and
    // the error names the field.
    bool fits(const char* kind, const char* field, const std::string& expanded, size_t longest) {
        if (expanded.size() <= longest) return true;
        const std::string message = std::string("ERROR: ") + kind + " was not carried out: the expansion of its " +
                                    field + " is " + std::to_string(expanded.size()) + " bytes, more than " +
                                    std::to_string(longest) + " (\"" + expanded.substr(0, kShownChars) + "...\")";
        LogLine(log_, "%s", message.c_str());
        engine_.GetErrorList()->Add(message.c_str());
        return false;
    }

    // Whether the file that a copy or a removal takes names a place of its
    // own; the error names the field when it does not.
    bool placed(ActionKind action, const char* kind, const std::string& target) {
        const bool takesFile =
            action == ActionKind::copyFile || action == ActionKind::removeFile || action == ActionKind::removeDirectory;
        const char* reason = takesFile ? UnusableDestinationReason(target) : nullptr;
        if (!reason) return true;
        const std::string message =
            std::string("ERROR: ") + kind + " was not carried out: its target \"" + target + "\" " + reason;
        LogLine(log_, "%s", message.c_str());
        engine_.GetErrorList()->Add(message.c_str());
        return false;
    }

    // Whether a condition attribute is given and holds; an empty one holds.
    bool holds(int node, const char* name) {
        const char* condition = attribute(node, name);
        return condition && engine_.EvaluateCondition(condition) != 0;
    }

    int runFlags(int node) {
        int flags = 0;
        if (holds(node, "Wait")) flags |= kWaitForProgram;
        if (holds(node, "AsRoot")) flags |= kRunAsRoot;
        if (holds(node, "Asynchronous")) flags |= kRunOnWorker;
        const char* errorOutput = attribute(node, "ErrorOutput");
        if (errorOutput && engine_.EvaluateCondition(errorOutput) == 0) flags |= kNoErrorOutput;
        return flags;
    }

    void openDocument(int node, const std::string& target) {
        if (!engine_.RunProgram(target.c_str(), nullptr, runFlags(node) | kOpenWithShell, nullptr, nullptr,
                                kDocumentPollMilliseconds))
            LogLine(log_, "ERROR: Document was not opened : \"%s\"", target.c_str());
    }

    void runProgram(int node, const char* kind, const std::string& target) {
        int flags = runFlags(node);
        const char* progress = attribute(node, "ProgressUpdate");
        const int pollMilliseconds = progress ? std::atoi(progress) * kProgressUnitMilliseconds : 0;
        if (pollMilliseconds) flags |= kReportProgress;
        const std::string arguments = ExpandWholeText(engine_, attribute(node, "Arguments"));
        const char* workDir = attribute(node, "WorkDir");
        const std::string folder = workDir ? NormalizedPath(engine_, workDir) : std::string();
        if (!fits(kind, "Arguments", arguments, kLongestArguments) || !fits(kind, "WorkDir", folder, kLongestPath))
            return;
        if (!engine_.RunProgram(target.c_str(), arguments.c_str(), flags, workDir ? folder.c_str() : nullptr, ui_,
                                pollMilliseconds))
            LogLine(log_, "ERROR: Program was not started : \"%s %s\"", target.c_str(), arguments.c_str());
    }

    // The expanded "Dest", or false with a line logged when it is unusable.
    bool destination(int node, const char* kind, std::string& folder) {
        folder = CollapsedFolder(engine_, attribute(node, "Dest"));
        if (!fits(kind, "Dest", folder, kLongestPath)) return false;
        const char* reason = UnusableDestinationReason(folder);
        if (!reason) return true;
        LogLine(log_, "ERROR: Destination \"%s\" %s!", folder.c_str(), reason);
        return false;
    }

    // A change of the installation like a payload file (CopyFileAsChange).
    bool copyFile(int node, const char* kind, const std::string& target) {
        if (!attribute(node, "Dest")) {
            LogLine(log_, "ERROR: Copy file without Dest attribute!");
            return true;
        }
        std::string copy;
        if (!destination(node, kind, copy)) return false;
        const std::string reason = engine_.CopyFileAsChange(ui_, target, copy);
        if (reason.empty()) return true;
        const std::string message = "ERROR: Could not copy \"" + target + "\" to \"" + copy + "\": " + reason;
        LogLine(log_, "%s", message.c_str());
        engine_.GetErrorList()->Add(message.c_str());
        return false;
    }

    void removeFile(const std::string& target) {
        if (DeleteFileUtf8(target.c_str()) == 0) return;
        if (KUtils::fileExists(target.c_str())) {
            LogLine(log_, "ERROR: Remove file could not remove file \"%s\"!", target.c_str());
        } else {
            LogLine(log_, "WARNING: Tried to remove a file that doesn't exist \"%s\".", target.c_str());
        }
    }

    void removeDirectory(const std::string& target) {
        if (DeleteDirectoryTree(target.c_str()) != 0) return;
        if (KUtils::fileExists(target.c_str())) {
            LogLine(log_, "ERROR: Remove dir could not remove directories \"%s\"!", target.c_str());
        } else {
            LogLine(log_, "WARNING: Tried to remove a directory that doesn't exist \"%s\".", target.c_str());
        }
    }

    bool createFile(int node, const char* kind, const std::string& alias) {
        if (!attribute(node, "Dest")) {
            LogLine(log_, "ERROR: Create file without Dest attribute (alias: \"%s\")!", alias.c_str());
            return true;
        }
        std::string folder;
        if (!destination(node, kind, folder)) return false;
        const int stripExtension = holds(node, "StripExeExt") ? 1 : 0;
        const int expand = holds(node, "ExpandVarsInFile") ? 1 : 0;
        unsigned fileMode = kDefaultFileMode;
        const char* modeText = attribute(node, "FileMod");
        if (modeText && !ParseFileMode(modeText, fileMode)) {
            LogLine(log_, "WARNING: Failed to parse file modification - provided string: %s", modeText);
            fileMode = kDefaultFileMode;
        }
        try {
            std::string path;
            engine_.CreateFileFromPayload(path, alias.c_str(), folder.c_str(), expand, stripExtension, fileMode);
        } catch (const InstallerError& error) {
            LogLine(log_, "%s", error.GetText());
            engine_.GetErrorList()->Add(error.GetText());
            return false;
        }
        return true;
    }

    Wini& engine_;
    PXML& description_;
    InstallerUI* ui_;
    PConsole* log_;
};

}  // namespace

int Wini::RunActions(InstallerUI* ui, const char* tagName) {
    if (!tagName) return -1;
    Log("Running Files for installation tag: <%s>", tagName);
    ActionRunner runner(*this, description_, ui);
    int result = 0;
    for (int element = description_.findNext(tagName, -1); element >= 0;
         element = description_.findNext(tagName, element)) {
        PList<int> children(16);
        description_.getChildren(element, &children);
        for (int i = 0; i < children.getCount(); ++i) {
            const int node = *children.getItem(i);
            const char* kind = description_.getNode(node)->getName();
            if (!kind || !*kind || !NodeConditionHolds(node)) continue;
            const char* logText = description_.getAttribute(node, "Log");
            if (ui && logText && *logText)
                ui->AddDetailLine(ExpandWholeText(*this, logText).c_str(), i % InstallerUI::kDetailFlushInterval == 0);
            if (!runner.run(node, kind)) result = 1;
        }
        if (ui) ui->AddDetailLine(nullptr, 1);
    }
    return result;
}

int Wini::FindPayloadEntry(const char* name) { return name && payload_ ? payload_->FindEntry(name) : -1; }

std::string Wini::PayloadReadFailure() const { return payload_ ? payload_->ReadFailure() : std::string(); }

void Wini::CreateFileFromPayload(std::string& path, const char* alias, const char* destination, int expand,
                                 int stripExtension, unsigned) {
    if (!alias || !*alias || !destination || !*destination)
        throw InstallerError("ERROR: Alias and/or destingation are not specified!");
    if (FindPayloadEntry(alias) < 0)
        throw InstallerError("WARNING: Alias \"%s\" is not included in the installation", alias);
    int size = 0;
    RefBuffer<> bytes = GetPayloadFile(alias, &size);
    if (!bytes.data || size <= 0) throw InstallerError("ERROR: Could not decompress the specified alias (%s)!", alias);
    if (!KUtils::fileExists(destination))
        throw InstallerError("ERROR: Destination directory does NOT exist (%s)!", destination);
    char name[kInstalledNameSize];
    char target[kFolderSize];
    KUtils::copyText(target, destination, sizeof target);
    if (payload_->InstalledName(alias, name, sizeof name) != 0)
        throw InstallerError("ERROR: Could not create file (%s)!", alias);
    if (LeavesFolder(name) || KUtils::joinPath(target, name, sizeof target) != static_cast<int>(std::strlen(name)))
        throw InstallerError("ERROR: Could not create file (%s)!", name);
    std::string contents(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(size));
    if (expand && size < kExpansionLimit) contents = ExpandWholeText(*this, contents.c_str());
    if (stripExtension) StripExtension(target);
    // Written aside, then put in place as a copy is: a change of the
    // installation like a payload file.
    char staged[kFolderSize] = {};
    if (MakeTempFileName(staged, sizeof staged) != 0)
        throw InstallerError("ERROR: Could not create file (%s): no temporary file could be made for it", target);
    FILE* file = KUtils::fopenUtf8(staged, "wb");
    bool written = file && std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    if (file && std::fclose(file) != 0) written = false;
    const std::string reason =
        written ? CopyFileAsChange(nullptr, staged, target) : "it could not be written: " + plat::lastFailureText();
    DeleteFileUtf8(staged);
    if (!reason.empty()) throw InstallerError("ERROR: Could not create file (%s): %s", target, reason.c_str());
    path = target;
}

namespace {

// One child of a "Registry" element, its texts expanded where asked.
struct RegistryChange {
    const char* place = nullptr;
    std::string path;
    const char* valueAttribute = nullptr;
    std::string valueName;
    const char* text = nullptr;
    std::string data;
    const char* type = nullptr;
    const char* keyCount = nullptr;
    bool recorded = false;
};

// Whether the change adds a key or a value, which its record must name.
bool IsAddition(const char* kind, const RegistryChange& change) {
    if (KUtils::compareTextNoCase(kind, "AddKey") == 0) return true;
    return KUtils::compareTextNoCase(kind, "AddValue") == 0 && change.valueAttribute && change.text && *change.text;
}

void ReportRegistryFailure(PConsole* engineLog, ErrorList* errors, const char* message) {
    LogLine(engineLog, "%s", message);
    if (errors) errors->Add(message);
}

// The registry records of the product's earlier installation, read when a
// value that stands is first met.
class EarlierRegistryValues {
public:
    explicit EarlierRegistryValues(Wini& engine) : engine_(engine) {}

    const RegistryValueHistory& history() {
        if (!history_) history_ = RegistryValueHistory::FromRecords(EarlierInstallationRecords(engine_));
        return *history_;
    }

private:
    Wini& engine_;
    std::optional<RegistryValueHistory> history_;
};

// The records of one addition, written before it is made, so that no change
// is ever made that its log could not undo; taken back when the change then
// fails, as no record may name a change that was not made.
class AdditionRecords {
public:
    AdditionRecords(PFileConsole& actionLog, PConsole* engineLog, const RegistryChange& change)
        : actionLog_(actionLog), engineLog_(engineLog), change_(change), mark_(actionLog.markRecords()) {}

    // The missing levels of the key that the addition will create, then,
    // for a value, what stood before and the value: false when a record
    // could not be written, and nothing of them is left. earlier is asked
    // only for a value that stands.
    bool write(int missing, bool value, EarlierRegistryValues* earlier = nullptr) {
        if (!change_.recorded) return true;
        const std::string levels = std::to_string(missing);
        const bool written = missing >= 0 &&
                             (missing == 0 || record({"REGKEY", levels, change_.place, change_.path})) &&
                             (!value || missing > 0 || !earlier || recordPrior(*earlier)) &&
                             (!value || record({"REGVAL", change_.place, change_.path, change_.valueName}));
        if (!written) withdraw();
        return written;
    }

    void withdraw() {
        if (change_.recorded && !actionLog_.withdrawRecords(mark_))
            LogLine(engineLog_, "ERROR: The records of a registry change that was not made stay in the action log");
    }

private:
    bool record(std::initializer_list<std::string_view> fields) {
        return WriteLogRecord(actionLog_, engineLog_, fields);
    }

    // A value that stands is recorded as it was, so that the uninstall puts
    // it back instead of deleting it; one the product's earlier installation
    // made is the product's own, and one it found keeps what it found.
    bool recordPrior(EarlierRegistryValues& earlier) {
        PriorRegistryValue prior;
        prior.root = change_.place;
        prior.keyPath = change_.path;
        prior.valueName = change_.valueName;
        const int status = ReadPriorRegistryValue(prior);
        // A root the store lacks fails the change itself.
        if (status == plat::kErrorFileNotFound || status == -1) return true;
        if (status != plat::kErrorSuccess) {
            LogLine(engineLog_, "ERROR: The registry value \"%s\" of \"%s\\%s\" could not be read to save it: %s",
                    change_.valueName.c_str(), change_.place, change_.path.c_str(), RegistryResultText(status).c_str());
            return false;
        }
        const RegistryValueHistory& history = earlier.history();
        if (history.made(prior.root, prior.keyPath, prior.valueName)) return true;
        if (const PriorRegistryValue* found = history.prior(prior.root, prior.keyPath, prior.valueName)) {
            prior.type = found->type;
            prior.data = found->data;
        }
        return WriteLogFields(actionLog_, engineLog_, kRegistryPriorKeyword, PriorRegistryValueFields(prior));
    }

    PFileConsole& actionLog_;
    PConsole* engineLog_;
    const RegistryChange& change_;
    const PFileConsole::RecordMark mark_;
};

bool RefuseUnrecorded(PConsole* engineLog, ErrorList* errors, const RegistryChange& change) {
    const std::string reason = plat::lastFailureText();
    const std::string message = std::string("ERROR: The change of \"") + change.place + "\\" + change.path +
                                "\" could not be recorded in the action log; it was not made" +
                                (reason.empty() ? "" : ": " + reason);
    ReportRegistryFailure(engineLog, errors, message.c_str());
    return false;
}

// False when the change was an addition that was not made.
bool ApplyRegistryChange(PFileConsole& actionLog, PConsole* engineLog, ErrorList* errors, const char* kind,
                         const RegistryChange& change, EarlierRegistryValues& earlier) {
    const char* path = change.path.c_str();
    if (KUtils::compareTextNoCase(kind, "AddKey") == 0) {
        const int missing = MissingRegistryKeyLevels(change.place, path);
        if (missing == 0) return true;
        AdditionRecords records(actionLog, engineLog, change);
        if (missing > 0 && !records.write(missing, false)) return RefuseUnrecorded(engineLog, errors, change);
        const plat::FailureMark mark;
        if (missing > 0 && CreateRegistryKey(change.place, path) > 0) return true;
        records.withdraw();
        std::string reason = missing < 0 ? RegistryResultText(-1) : mark.reasonSince();
        if (reason.empty()) reason = "the registry refused it";
        const std::string message =
            std::string("ERROR: Could not create registry key \"") + change.place + "\\" + path + "\": " + reason;
        ReportRegistryFailure(engineLog, errors, message.c_str());
        return false;
    } else if (KUtils::compareTextNoCase(kind, "AddValue") == 0) {
        if (!change.valueAttribute || !change.text || !*change.text) {
            LogLine(engineLog, "ERROR: No registry value name supplied!");
            return true;
        }
        AdditionRecords records(actionLog, engineLog, change);
        const int missing = change.recorded ? MissingRegistryKeyLevels(change.place, path) : 0;
        if (!records.write(missing, true, &earlier)) return RefuseUnrecorded(engineLog, errors, change);
        const int status =
            WriteRegistryValue(change.place, path, change.type, change.valueName.c_str(), change.data.c_str(), nullptr);
        if (status == 0) return true;
        // Worded now: the words are the thread's last failure's, which a failed
        // withdrawal would replace.
        const std::string reason = RegistryResultText(status);
        records.withdraw();
        const std::string message = "ERROR: Could not write registry value \"" + change.valueName + "\" of \"" +
                                    change.place + "\\" + path + "\": " + reason;
        ReportRegistryFailure(engineLog, errors, message.c_str());
        return false;
    } else if (KUtils::compareTextNoCase(kind, "RemoveValue") == 0) {
        if (!change.valueAttribute) {
            LogLine(engineLog, "ERROR: No registry value name supplied!");
            return true;
        }
        const int status = DeleteRegistryValue(change.place, path, change.valueName.c_str());
        if (status != 0)
            LogLine(engineLog, "ERROR: Could not remove registry value \"%s\" of \"%s\\%s\": %s",
                    change.valueName.c_str(), change.place, path, RegistryResultText(status).c_str());
    } else if (KUtils::compareTextNoCase(kind, "RemoveKey") == 0) {
        const int levels = change.keyCount ? std::atoi(change.keyCount) : 1;
        if (DeleteCreatedRegistryKeys(change.place, path, levels) != levels)
            LogLine(engineLog, "ERROR: Could not remove registry key \"%s\\%s\"", change.place, path);
    } else {
        LogLine(engineLog, "ERROR: Usupported registry action \"%s\"", kind);
    }
    return true;
}

}  // namespace

int Wini::RegistryActions(InstallerUI* ui, int node) {
    if (node < 0 || node >= description_.getNodeCount()) return 0;
    if (KUtils::compareTextNoCase(description_.getNode(node)->getName(), "Registry") != 0) return 0;
    // Without a run's log open, the records are appended to the log in place.
    const bool appending = !actionLog_.isOpen();
    const auto openPlacedLog = [this] {
        char logPath[kFolderSize] = {};
        GetInstallLogFile(logPath, sizeof logPath);
        // A log made here would hold these records alone, and outlive a
        // revert; after a revert, the log there is the earlier
        // installation's that it put back.
        if (!failed_.install && logPath[0] && KUtils::fileExists(logPath) && actionLog_.open(logPath, 1) == 0)
            return true;
        Log("WARNING: The registry change could not be recorded in the action log (%s)", logPath);
        return false;
    };
    int result = 0;
    // A registry change reaches the disk at once: its records go first.
    const ForcedRecords forced(actionLog_);
    EarlierRegistryValues earlierValues(*this);
    PList<int> children(16);
    description_.getChildren(node, &children);
    for (int i = 0; i < children.getCount(); ++i) {
        const int child = *children.getItem(i);
        const char* kind = description_.getNode(child)->getName();
        RegistryChange change;
        change.place = description_.getAttribute(child, "Place");
        const char* path = description_.getAttribute(child, "Path");
        if (!change.place || !path || !NodeConditionHolds(child)) continue;
        const char* expandCondition = description_.getAttribute(child, "Expand");
        const bool expand = expandCondition && EvaluateCondition(expandCondition) != 0;
        change.valueAttribute = description_.getAttribute(child, "Value");
        change.text = description_.getNode(child)->getText();
        // Whole: the store refuses a key or name it cannot hold.
        change.path = expand ? ExpandWholeText(*this, path) : path;
        if (change.valueAttribute)
            change.valueName = expand ? ExpandWholeText(*this, change.valueAttribute) : change.valueAttribute;
        if (change.text) change.data = expand ? ExpandWholeText(*this, change.text) : change.text;
        change.recorded =
            IsAddition(kind, change) && EvaluateCondition(description_.getAttribute(child, "ActionLog")) != 0;
        change.type = description_.getAttribute(child, "Type");
        change.keyCount = description_.getAttribute(child, "KeyCount");
        const char* logText = description_.getAttribute(child, "Log");
        if (ui && logText) ui->AddDetailLine(expand ? ExpandWholeText(*this, logText).c_str() : logText, 0);
        if (BreaksLogRecord(change.path) || BreaksLogRecord(change.valueName)) {
            Log("ERROR: Registry key or value name holds a tab or line break \"%s\"", change.path.c_str());
            // A value the product needs is missing all the same.
            if (KUtils::compareTextNoCase(kind, "AddValue") == 0) result = 1;
            continue;
        }
        if (change.recorded && !actionLog_.isOpen() && !openPlacedLog()) {
            RefuseUnrecorded(GetLog(), GetErrorList(), change);
            result = 1;
            continue;
        }
        if (!ApplyRegistryChange(actionLog_, GetLog(), GetErrorList(), kind, change, earlierValues)) result = 1;
    }
    if (ui) ui->AddDetailLine(nullptr, 1);
    if (appending && actionLog_.isOpen() && !CloseAppendedLog()) result = 1;
    // The pages that revert lie behind an installation that put its log in
    // place; one of its changes that failed now undoes it here.
    if (result != 0 && appending && logPlaced_ && !uninstallLog_)
        FailInstalledRun(ui, "ERROR: A registry change of the installation failed");
    return result;
}
