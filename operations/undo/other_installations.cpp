#include "operations/undo/other_installations.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/text_operations.h"
#include "operations/windows/uninstall_entry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "utility/text.h"

namespace {

constexpr uint32_t kHeadChunk = 4096;

// The second line of the action log at path, which names its backup file,
// into backupPath (empty for a log that is not there, or that is no file
// at all, such as a pipe, which no installation writes): 0, or the error of
// the open or read that failed.
int ReadBackupLine(const std::string& path, std::string& backupPath) {
    backupPath.clear();
    std::unique_ptr<plat::File> file;
    const int opened = plat::current().files().openPlainFile(path.c_str(), plat::kAccessRead, file);
    if (opened == plat::kErrorFileNotFound || opened == plat::kErrorPathNotFound || opened == plat::kErrorBadFileType)
        return plat::kErrorSuccess;
    if (opened != plat::kErrorSuccess) return opened;
    std::string head;
    std::vector<char> chunk(kHeadChunk);
    for (size_t first = std::string::npos;;) {
        uint32_t read = 0;
        if (const int error = file->read(chunk.data(), kHeadChunk, read)) return error;
        head.append(chunk.data(), read);
        if (first == std::string::npos) first = head.find('\n');
        const size_t second = first == std::string::npos ? std::string::npos : head.find('\n', first + 1);
        if (read == 0 || second != std::string::npos) {
            if (first == std::string::npos) return plat::kErrorSuccess;
            backupPath = head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            TrimTrailingSpace(backupPath);
            return plat::kErrorSuccess;
        }
    }
}

// Whether the two paths name one file as Windows names it: without regard
// to case or to which separator is used.
bool SameLog(std::string first, std::string second) {
    for (std::string* path : {&first, &second})
        for (char& c : *path)
            if (c == '/') c = '\\';
    return KUtils::compareTextNoCase(first.c_str(), second.c_str()) == 0 ||
           plat::sameMappedPath(first.c_str(), second.c_str());
}

}  // namespace

std::string ReadOtherInstallations(const std::string& ownLog, const std::string& ownName, OtherInstallations& others) {
    std::vector<std::string> names;
    if (const int error = ListUninstallEntries(names))
        return "the uninstall entries cannot be read: " + plat::errorText(error);
    for (const std::string& name : names) {
        char logPath[kUninstallLogPathSize] = {};
        const int found = GetUninstallLogPath(name.c_str(), logPath, sizeof logPath);
        if (found < 0) return "the uninstall entry " + UninstallEntryKey(name.c_str()) + " cannot be read";
        const bool own =
            ownLog.empty() ? KUtils::compareTextNoCase(name.c_str(), ownName.c_str()) == 0 : SameLog(logPath, ownLog);
        if (found == 0 || !logPath[0] || own) continue;
        others.files.push_back({logPath, name});
        std::string backupPath;
        if (const int error = ReadBackupLine(logPath, backupPath))
            return "the action log " + std::string(logPath) + " of " + name +
                   " cannot be read: " + plat::errorText(error);
        if (!backupPath.empty()) others.files.push_back({backupPath, name});
        std::string program;
        if (ReadUninstallProgram(name.c_str(), program)) others.files.push_back({program, name});
    }
    return "";
}
