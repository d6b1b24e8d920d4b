/*
 * Keeps an application's entry under the machine-wide Uninstall key: registers it, looks it up,
 * deletes it, saves and restores it, and starts the command stored in it. Registration builds that
 * command from the engine's texts and stores it as "UninstallString"; the functions that later
 * need the command, its program or its log path read that one value back through ReadUninstallText
 * and cut it apart by its quotes. Saving and restoring work on the raw values instead, in memory
 * or as text lines. The key is opened anew in each call. Result conventions differ: some functions
 * give 1, 0 or -1, while listing, saving and restoring give a registry error code with 0 for
 * success.
 */
#include "operations/windows/uninstall_entry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/installer.h"
#include "operations/windows/registry_prior_values.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "utility/text.h"

namespace {

constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kPublisher = "Orvik Software Ltd";
// Used both to write the command and to find the log path in a stored one, so a changed marker no
// longer finds the path in entries registered before. The opening quote belongs to it, which also
// keeps it from matching "-uninstallApp=".
constexpr const char* kLogPathMarker = "-uninstall=\"";
constexpr const char* kStartEvent = "KavoUninstallerStart";
constexpr const char* kEndEvent = "KavoUninstallerEnd";

// The sizes in which the engine's texts are kept.
constexpr int kCommandSize = 4096;
constexpr int kProductTextSize = 512;

using EngineQuery = int (Installer::*)(char*, int);

// The engine's text, when it can be read, is not empty and fits size - 1
// bytes; a longer one would be cut, which would name another file or product.
bool ReadEngineText(Installer& engine, EngineQuery query, int size, std::string& text) {
    // The spare bytes let a text that is too long show itself: with size 512 the engine gets 514
    // bytes, so a text of 512 arrives uncut and is refused below, while one of 511 passes.
    std::vector<char> buffer(static_cast<size_t>(size) + 2, '\0');
    if ((engine.*query)(buffer.data(), size + 2) != 0 || !buffer[0]) return false;
    // Set even when the length check then fails, so callers must not use text after false.
    text = buffer.data();
    return static_cast<int>(text.size()) < size;
}

// A text the engine cannot give becomes empty, so registration goes on and stores an empty value
// for it.
std::string ReadOptionalText(Installer& engine, EngineQuery query) {
    char buffer[kProductTextSize] = {};
    return (engine.*query)(buffer, sizeof buffer) == 0 ? buffer : "";
}

// Gives the registry's error code. Callers ask for no more than their step needs: read for
// lookups, create-subkey for writing an entry, write for deleting one.
int OpenUninstallKey(uint32_t access, plat::RegistryKey& key) {
    return plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine), kUninstallKey, access,
                                              key);
}

// A REG_SZ value's data, with its terminating NUL; false for a text that is
// not UTF-8.
bool TextData(const std::string& text, std::vector<unsigned char>& data) {
    // The size counts bytes, not characters: "1.2" becomes four UTF-16 units with its NUL, thus 8
    // bytes.
    std::u16string wide;
    if (!plat::utf8ToUtf16(text, wide)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(wide.c_str());
    data.assign(bytes, bytes + (wide.size() + 1) * sizeof(char16_t));
    return true;
}

// The whole "UninstallString" of the entry, which must be REG_SZ: 1; 0 when
// the entry or the value is not there or is no text; -1 when the registry
// cannot tell.
int ReadUninstallText(const char* name, std::string& text) {
    if (!name || !*name) return 0;
    plat::RegistryKey uninstall;
    plat::RegistryKey entry;
    plat::Registry& registry = plat::current().registry();
    int error = OpenUninstallKey(plat::kKeyRead, uninstall);
    if (error == 0) error = registry.openKey(uninstall, name, plat::kKeyRead, entry);
    uint32_t type = 0;
    uint32_t size = 0;
    // The first query passes no buffer and learns only type and size in bytes; the second fetches
    // the data.
    if (error == 0) error = registry.queryValue(entry, "UninstallString", type, nullptr, size);
    std::u16string wide;
    if (error == 0 && type == plat::kRegSz) {
        // One unit more than the size asks for, so the buffer is never empty, even for a value
        // without data.
        wide.assign(size / sizeof(char16_t) + 1, u'\0');
        error = registry.queryValue(entry, "UninstallString", type, wide.data(), size);
    }
    // A missing Uninstall key, entry or value all end here with the same code and count as "not
    // there"; any other error must stay distinct, since the entry may well exist.
    if (error != 0) return error == plat::kErrorFileNotFound ? 0 : -1;
    if (type != plat::kRegSz) return 0;
    // Stored data may end in one NUL, several or none. Eight bytes holding "abc" and a NUL become
    // four units, then three after the loop.
    wide.resize(size / sizeof(char16_t));
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    return plat::utf16ToUtf8(wide, text) ? 1 : 0;
}

// The size includes the terminating NUL: a text of 10 bytes needs a buffer of 11.
bool Fits(const std::string& text, const char* buffer, int size) {
    return buffer && size > 0 && text.size() < static_cast<size_t>(size);
}

// Copies the text with its NUL or leaves the buffer untouched; a path or command is never cut.
bool CopyWhole(const std::string& text, char* buffer, int size) {
    if (!Fits(text, buffer, size)) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

// Gathers all three texts before touching command, so a failure leaves the caller's command as it
// was.
bool ReadUninstallCommand(Installer& engine, bool quote, UninstallCommand& command) {
    std::string program;
    std::string logPath;
    std::string fullName;
    if (!ReadEngineText(engine, &Installer::GetUninstallCmd, kCommandSize, program) ||
        !ReadEngineText(engine, &Installer::GetInstallLogFile, kUninstallLogPathSize, logPath) ||
        !ReadEngineText(engine, &Installer::GetFullName, kProductTextSize, fullName))
        return false;
    // Quotes are needed where program and arguments are joined into one line, since the path may
    // hold spaces; ReadUninstallProgram also relies on them.
    command.program = quote ? "\"" + program + "\"" : program;
    command.arguments = kLogPathMarker + logPath + "\" -uninstallApp=\"" + fullName + "\"";
    return true;
}

int BuildUninstallCommand(Installer& engine, char* program, int programSize, char* arguments, int argumentsSize,
                          int quote) {
    UninstallCommand command;
    // Both lengths are checked before the first copy, so the caller never gets a new program
    // beside old arguments.
    if (!ReadUninstallCommand(engine, quote != 0, command) || !Fits(command.program, program, programSize) ||
        !Fits(command.arguments, arguments, argumentsSize))
        return 0;
    CopyWhole(command.program, program, programSize);
    CopyWhole(command.arguments, arguments, argumentsSize);
    return 1;
}

// The full name serves as both the subkey's name and "DisplayName". All values are converted
// before the registry is opened, so a text that cannot be stored fails with nothing changed; they
// then go to the registry in a single writeKey call.
int RegisterApplication(Installer& engine) {
    UninstallCommand command;
    std::string fullName;
    if (!ReadUninstallCommand(engine, true, command) ||
        !ReadEngineText(engine, &Installer::GetFullName, kProductTextSize, fullName))
        return 0;
    const std::string uninstallString = command.program + " " + command.arguments;
    const std::pair<const char*, std::string> texts[] = {
        {"DisplayIcon", command.program},
        {"DisplayName", fullName},
        {"DisplayVersion", ReadOptionalText(engine, &Installer::GetVersion)},
        {"HelpLink", ReadOptionalText(engine, &Installer::GetWebsite)},
        {"Publisher", kPublisher},
        {"UninstallString", uninstallString},
    };
    std::vector<plat::RegistryValue> values;
    for (const auto& [name, text] : texts) {
        values.push_back({name, plat::kRegSz, {}});
        if (!TextData(text, values.back().data)) {
            const std::string reason = plat::errorText(plat::ownFailure(plat::kErrorInvalidParameter));
            LogLine(engine.GetLog(), "ERROR: The value \"%s\" of the uninstall entry \"%s\" could not be written: %s",
                    name, fullName.c_str(), reason.c_str());
            return 0;
        }
    }
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey uninstall;
    plat::RegistryKey entry;
    if (OpenUninstallKey(plat::kKeyCreateSubKey, uninstall) != 0) return 0;
    // Must be asked before the write: afterwards an entry that was there already looks the same as
    // one just made.
    const bool existed = registry.openKey(uninstall, fullName.c_str(), plat::kKeyRead, entry) == 0;
    int disposition = 0;
    const int error = registry.writeKey(uninstall, fullName.c_str(), plat::kKeyWrite, values, entry, disposition);
    if (error == 0) return 1;
    LogLine(engine.GetLog(), "ERROR: The uninstall entry \"%s\" could not be written: %s", fullName.c_str(),
            plat::errorText(error).c_str());
    // A store that failed after its change holds the entry all the same.
    std::string registered;
    // An entry that was not there before is removed whatever it holds. One that was there goes
    // only when its command already reads as the new one; if it still holds another command, it
    // stays.
    if (!existed || (ReadUninstallText(fullName.c_str(), registered) == 1 && registered == uninstallString)) {
        // An entry that is not found needs no clean-up, so that code is not logged as a failure.
        if (const int left = registry.deleteKey(uninstall, fullName.c_str());
            left != 0 && left != plat::kErrorFileNotFound)
            LogLine(engine.GetLog(), "ERROR: The uninstall entry \"%s\" could not be deleted: %s", fullName.c_str(),
                    plat::errorText(left).c_str());
    }
    return 0;
}

// Gives 1 only when deleteKey succeeds; an entry reported as not found gives 0 like other
// failures.
int UnregisterApplication(const char* name) {
    plat::RegistryKey uninstall;
    if (!name || !*name || OpenUninstallKey(plat::kKeyWrite, uninstall) != 0) return 0;
    return plat::current().registry().deleteKey(uninstall, name) == 0 ? 1 : 0;
}

std::string UninstallEntryKey(const char* name) {
    return std::string("HKEY_LOCAL_MACHINE\\") + kUninstallKey + "\\" + name;
}

// A null name means the engine's own product. Here a registry that cannot tell counts as not
// installed; callers that need the difference use FindUninstallEntry.
int IsApplicationInstalled(Installer& engine, const char* name) {
    // Declared outside the block because name may point into it until the lookup is done.
    std::string fullName;
    if (!name) {
        if (!ReadEngineText(engine, &Installer::GetFullName, kProductTextSize, fullName)) return 0;
        name = fullName.c_str();
    }
    std::string reason;
    return FindUninstallEntry(name, reason) == 1 ? 1 : 0;
}

// Only the key has to exist; its values are not looked at. The reason is filled in for -1 alone.
int FindUninstallEntry(const char* name, std::string& reason) {
    if (!name || !*name) return 0;
    plat::RegistryKey uninstall;
    plat::RegistryKey entry;
    int error = OpenUninstallKey(plat::kKeyRead, uninstall);
    if (error == plat::kErrorSuccess)
        error = plat::current().registry().openKey(uninstall, name, plat::kKeyRead, entry);
    if (error == plat::kErrorSuccess) return 1;
    if (error == plat::kErrorFileNotFound) return 0;
    reason = plat::errorText(error);
    return -1;
}

int ReadUninstallString(const char* name, char* buffer, int size) {
    std::string text;
    return ReadUninstallText(name, text) == 1 && CopyWhole(text, buffer, size) ? 1 : 0;
}

bool ReadUninstallProgram(const char* name, std::string& program) {
    std::string text;
    if (ReadUninstallText(name, text) != 1 || text.empty() || text[0] != '"') return false;
    const size_t end = text.find('"', 1);
    // An end of 1 means the quotes enclose nothing.
    if (end == std::string::npos || end == 1) return false;
    program = text.substr(1, end - 1);
    return true;
}

int ListUninstallEntries(std::vector<std::string>& names) {
    plat::RegistryKey uninstall;
    int error = OpenUninstallKey(plat::kKeyRead, uninstall);
    // Without an Uninstall key there are no entries, which is an empty list and no error.
    if (error == plat::kErrorFileNotFound) {
        names.clear();
        return plat::kErrorSuccess;
    }
    if (error == plat::kErrorSuccess) error = plat::current().registry().enumKeys(uninstall, names);
    return error;
}

int GetUninstallLogPath(const char* name, char* buffer, int size) {
    std::string text;
    if (!buffer) return 0;
    // Passes on 0 and -1 as they are, so the caller can tell a missing entry from an unreadable
    // registry.
    if (const int read = ReadUninstallText(name, text); read != 1) return read;
    const size_t marker = text.find(kLogPathMarker);
    if (marker == std::string::npos) return 0;
    const size_t start = marker + std::strlen(kLogPathMarker);
    // The marker has 12 characters: found at 20, the path starts at 32, and a closing quote at 45
    // makes it 13 long. Without a closing quote the rest of the text is taken.
    return CopyWhole(text.substr(start, text.find('"', start) - start), buffer, size) ? 1 : 0;
}

int SaveUninstallEntry(const char* name, SavedUninstallEntry& saved) {
    if (!name || !*name) return plat::kErrorInvalidParameter;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey uninstall;
    plat::RegistryKey entry;
    if (const int error = OpenUninstallKey(plat::kKeyRead, uninstall)) return error;
    if (const int error = registry.openKey(uninstall, name, plat::kKeyRead, entry)) return error;
    // Filled apart from saved, which changes only once every value has been read.
    SavedUninstallEntry read;
    read.name = name;
    for (uint32_t index = 0;; ++index) {
        SavedUninstallEntry::Value value;
        const int error = registry.enumValue(entry, index, value.name, value.type, value.data);
        // Running out of values is the normal end of the loop; other errors give up the whole
        // copy.
        if (error == plat::kErrorNoMoreItems) break;
        if (error != 0) return error;
        read.values.push_back(std::move(value));
    }
    saved = std::move(read);
    return 0;
}

// Opens the entry or makes it anew, deletes values the saved copy does not have, then writes the
// saved ones. It stops at the first error and returns it, with the steps before it already done.
int RestoreUninstallEntry(const SavedUninstallEntry& saved) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey uninstall;
    plat::RegistryKey entry;
    int disposition = 0;
    if (const int error = OpenUninstallKey(plat::kKeyCreateSubKey, uninstall)) return error;
    if (const int error = registry.createKey(uninstall, saved.name.c_str(), plat::kKeyAllAccess, entry, disposition))
        return error;
    // The values a later registration added would describe another version.
    std::vector<std::string> added;
    // Names are only collected here and deleted afterwards, because deleting during the
    // enumeration would shift the indexes and skip values.
    for (uint32_t index = 0;; ++index) {
        std::string name;
        uint32_t type = 0;
        std::vector<unsigned char> data;
        const int error = registry.enumValue(entry, index, name, type, data);
        if (error == plat::kErrorNoMoreItems) break;
        if (error != 0) return error;
        // Registry value names ignore case, so "displayname" and "DisplayName" are one value and
        // must not be deleted as an extra.
        const bool kept = std::any_of(saved.values.begin(), saved.values.end(), [&](const auto& value) {
            return KUtils::compareTextNoCase(value.name.c_str(), name.c_str()) == 0;
        });
        if (!kept) added.push_back(name);
    }
    for (const std::string& name : added)
        if (const int error = registry.deleteValue(entry, name.c_str())) return error;
    for (const SavedUninstallEntry::Value& value : saved.values) {
        if (const int error = registry.setValue(entry, value.name.c_str(), value.type, value.data.data(),
                                                static_cast<uint32_t>(value.data.size())))
            return error;
    }
    return 0;
}

namespace {

constexpr const char* kEntryRoot = "HKEY_LOCAL_MACHINE";

// Shared by the writer and the reader of the saved text, which compares the path exactly.
std::string EntryKeyPath(const std::string& name) { return std::string(kUninstallKey) + "\\" + name; }

}  // namespace

// Writes one line per value: the keyword, then each field after a TAB. The entry's name appears
// only inside the key path, so an entry without values gives an empty text.
std::string SavedUninstallEntryText(const SavedUninstallEntry& saved) {
    std::string text;
    for (const SavedUninstallEntry::Value& value : saved.values) {
        PriorRegistryValue prior;
        prior.root = kEntryRoot;
        prior.keyPath = EntryKeyPath(saved.name);
        prior.valueName = value.name;
        prior.type = value.type;
        prior.data.assign(value.data.begin(), value.data.end());
        text += kRegistryPriorKeyword;
        for (const std::string& field : PriorRegistryValueFields(prior)) text += "\t" + field;
        text += "\n";
    }
    return text;
}

// The reverse of SavedUninstallEntryText. An empty text gives an entry without values; on false
// saved is unchanged.
bool ReadSavedUninstallEntry(const std::string& name, const std::string& text, SavedUninstallEntry& saved) {
    SavedUninstallEntry read;
    read.name = name;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        PriorRegistryValue prior;
        // Each line must end in a newline, so a text cut inside its last line is refused as a
        // whole, as is a line that belongs to another key.
        if (end == std::string::npos || !ParsePriorRegistryValue(text.substr(start, end - start), prior) ||
            prior.root != kEntryRoot || prior.keyPath != EntryKeyPath(name))
            return false;
        read.values.push_back({prior.valueName, prior.type, {prior.data.begin(), prior.data.end()}});
        start = end + 1;
    }
    saved = std::move(read);
    return true;
}

// Gives 1 once the uninstaller was started, whether or not it finished or succeeded; 0 means
// nothing was started.
int RunPreviousUninstaller(Installer& engine, const char* name, int gui, const UninstallerWaits& waits) {
    std::string fullName;
    if (!name) {
        if (!ReadEngineText(engine, &Installer::GetFullName, kProductTextSize, fullName)) return 0;
        name = fullName.c_str();
    }
    std::string command;
    if (ReadUninstallText(name, command) != 1) return 0;
    if (gui == 0) command += " -gui=0";
    plat::Platform& platform = plat::current();
    std::unique_ptr<plat::NamedEvent> started;
    std::unique_ptr<plat::NamedEvent> ended;
    // The events are made before the process starts, so that its signals find them. If one cannot
    // be made, the uninstaller still runs, but without a wait.
    platform.events().createEvent(kStartEvent, false, false, started);
    platform.events().createEvent(kEndEvent, false, false, ended);
    std::unique_ptr<plat::Process> process;
    {
        // The uninstaller works for this run, under its lock.
        const plat::LockHandover handover;
        // The handover ends with this block, so it covers the start of the process and not the
        // waits that follow.
        if (platform.processes().start(command, nullptr, process) != 0) return 0;
    }
    // The long wait for the end begins only after the start was signalled; an uninstaller that
    // never signals holds this run up for no longer than the start limit.
    if (started && ended && started->wait(waits.startMilliseconds) == plat::kWaitObject0)
        ended->wait(waits.endMilliseconds);
    return 1;
}
