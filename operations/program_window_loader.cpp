#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "operations/program_window.h"

// The window module's bytes, which the build puts into the program: the
// installer travels, and is copied as the uninstaller, as one file.
extern "C" const unsigned char kavoWindowModuleStart[];
extern "C" const unsigned char kavoWindowModuleEnd[];

namespace {

// The module in a file of memory, or -1 with why.
int WindowModuleFile(std::string& why) {
    const int file = memfd_create("installer-window", MFD_CLOEXEC);
    if (file < 0) {
        why = std::string("no memory file: ") + std::strerror(errno);
        return -1;
    }
    for (const unsigned char* at = kavoWindowModuleStart; at < kavoWindowModuleEnd;) {
        const ssize_t written = write(file, at, static_cast<size_t>(kavoWindowModuleEnd - at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            why = std::string("the module cannot be written: ") + std::strerror(written < 0 ? errno : ENOSPC);
            close(file);
            return -1;
        }
        at += written;
    }
    return file;
}

const ProgramWindow* LoadWindowModule(std::string& why) {
    const int file = WindowModuleFile(why);
    if (file < 0) return nullptr;
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    // Never unloaded: the toolkit does not outlive being unloaded.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    close(file);
    if (!module) {
        why = dlerror();
        return nullptr;
    }
    const auto entry = reinterpret_cast<const ProgramWindow* (*)()>(dlsym(module, "KavoProgramWindow"));
    if (!entry) {
        why = "the module has no entry";
        return nullptr;
    }
    return entry();
}

}  // namespace

const ProgramWindow* FindProgramWindow(std::string& why) {
    static std::string loadFailure;
    static const ProgramWindow* const window = LoadWindowModule(loadFailure);
    if (!window) why = loadFailure;
    return window;
}
