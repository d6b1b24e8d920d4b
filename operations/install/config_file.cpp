#include <algorithm>
#include <cstring>
#include <string>

#include "engine/action_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "utility/md5.h"
#include "utility/mem_stream.h"
#include "utility/xml.h"

namespace {

const char kConfigFileName[] = "config.xml";
const char kSectionField[] = "NUMVARS\t";
const char kVariableField[] = "VAR\t";
constexpr int64_t kMemoryChunk = 4096;

// Collects what is written to it.
class TextConsole : public PConsole {
public:
    void write(const char* text, int length) override { text_.append(text, static_cast<size_t>(length)); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value as the configuration file holds it: a TAB, CR or LF would be
// read back as something else, so each is a blank.
std::string ConfigValue(const char* value, bool& changed) {
    std::string text = value;
    changed = false;
    for (char& c : text) {
        if (c != '\t' && c != '\r' && c != '\n') continue;
        c = ' ';
        changed = true;
    }
    return text;
}

// Whether the default-value reader gives the value back as it is: it
// evaluates '$' references and trims blanks at both ends.
bool ReadsBackUnchanged(const std::string& value) {
    if (value.find('$') != std::string::npos) return false;
    return value.empty() || (!IsBlank(value.front()) && !IsBlank(value.back()));
}

// A file that is there and is not a configuration file is someone else's.
bool MayReplaceConfiguration(const char* path) {
    plat::FileInfo info;
    const int missing = plat::current().files().getInfo(path, info);
    if (missing == 2 || missing == 3) return true;
    if (missing != 0 || (info.attributes & plat::kAttributeDirectory)) return false;
    PXML existing;
    if (existing.load(path) != 0) return false;
    PList<int> topLevel(4);
    existing.getChildren(-1, &topLevel);
    return topLevel.getCount() > 0 && std::strcmp(existing.getNode(*topLevel.getItem(0))->getName(), "DefValues") == 0;
}

// The document as PXML::save writes it: every line end CR LF.
bool Serialize(PXML& document, std::string& bytes) {
    PMemStream stream(kMemoryChunk);
    if (document.saveStream(&stream) != 0) return false;
    std::string text(static_cast<size_t>(stream.getSize()), '\0');
    int read = 0;
    if (stream.open() != 0) return false;
    const bool whole = text.empty() || (stream.read(text.data(), static_cast<int>(text.size()), &read) == 0 &&
                                        static_cast<size_t>(read) == text.size());
    if (stream.close() != 0 || !whole) return false;
    bytes.clear();
    for (const char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return true;
}

// Where the line after the one starting at position begins; the size of
// text when none follows.
size_t NextLine(const std::string& text, size_t position) {
    const size_t end = text.find('\n', position);
    return end == std::string::npos ? text.size() : end + 1;
}

bool LineStartsWith(const std::string& text, size_t position, const char* prefix) {
    return text.compare(position, std::strlen(prefix), prefix) == 0;
}

}  // namespace

int Wini::WriteConfigFile(const char* path) {
    if (!path) return -1;
    if (!MayReplaceConfiguration(path)) {
        Log("ERROR: \"%s\" is not a configuration file and is left as it is", path);
        return -1;
    }
    PXML document;
    const int section = document.setText(-1, "DefValues", nullptr, true);
    if (section < 0) return 1;
    for (int i = 0; i < variables_.getCount(); ++i) {
        const char* name = variables_[i].name;
        if (!IsExcludedVariable(name, kExcludeFromConfig)) continue;
        bool blanked = false;
        const std::string value = ConfigValue(variables_[i].value.c_str(), blanked);
        if (blanked) Log("WARNING: A tab or line break in the value of \"%s\" is saved as a blank", name);
        if (!ReadsBackUnchanged(value)) {
            Log("WARNING: The value of \"%s\" is not saved in the configuration file: it would not read back unchanged",
                name);
            continue;
        }
        const int node = document.setText(section, "Value", value.c_str(), true);
        if (node < 0) return 1;
        document.setAttribute(node, "Name", name);
        document.setAttribute(node, "DataType", "value");
    }
    std::string bytes;
    if (!Serialize(document, bytes)) return 1;
    uint8_t digest[16];
    KUtils::md5(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    if (const int error = NameConfigFileChange(path, FormatFileDigest(digest))) return error;
    plat::ReplaceOptions options;
    options.keepModeAndOwner = true;
    const int written = plat::current().files().replaceFile(path, bytes, options);
    // Not replaced, the file there is still the one the copy holds.
    if (written != 0 && !configFileCopy_.empty()) DeleteFileUtf8(configFileCopy_.c_str());
    if (written != 0) {
        configFileCopy_.clear();
        configFileDigest_.clear();
    }
    return written;
}

int Wini::NameConfigFileChange(const char* path, const std::string& digest) {
    configFileCopy_.clear();
    configFileDigest_.clear();
    plat::Files& files = plat::current().files();
    plat::FileInfo info;
    std::string copy;
    // One that cannot be looked at is never taken for none: a failure would
    // delete it.
    const int looked = files.getInfo(path, info);
    if (looked != 0 && looked != plat::kErrorFileNotFound && looked != plat::kErrorPathNotFound) return looked;
    if (looked == 0) {
        char name[kPathSize] = {};
        if (MakeTempFileName(name, sizeof name) != 0) return -1;
        copy = name;
        if (const int error = files.copyFile(path, name)) {
            DeleteFileUtf8(name);
            return error;
        }
    }
    // Named once the copy is whole: a run ended before this changed nothing.
    if (const int error = plat::recordRunFile(plat::RunFileRole::configFile, {path, copy, digest})) {
        if (!copy.empty()) DeleteFileUtf8(copy.c_str());
        return error;
    }
    configFileCopy_ = copy;
    configFileDigest_ = digest;
    return 0;
}

void Wini::RewriteLogVariables() {
    char path[kPathSize] = {};
    if (GetInstallLogFile(path, sizeof path) != 0 || !path[0])
        throw InstallerError("ERROR: Obtaining install actionlog filename");
    int length = 0;
    RefBuffer<> bytes;
    if (ReadWholeFile(path, &length, bytes) != 0) throw InstallerError("ERROR: Opening action file (%s)", path);
    const std::string log(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(length));

    size_t section = 0;
    while (section < log.size() && !LineStartsWith(log, section, kSectionField)) section = NextLine(log, section);
    size_t rest = section < log.size() ? NextLine(log, section) : log.size();
    while (rest < log.size() && LineStartsWith(log, rest, kVariableField)) rest = NextLine(log, rest);
    if (rest >= log.size()) throw InstallerError("ERROR: No variables in action file");

    TextConsole variables;
    WriteLogVariables(&variables);
    plat::ReplaceOptions options;
    // The uninstaller refuses a log that others may change.
    options.keepModeAndOwner = true;
    options.mode = 0600;
    const std::string rewritten = log.substr(0, section) + variables.text() + log.substr(rest);
    if (const int error = plat::current().files().replaceFile(path, rewritten, options))
        throw InstallerError("ERROR: The variables of the action log %s could not be written: %s", path,
                             plat::errorText(error).c_str());
}

int Wini::PostInstall(InstallerUI* ui) {
    if (done_.postInstall) return 0;
    done_.postInstall = 1;
    RunActions(ui, "PostInstall");
    // Once a revert took this run's log away, or when it could not be put in
    // place, the file at its path is another installation's.
    if (!installWorkDone_ || logPlaced_) {
        try {
            RewriteLogVariables();
        } catch (const GenericError& failure) {
            // The uninstall works with the values the log keeps: with others
            // it would not undo what this run made.
            if (installWorkDone_) {
                FailInstalledRun(ui, failure.GetText());
            } else {
                Log("%s", failure.GetText());
            }
        }
    }
    char given[kConfigPathSize] = {};
    GetConfigFilePath(given, sizeof given);
    // A failed run's configuration would only repeat the failure.
    if (graphical_ || given[0] || InstallRunFailed()) return 0;

    char path[kPathSize] = {};
    GetInstallerDir(path, sizeof path);
    const bool fits = std::strlen(path) + sizeof kConfigFileName <= sizeof path;
    if (fits) std::strcat(path, kConfigFileName);
    const plat::FailureMark mark;
    const int result = fits ? WriteConfigFile(path) : -1;
    if (result != 0) {
        // The installation is whole without it: a warning, not a failure.
        std::string reason = mark.reasonSince();
        if (reason.empty() && result > 1) reason = plat::errorText(result);
        if (reason.empty())
            reason = !fits          ? "its path would be too long"
                     : result == -1 ? std::string("what stands at ") + path + " is no configuration file"
                                    : "it could not be made";
        const std::string warning = "WARNING: The installer could not create configuration file! (" + reason + ")";
        Log("%s", warning.c_str());
        if (ui) ui->AddWarningLine(warning.c_str());
        return 0;
    }
    // Told with the run's success, at its last page: a step after this one
    // may still fail the run, which then deletes the file.
    writtenConfigFile_ = path;
    configFileLines_.clear();
    for (int i = 0; i < variables_.getCount(); ++i) {
        bool blanked = false;
        if (!IsExcludedVariable(variables_[i].name, kExcludeFromConfig) ||
            ReadsBackUnchanged(ConfigValue(variables_[i].value.c_str(), blanked)))
            continue;
        configFileLines_.push_back(std::string("Not saved in the configuration file: ") + variables_[i].name);
    }
    const std::string quoted = std::string("\"") + path + "\"";
    configFileLines_.push_back("Successfully created configuration file:\n\t" + quoted);
    configFileLines_.push_back(
        "You can use the file to automatically install the same product on different machine with the "
        "same settings, by running the installer with the following arguments:");
    configFileLines_.push_back(" -configFile=" + quoted + " {-ignoreErrors=1}");
    return 0;
}
