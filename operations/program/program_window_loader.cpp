#include "operations/program/program_window.h"
#include "platform/modules.h"

// The window module's bytes, which the build puts into the program: the
// installer travels, and is copied as the uninstaller, as one file.
extern "C" const unsigned char kavoWindowModuleStart[];
extern "C" const unsigned char kavoWindowModuleEnd[];

namespace {

const ProgramWindow* LoadWindowModule(std::string& why) {
    void* module = plat::loadModuleFromBytes("installer-window", kavoWindowModuleStart,
                                             static_cast<size_t>(kavoWindowModuleEnd - kavoWindowModuleStart), why);
    if (!module) return nullptr;
    const auto entry = reinterpret_cast<const ProgramWindow* (*)()>(plat::moduleSymbol(module, "KavoProgramWindow"));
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
