/*
 * Gives installer variables their starting values from the DefValues section of the description,
 * then from that of the configuration file, or from the action log of an earlier installation.
 * ReadDefValues works in two passes, first defining variables as empty and then filling them from
 * a registry value, another application's log, an expression or a process check. Registry patterns
 * are expanded into a list of concrete keys, tried in turn. When uninstalling, the log must be
 * read before the defaults: it fills loggedVariables_, whose members keep their logged values.
 */
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "utility/encoding.h"
#include "utility/files.h"
#include "utility/list.h"
#include "utility/paths.h"
#include "utility/text.h"

namespace {

// One less than the buffer size, leaving room for the terminating zero.
constexpr int kVariableNameChars = kLongTextSize - 1;
constexpr int kRegistryTextSize = 8192;
// Registry key paths and subkey names, in characters.
constexpr size_t kKeyPathChars = kTextSize - 1;
constexpr int kKeyNameChars = 511;
// A registry pattern is tried against at most this many keys.
constexpr int kMaxKeyCandidates = 10000;
// A pattern can match thousands of keys; the candidate list grows in steps
// that keep its copying small.
constexpr int kCandidateStep = 1000;
// RegKeyEntry::number is the offset in the key path from which wildcards are still looked for; an
// entry whose offset has reached this value is not scanned further.
constexpr uint16_t kScanDone = 512;

const char kNumVarsTag[] = "NUMVARS";
// The bare tag finds the count line; this form with its TAB is needed to read the number from it.
const char kNumVarsField[] = "NUMVARS\t";
const char kVarPrefix[] = "VAR\t";

// Holds recalculation back while default values are defined, so that the
// table is not recomputed for each of them.
class RecalculationPause {
public:
    explicit RecalculationPause(uint8_t& suspended) : suspended_(suspended) { suspended_ = 1; }
    // Clears the flag instead of restoring its earlier state, so pauses must not be nested: the
    // inner one would end the outer one's hold.
    ~RecalculationPause() { suspended_ = 0; }
    RecalculationPause(const RecalculationPause&) = delete;
    RecalculationPause& operator=(const RecalculationPause&) = delete;

private:
    uint8_t& suspended_;
};

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The count of a line "NUMVARS", TAB, number (decimal, 0x hexadecimal or 0
// octal): false when the line holds none.
bool parseVariableCount(const std::string& line, int& count) {
    if (!startsWith(line, kNumVarsField)) return false;
    const char* digits = line.c_str() + sizeof kNumVarsField - 1;
    char* end = nullptr;
    // Base 0 accepts all three notations: "12" gives 12, "0x10" gives 16 and "010" gives 8.
    // Anything after the digits is ignored.
    const long value = std::strtol(digits, &end, 0);
    if (end == digits) return false;
    // long can be wider than int, so a huge count is limited rather than wrapped. A negative count
    // makes the reading loops run zero times.
    count = static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    return true;
}

// Splits "VAR", TAB, name, TAB, value (the value ends at the next TAB and may
// be empty, its TAB then cut off with the line's trailing blanks). False for
// any other line, and for a name too long for a variable: such a line is
// dropped whole rather than cut.
bool parseVariableLine(const std::string& line, std::string& name, std::string& value) {
    if (!startsWith(line, kVarPrefix)) return false;
    const size_t nameStart = sizeof kVarPrefix - 1;
    // Without a further TAB the name runs to the end of the line: "VAR", TAB, "DIR" gives the name
    // "DIR" and an empty value. An empty name is refused.
    const size_t nameEnd = std::min(line.find('\t', nameStart), line.size());
    if (nameEnd == nameStart) return false;
    name.assign(line, nameStart, nameEnd - nameStart);
    value.clear();
    if (nameEnd < line.size()) {
        const size_t valueStart = nameEnd + 1;
        const size_t valueEnd = std::min(line.find('\t', valueStart), line.size());
        value.assign(line, valueStart, valueEnd - valueStart);
    }
    // Both outputs are already overwritten when a long name is refused, so callers may use them
    // only after true.
    return name.size() <= static_cast<size_t>(kVariableNameChars);
}

// The key path with every separator a '\' and runs of them collapsed.
std::string normalizedKeyPath(const char* key) {
    std::string path(key);
    // Works in place and can shorten the text, so the string is cut back to the new terminator
    // afterwards.
    NormalizeSlashes(path.data(), PathSeparator());
    path.resize(std::strlen(path.c_str()));
    return path;
}

plat::RegistryRoot platformRoot(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::classesRoot:
            return plat::RegistryRoot::classesRoot;
        case RegistryRoot::currentUser:
            return plat::RegistryRoot::currentUser;
        case RegistryRoot::users:
            return plat::RegistryRoot::users;
        // RegistryRoot::none would also end here, which is why the callers refuse it before they
        // read or expand keys.
        default:
            return plat::RegistryRoot::localMachine;
    }
}

// Reads one value below root as text: 0, -1 when it has no text form, or the
// store's error.
int readRegistryText(RegistryRoot root, const char* keyPath, const char* valueName, char* out, int outSize) {
    if (!out || outSize <= 0) return -1;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    int error = registry.openKey(plat::rootKey(platformRoot(root)), keyPath, plat::kKeyRead, key);
    if (error != 0) return error;
    // Two bytes for each byte of output, as registry strings arrive in 16-bit units. size goes in
    // as the capacity and comes back as the length of the data.
    std::vector<uint8_t> data(2 * static_cast<size_t>(outSize));
    uint32_t type = 0;
    uint32_t size = static_cast<uint32_t>(data.size());
    error = registry.queryValue(key, valueName, type, data.data(), size);
    if (error != 0) return error;
    return Installer::RegistryValueToText(out, outSize, data.data(), static_cast<int>(size), type);
}

bool hasPendingWildcard(const RegKeyEntry& entry, char wildcard) {
    // A zero wildcard has to be ruled out, since strchr would find the terminator and report a
    // wildcard in every path.
    if (entry.number >= kScanDone || wildcard == '\0') return false;
    const size_t length = std::strlen(entry.keyPath);
    return entry.number < length && std::strchr(entry.keyPath + entry.number, wildcard) != nullptr;
}

// The attributes and text of one Value of a DefValues section.
struct DefaultValue {
    // Keeps the document's pointers without copying the text, so the document must outlive the
    // entry. Attributes that are absent are expected as null.
    DefaultValue(PXML& document, int node)
        : name(document.getAttribute(node, "Name")),
          dataType(document.getAttribute(node, "DataType")),
          condition(document.getAttribute(node, "Condition")),
          useOld(document.getAttribute(node, "UseOld")),
          recalculate(document.getAttribute(node, "Recalculate")),
          fallback(document.getAttribute(node, "Default")),
          regPlace(document.getAttribute(node, "RegPlace")),
          regKey(document.getAttribute(node, "RegKey")),
          preferredKey(document.getAttribute(node, "PreferredKey")),
          appName(document.getAttribute(node, "AppName")),
          text(document.getNode(node)->getText()) {}

    // Whether the variable's old value is kept rather than the default's.
    bool KeepsOld(Installer& engine) const { return logged || (useOld && engine.EvaluateCondition(useOld) != 0); }

    const char* name;
    const char* dataType;
    const char* condition;
    const char* useOld;
    const char* recalculate;
    const char* fallback;
    const char* regPlace;
    // A '*' in it turns the lookup into a search over the matching keys.
    const char* regKey;
    const char* preferredKey;
    const char* appName;
    // Its meaning depends on dataType: the registry value's name, the variable to look up in
    // another application's log, the expression to expand, or the process to check.
    const char* text;
    // Read from the action log of the installation being uninstalled.
    bool logged = false;
};

// Defines the variable with an empty value before any reference to it is
// evaluated; a variable whose old value is to be kept is passed over.
void predefine(Installer& engine, const DefaultValue& value) {
    // The Condition is not looked at here, so a Value whose condition fails can still leave an
    // empty variable with a default.
    if (value.KeepsOld(engine)) return;
    const char* fallback = value.text;
    if (value.dataType && KUtils::compareTextNoCase(value.dataType, "registry") == 0) {
        // For a registry Value the text is the name of the value to read, so the default comes
        // from the Default attribute instead.
        fallback = value.fallback;
    } else if (value.dataType && KUtils::compareTextNoCase(value.dataType, "checkproc") == 0) {
        fallback = "0";
    }
    if (fallback && value.name) engine.SetVariableDefinition(value.name, "", "", 0, fallback);
}

std::string normalizedPath(std::string path) {
    NormalizePath(path.data());
    path.resize(std::strlen(path.c_str()));
    return path;
}

// Both sides are normalised first, so that a mere difference in how a path is spelt does not pass
// for a change.
bool samePath(const std::string& first, const std::string& second) {
    return normalizedPath(first) == normalizedPath(second);
}

// Gives the variable its value from the Value's source.
void applyDefaultValue(Installer& engine, const DefaultValue& value) {
    if (!value.dataType || !value.name || engine.EvaluateCondition(value.condition) == 0) return;
    std::string current;
    const bool exists = engine.GetVariableText(value.name, current) >= 0;
    if (!exists) current.clear();
    // A value can be kept only if the variable exists; otherwise the default is applied even with
    // UseOld set.
    const bool keepOld = exists && value.KeepsOld(engine);
    auto defineAndSet = [&](const char* text) {
        // DefineVariable leaves an existing value alone and replaces only the default; SetVariable
        // then overwrites the value unless the old one is kept.
        engine.DefineVariable(value.name, text);
        if (!keepOld) engine.SetVariable(value.name, text);
    };

    if (StartsWithNoCase(value.dataType, "registry")) {
        if (!value.regPlace || !value.regKey) return;
        char found[kRegistryTextSize];
        const int result =
            std::strchr(value.regKey, '*')
                ? engine.FindRegistryValue(value.regPlace, value.regKey, value.text, found, sizeof found,
                                           value.preferredKey, '*')
                : engine.ReadRegistryValue(value.regPlace, value.regKey, value.text, found, sizeof found);
        if (result == 0) {
            defineAndSet(found);
        } else if (value.fallback && current.empty()) {
            defineAndSet(value.fallback);
        }
    } else if (StartsWithNoCase(value.dataType, "installvar")) {
        if (!value.appName || !value.text) return;
        char logPath[kPathSize];
        char found[kPathSize];
        if (engine.GetUninstallLogPath(value.appName, logPath, sizeof logPath) == 1 &&
            engine.ReadInstalledAppVariable(logPath, value.text, found, sizeof found) == 1) {
            // Reached only if the other application's log was found and holds the variable. Unlike
            // the registry case, the fallback below does not depend on the current value being
            // empty.
            defineAndSet(found);
        } else if (value.fallback) {
            defineAndSet(value.fallback);
        }
    } else if (StartsWithNoCase(value.dataType, "value")) {
        const char* expression = value.text ? value.text : "";
        std::string expanded;
        // If the expression cannot be expanded, the variable stays as the first pass left it.
        if (!engine.EvaluateVariableExpression(expression, expanded)) return;
        bool recalculate = value.recalculate && value.recalculate[0] != '0';
        // An old value that the user changed is not overwritten by a later
        // recalculation.
        if (recalculate && exists && (value.logged || (value.useOld && value.useOld[0] != '0')))
            recalculate = samePath(current, expanded);
        // A null value keeps what the variable holds, while its expression and default are still
        // replaced.
        engine.SetVariableDefinition(value.name, keepOld ? nullptr : expanded.c_str(), expression, recalculate ? 1 : 0,
                                     expanded.c_str());
    } else if (StartsWithNoCase(value.dataType, "checkproc")) {
        // Set whether or not an old value was to be kept, because only the present state of the
        // process counts.
        engine.SetVariable(value.name, engine.isAppRunning(value.text, nullptr) ? "1" : "0");
    }
}

}  // namespace

// Lines may have any length, and the newline is dropped. A last line without a newline is still
// returned, and an empty line gives true; false means that nothing was left to read.
bool Installer::ReadLogLine(FILE* file, std::string& line) {
    line.clear();
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

int Installer::LoadDefaultValues(InstallerUI* ui) {
    int result = ReadDefValues(description_);
    // The description's defaults come first and the configuration file's after them, so the file
    // wins for a variable named in both. An uninstall does not read the file.
    if ((runMode_ & kRunUninstall) || result != 0) return result;
    char path[kPathSize] = {};
    GetConfigFilePath(path, sizeof path);
    if (!path[0]) return result;
    PXML configuration;
    const int error = configuration.load(path);
    // A configuration file that loads but has no DefValues section gives -1, just as the
    // description would.
    if (error == 0) return ReadDefValues(configuration);
    char message[2048];
    KUtils::formatText(message, sizeof message,
                       "Error loading configuration file \"%s\" (%i). Installation cannot continue.", path, error);
    if (ui) ui->ShowMessageBox(message, 1);
    return -1;
}

int Installer::ReadDefValues(PXML& document) {
    // Held until both passes are done, since each redefinition of an existing variable asks for a
    // recalculation.
    RecalculationPause pause(recalculationSuspended_);
    const int section = document.findNext("DefValues", -1);
    if (section < 0) return -1;
    PList<int> children;
    document.getChildren(section, &children);
    std::vector<DefaultValue> values;
    for (int i = 0; i < children.getCount(); ++i) {
        const int node = *children.getItem(i);
        if (KUtils::compareTextNoCase(document.getNode(node)->getName(), "Value") != 0) continue;
        values.emplace_back(document, node);
        // loggedVariables_ is filled only by an uninstall run that has read its log, so in other
        // runs this stays false.
        values.back().logged = values.back().name && loggedVariables_.count(values.back().name) != 0;
    }
    // Every entry is predefined before the first is applied, so that an expression may refer to a
    // variable whose Value comes later in the section.
    for (const DefaultValue& value : values) predefine(*this, value);
    for (const DefaultValue& value : values) applyDefaultValue(*this, value);
    return 0;
}

// For an existing variable a null argument leaves that part unchanged, whereas recalculate is
// overwritten each time. For a new one a null value takes the default, and other null parts become
// empty. Returns -1 for an empty name or when GetVariable answers -2; any other negative index
// creates the variable.
int Installer::SetVariableDefinition(const char* name, const char* value, const char* expression, int recalculate,
                                     const char* defaultValue) {
    if (!name || !*name) return -1;
    const int index = GetVariable(name, nullptr, 0);
    if (index == -2) return -1;
    const bool created = index < 0;
    VariableRecord fresh;
    VariableRecord& record = created ? fresh : variables_[index];
    const auto text = [](const char* given) { return std::string(given ? given : ""); };
    if (created) {
        CopyField(record.name, name);
        record.value = text(value ? value : defaultValue);
    } else if (value) {
        record.value = value;
    }
    if (defaultValue || created) record.defaultValue = text(defaultValue);
    if (expression || created) record.expression = text(expression);
    record.recalculate = recalculate ? 1 : 0;
    // Applied to all three texts, in the record itself, before a new variable is stored or others
    // are recalculated from an existing one.
    KUtils::collapseSeparators(record.value);
    KUtils::collapseSeparators(record.defaultValue);
    KUtils::collapseSeparators(record.expression);
    if (created) {
        variables_.append(record);
    } else {
        // Only a change to an existing variable can affect others here; a new one is appended
        // without recalculation.
        RecalculateVariables(index);
    }
    return 0;
}

int Installer::DefineVariable(const char* name, const char* defaultValue) {
    // The null expression keeps an existing one, but the 0 turns its recalculation off.
    return SetVariableDefinition(name, nullptr, nullptr, 0, defaultValue);
}

int Installer::ReadRegistryValue(const char* rootName, const char* key, const char* valueName, char* out, int outSize) {
    const RegistryRoot root = RegistryRootFromName(rootName);
    // An unknown root or a null key gives -1; other failures return the result of
    // readRegistryText.
    if (root == RegistryRoot::none || !key) return -1;
    return readRegistryText(root, normalizedKeyPath(key).c_str(), valueName, out, outSize);
}

int Installer::FindRegistryValue(const char* rootName, const char* keyPattern, const char* valueName, char* out,
                                 int outSize, const char* preferredKey, char wildcard) {
    if (!rootName || !keyPattern || !valueName) return -1;
    // The preferred key is tried first, and if it can be read the pattern is not expanded at all.
    if (preferredKey && *preferredKey && ReadRegistryValue(rootName, preferredKey, valueName, out, outSize) == 0)
        return 0;
    const RegistryRoot root = RegistryRootFromName(rootName);
    if (root == RegistryRoot::none) return -1;
    PArray<RegKeyEntry> candidates(100);
    const std::string pattern = normalizedKeyPath(keyPattern);
    // A pattern too long for an entry is not added, which leaves the list empty and the result at
    // 1.
    if (pattern.size() <= kKeyPathChars) candidates.append(RegKeyEntry(pattern.c_str(), 0, nullptr));
    ExpandKeyWildcards(root, candidates, wildcard);
    // Stays 1 if no key matched. Otherwise the first readable candidate wins, and if none can be
    // read the last one's error is returned.
    int result = 1;
    for (const RegKeyEntry& candidate : candidates) {
        result = readRegistryText(root, candidate.keyPath, valueName, out, outSize);
        if (result == 0) return 0;
    }
    return result;
}

void Installer::ExpandKeyWildcards(RegistryRoot root, PArray<RegKeyEntry>& list, char wildcard) {
    auto pending = [&] {
        for (const RegKeyEntry& entry : list)
            if (hasPendingWildcard(entry, wildcard)) return true;
        return false;
    };
    // Each round replaces one wildcard in each entry that still has one, so a pattern with two of
    // them needs two rounds. The offset moves past the inserted name, which makes the loop end
    // even if a key's own name contains the wildcard character.
    while (pending()) {
        PArray<RegKeyEntry> expanded(kCandidateStep);
        for (const RegKeyEntry& entry : list) ExpandKeyWildcard(root, entry, expanded, wildcard);
        if (expanded.getCount() >= kMaxKeyCandidates)
            Log("WARNING: Registry key search stopped at %d candidate keys", kMaxKeyCandidates);
        // The new list replaces the old one entirely; entries that were not reached before the
        // limit are dropped.
        list = std::move(expanded);
    }
}

void Installer::ExpandKeyWildcard(RegistryRoot root, const RegKeyEntry& entry, PArray<RegKeyEntry>& list,
                                  char wildcard) {
    if (list.getCount() >= kMaxKeyCandidates) return;
    const std::string path = entry.keyPath;
    if (!hasPendingWildcard(entry, wildcard)) {
        RegKeyEntry done = entry;
        // The offset at the end of the path marks the entry as finished, and it is carried
        // unchanged through later rounds.
        done.number = static_cast<uint16_t>(path.size());
        list.append(done);
        return;
    }
    const size_t star = path.find(wildcard, entry.number);
    // Finds the segment holding the wildcard. In "Soft\A*\B*" the parent is "Soft\", the prefix
    // "A" and the rest "\B*".
    const size_t separator = path.rfind('\\', star);
    // A wildcard in the first segment would need the root's own subkeys.
    if (separator == std::string::npos) return;
    const std::string parent = path.substr(0, separator + 1);
    const std::string prefix = path.substr(separator + 1, star - separator - 1);
    const std::string rest = path.substr(star + 1);

    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    // The key is opened without the trailing separator. One that cannot be opened or listed adds
    // no candidates, and the search goes on with the other entries.
    if (registry.openKey(plat::rootKey(platformRoot(root)), path.substr(0, separator).c_str(), plat::kKeyRead, key) !=
        0)
        return;
    std::vector<std::string> names;
    if (registry.enumKeys(key, names) != 0) return;
    for (const std::string& name : names) {
        // Measured in wide characters, not in the bytes of the UTF-8 name.
        if (KUtils::utf8ToWide(name.c_str(), nullptr, 0) > kKeyNameChars) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string candidate = parent + name + rest;
        // A longer path would be cut into the name of some other key.
        if (candidate.size() > kKeyPathChars) continue;
        if (list.getCount() >= kMaxKeyCandidates) return;
        // The next search starts right after the inserted name: "App1" found under "Soft\" gives
        // "Soft\App1\B*" with offset 5 + 4 = 9.
        list.append(RegKeyEntry(candidate.c_str(), static_cast<uint16_t>(parent.size() + name.size()), entry.text));
    }
}

int Installer::RegistryValueToText(char* out, int outSize, const uint8_t* data, int dataSize, uint32_t type) {
    // A value of zero bytes is refused as well, and out is then left untouched.
    if (!out || outSize <= 0 || !data || dataSize <= 0) return -1;
    out[0] = '\0';
    switch (type) {
        case plat::kRegSz:
        case plat::kRegExpandSz: {
            std::u16string text;
            // Joins byte pairs with the low byte first, so 41 00 42 00 reads as "AB". A zero unit
            // ends the text, and an odd last byte is ignored.
            for (int i = 0; i + 1 < dataSize; i += 2) {
                const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
                if (unit == 0) break;
                text += unit;
            }
            KUtils::wideToUtf8(text.c_str(), out, outSize);
            return 0;
        }
        case plat::kRegBinary:
            if (HexEncode(out, outSize, data, dataSize) == 0) return 0;
            // Clears whatever a failed encoding may have left, so that no partial text remains.
            out[0] = '\0';
            return -1;
        case plat::kRegDword: {
            if (dataSize < 4) return -1;
            const uint32_t number = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                    static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
            // Upper-case hexadecimal without a prefix: the bytes FF 01 00 00 give 0x1FF, written
            // as "1FF".
            KUtils::formatText(out, outSize, "%X", number);
            return 0;
        }
        default:
            return -1;
    }
}

// Returns 1 with the first variable of exactly this name, otherwise 0. Unlike ReadLogVariables it
// throws and logs nothing for a damaged log, and it changes no variables.
int Installer::ReadInstalledAppVariable(const char* logPath, const char* variableName, char* out, int outSize) {
    if (!logPath || !variableName || !out || outSize <= 0) return 0;
    KUtils::FileHandle file(OpenFileUtf8(logPath, "rt"));
    if (!file) return 0;
    std::string line;
    bool found = false;
    while (!found && ReadLogLine(file.get(), line)) found = startsWith(line, kNumVarsTag);
    if (!found) return 0;
    int count = 0;
    if (!parseVariableCount(line, count)) count = 0;
    std::string name;
    std::string value;
    // Malformed lines are passed over but still use up the count, which keeps the search inside
    // the variable block.
    for (int i = 0; i < count && ReadLogLine(file.get(), line); ++i) {
        TrimTrailingSpace(line);
        if (!parseVariableLine(line, name, value) || name != variableName) continue;
        // A value that does not fit with its terminator is refused rather than cut.
        if (value.size() >= static_cast<size_t>(outSize)) return 0;
        KUtils::copyText(out, value.c_str(), outSize);
        return 1;
    }
    return 0;
}

int Installer::ReadPreviousInstallVariables(const char* logPath) {
    // Declared outside the block below because logPath may point to it until the file is opened.
    char registeredLog[kLongTextSize];
    if (!logPath) {
        char fullName[kLongTextSize];
        if (GetFullName(fullName, sizeof fullName) != 0) throw InstallerError("ERROR: Obtaining app name");
        if (GetUninstallLogPath(fullName, registeredLog, sizeof registeredLog) != 1)
            throw InstallerError("ERROR: Obtaining actionlog filename (%s)", fullName);
        logPath = registeredLog;
    }
    KUtils::FileHandle file(OpenFileUtf8(logPath, "rb"));
    if (!file) throw InstallerError("ERROR: Opening action file (%s)", logPath);
    return ReadLogVariables(file.get());
}

int Installer::ReadLogVariables(FILE* file) {
    if (!file) throw InstallerError("ERROR: Invalid file handle for reading values from log!");
    // Reads from the start wherever the handle stood, and leaves it just after the variable block.
    if (std::fseek(file, 0, SEEK_SET) != 0)
        throw InstallerError("ERROR: The file handle for reading values from log could not be reset!");
    std::string line;
    do {
        if (!ReadLogLine(file, line)) throw InstallerError("ERROR: No variable number found in the provided log file!");
    } while (!startsWith(line, kNumVarsTag));
    int count = 0;
    if (!parseVariableCount(line, count))
        throw InstallerError("ERROR: Error parsing the number of variables in log file!");
    int malformed = 0;
    std::string name;
    std::string value;
    // The count is binding: a log that ends early throws, though variables set before that point
    // keep their new values. A malformed line is logged and makes the result 1, but reading
    // continues.
    for (int i = 0; i < count; ++i) {
        if (!ReadLogLine(file, line))
            throw InstallerError("ERROR: Encountered EOF before expected number of variables (%d)!", count);
        TrimTrailingSpace(line);
        if (parseVariableLine(line, name, value)) {
            SetVariable(name.c_str(), value.c_str());
            // Marks the variable so that ReadDefValues, run later in the uninstall, does not
            // replace the logged value with a default.
            if (runMode_ & kRunUninstall) loggedVariables_.insert(name);
        } else {
            Log("ERROR: Format error in variable format in log file (Read buff: %s)", line.c_str());
            malformed = 1;
        }
    }
    return malformed;
}

int Installer::ReadPreviousVariables() {
    try {
        // The result 1 for malformed lines is not passed on: they are logged, and this still
        // returns 0. Only a caught error gives -1.
        ReadLogVariables(uninstallLog_);
    } catch (const GenericError& error) {
        Log("%s", error.GetText());
        return -1;
    }
    return 0;
}
