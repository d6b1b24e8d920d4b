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

// The longest Windows path, 32767 UTF-16 units, in UTF-8, its NUL included:
// a log named by a longer one is no file any installation could write.
constexpr size_t kLogPathSize = 3 * 32767 + 1;
constexpr uint32_t kHeadChunk = 4096;

// The second line of the action log at path, which names its backup file,
// into backupPath (empty for a log that is not there, or that is no file
// at all, such as a pipe or a folder, which no installation writes, or for
// a path that names no place, such as a relative one): 0, or the error of
// the open or read that failed.
int ReadBackupLine(const std::string& path, std::string& backupPath) {
    backupPath.clear();
    std::string mapped;
    if (plat::mapPath(path.c_str(), mapped) != plat::kErrorSuccess) return plat::kErrorSuccess;
    std::unique_ptr<plat::File> file;
    plat::Files& files = plat::current().files();
    const int opened = files.openPlainFile(path.c_str(), plat::kAccessRead, file);
    if (opened == plat::kErrorFileNotFound || opened == plat::kErrorPathNotFound || opened == plat::kErrorBadFileType)
        return plat::kErrorSuccess;
    // A folder is refused as a file the process may not read would be.
    plat::FileInfo info;
    if (opened == plat::kErrorAccessDenied && files.getInfo(path.c_str(), info) == plat::kErrorSuccess &&
        (info.attributes & plat::kAttributeDirectory) != 0)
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
// to case or to which separator is used, or through a link.
bool SameLog(std::string first, std::string second) {
    for (std::string* path : {&first, &second})
        for (char& c : *path)
            if (c == '/') c = '\\';
    if (KUtils::compareTextNoCase(first.c_str(), second.c_str()) == 0 ||
        plat::sameMappedPath(first.c_str(), second.c_str()))
        return true;
    plat::FileIdentity one;
    plat::FileIdentity other;
    plat::Files& files = plat::current().files();
    return files.getIdentity(first.c_str(), one) == plat::kErrorSuccess &&
           files.getIdentity(second.c_str(), other) == plat::kErrorSuccess && one.volume == other.volume &&
           one.index == other.index;
}

}  // namespace

std::string ReadOtherInstallations(const std::string& ownLog, const std::string& ownName, OtherInstallations& others) {
    std::vector<std::string> names;
    if (const int error = ListUninstallEntries(names))
        return "the uninstall entries cannot be read: " + plat::errorText(error);
    std::vector<char> logText(kLogPathSize);
    for (const std::string& name : names) {
        logText[0] = '\0';
        const int found = GetUninstallLogPath(name.c_str(), logText.data(), static_cast<int>(logText.size()));
        const std::string logPath = logText.data();
        if (found < 0) return "the uninstall entry " + UninstallEntryKey(name.c_str()) + " cannot be read";
        const bool own =
            ownLog.empty() ? KUtils::compareTextNoCase(name.c_str(), ownName.c_str()) == 0 : SameLog(logPath, ownLog);
        if (found == 0 || logPath.empty() || own) continue;
        others.files.push_back({logPath, name});
        std::string backupPath;
        if (const int error = ReadBackupLine(logPath, backupPath))
            return "the action log " + logPath + " of " + name + " cannot be read: " + plat::errorText(error);
        if (!backupPath.empty()) others.files.push_back({backupPath, name});
        std::string program;
        if (ReadUninstallProgram(name.c_str(), program)) others.files.push_back({program, name});
    }
    return "";
}
