#include "platform/modules.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform/system_call.h"

namespace plat {

void* loadModuleFromBytes(const char* name, const void* bytes, size_t size, std::string& why) {
    const int file = systemCall(Facility::files, "memfd_create", [&] { return ::memfd_create(name, MFD_CLOEXEC); });
    if (file < 0) {
        why = std::string("no file of memory: ") + std::strerror(errno);
        return nullptr;
    }
    if (writeAll(Facility::files, file, bytes, size) != 0) {
        why = std::string("the module cannot be written: ") + std::strerror(errno);
        closeDescriptor(Facility::files, file);
        return nullptr;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // The file stays open as long as the module stays: the loader knows a
    // module by its file's identity, which a closed file of memory would
    // hand on to the next one, and would give the module loaded before.
    if (module) return module;
    why = ::dlerror();
    closeDescriptor(Facility::files, file);
    return nullptr;
}

void* moduleSymbol(void* module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

}  // namespace plat
