/*
 * Turns a document or an address into a started program. Commands come from the registry's classes
 * below HKCR: an address finds its class by its scheme, a file by the unnamed value of its
 * extension's key, and an executable file without a command is started itself. The command is
 * split into arguments first and the target put in afterwards, and the finished list goes to
 * spawnProgram. Errors from mapping, stat and the start pass through shellResult, so callers see
 * only ShellExecute's numbers.
 */
#include "platform/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/spawn.h"
#include "platform/system_call.h"
#include "platform/utf16.h"

namespace plat {

namespace {

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// The scheme of an address; empty for anything else, a drive letter included.
std::string schemeOf(const std::string& target) {
    const size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2) return {};
    const char first = target[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
    for (size_t i = 1; i < colon; ++i) {
        if (!isSchemeCharacter(target[i])) return {};
    }
    return target.substr(0, colon);
}

// ".ext" of the path's last part; empty when it has none.
std::string extensionOf(const std::string& linuxPath) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, the start of the name. In
    // "/a.b/readme" the name starts at 5 and the dot is at 2, so the folder's dot does not count.
    const size_t name = linuxPath.rfind('/') + 1;
    const size_t dot = linuxPath.rfind('.');
    if (dot == std::string::npos || dot < name) return {};
    return linuxPath.substr(dot);
}

// The unnamed value of a key below HKCR as text; empty when it cannot be read.
std::string classText(const std::string& subkey) {
    Registry& registry = current().registry();
    const RegistryKey classes = rootKey(RegistryRoot::classesRoot);
    // Asked twice: without a buffer to learn the size, then with one of that size.
    uint32_t size = 0;
    if (registry.queryDefaultValue(classes, subkey.c_str(), nullptr, size) != kErrorSuccess) return {};
    std::vector<unsigned char> data(size);
    if (registry.queryDefaultValue(classes, subkey.c_str(), data.data(), size) != kErrorSuccess) return {};
    std::u16string wide;
    // The data is little-endian UTF-16, so bytes 2E 00 give '.'. Text ends at the first NUL or at
    // the end of the data, and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        wide += unit;
    }
    std::string text;
    return utf16ToUtf8(wide, text) ? text : std::string();
}

std::string openCommand(const std::string& className) {
    // Without this check an unknown extension would look up "\shell\open\command", a key with no
    // class in front.
    if (className.empty()) return {};
    return classText(className + "\\shell\\open\\command");
}

// The command's arguments with "%1" standing for the target.
std::vector<std::string> withTarget(const std::string& command, const std::string& target) {
    // Splitting comes before the replacement, so blanks or quotes in the target cannot break it
    // into several arguments.
    std::vector<std::string> arguments = splitCommandLine(command);
    bool placed = false;
    for (std::string& argument : arguments) {
        // The search goes on behind the inserted text. A target that itself holds "%1" would
        // otherwise be found again and replaced without end.
        for (size_t at = argument.find("%1"); at != std::string::npos; at = argument.find("%1", at + target.size())) {
            argument.replace(at, 2, target);
            placed = true;
        }
    }
    if (!placed) arguments.push_back(target);
    return arguments;
}

int shellResult(int error) {
    switch (error) {
        case kErrorSuccess:
            return kShellOpened;
        case kErrorFileNotFound:
            return kShellFileNotFound;
        case kErrorPathNotFound:
            return kShellPathNotFound;
        case kErrorAccessDenied:
            return kShellAccessDenied;
        case kErrorNotEnoughMemory:
            return kShellOutOfMemory;
        case kErrorBadExeFormat:
            return kShellBadFormat;
        // Errors without a number of their own still end as a value of 32 or less, which callers
        // read as failure.
        default:
            return kShellOutOfResources;
    }
}

class LinuxShell final : public Shell {
public:
    int open(const std::string& target) override {
        const std::string scheme = schemeOf(target);
        if (!scheme.empty()) {
            const std::string command = openCommand(scheme);
            if (command.empty()) return kShellNoAssociation;
            return start(withTarget(command, target));
        }
        std::string mapped;
        if (const int error = mapPath(target.c_str(), mapped)) return shellResult(error);
        std::string folder;
        std::string path;
        if (const int error = native::getCurrentDirectory(folder)) return shellResult(error);
        if (const int error = fullPath(mapped.c_str(), folder, path)) return shellResult(error);
        struct stat st {};
        if (systemCall(Facility::processes, "stat", [&] { return ::stat(path.c_str(), &st); }) != 0) {
            // ENOENT alone does not tell a missing file from a missing folder, so missingError
            // looks at the path to choose between them.
            return errno == ENOENT ? shellResult(native::missingError(path)) : shellResult(win32Error(errno));
        }
        const std::string extension = extensionOf(path);
        // Two lookups: ".txt" may name the class "txtfile", whose command is then read below
        // "txtfile\shell\open\command".
        const std::string command = extension.empty() ? std::string() : openCommand(classText(extension));
        if (!command.empty()) return start(withTarget(command, path));
        const bool executable =
            systemCall(Facility::processes, "access", [&] { return ::access(path.c_str(), X_OK); }) == 0;
        // Folders usually carry the execute bit too, so access alone would not be enough.
        if (S_ISREG(st.st_mode) && executable) return start({path});
        return kShellNoAssociation;
    }

    int openAs(const std::string& extension, const std::string& target) override {
        const std::string command = openCommand(classText(extension));
        if (command.empty()) return kShellNoAssociation;
        return start(withTarget(command, target));
    }

private:
    static int start(const std::vector<std::string>& arguments) {
        pid_t pid = 0;
        const int error = spawnProgram(arguments, nullptr, true, pid);
        // pid is set only by a successful start, so there is no child to reap after a failure.
        if (error == kErrorSuccess) reapWhenEnded(pid);
        return shellResult(error);
    }
};

}  // namespace

Shell& linuxShell() {
    static LinuxShell shell;
    return shell;
}

}  // namespace plat
