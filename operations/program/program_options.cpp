/*
 * Reads the command line into one ProgramOptions, from which Road and InstallationInput answer
 * without going back to the list. The order of the reads matters, since some options change the
 * value or the default of others.
 */
#include "operations/program/program_options.h"

#include "engine/installer.h"

namespace {

int intOption(const PParamList& params, const char* name, int fallback) {
    // Set before the call because getInt's result is not looked at: whatever it leaves unwritten
    // stays the fallback.
    int value = fallback;
    params.getInt(name, &value);
    return value;
}

}  // namespace

ProgramOptions ReadProgramOptions(const PParamList& params) {
    ProgramOptions options;
    options.debug = intOption(params, "debug", 0);
    options.gui = intOption(params, "gui", 1);
    options.ignoreErrors = intOption(params, "ignoreErrors", 0);
    options.backup = intOption(params, "backup", 1);
    options.automatic = params.getValue("auto") != nullptr;
    options.configFile = params.getValue("configFile");
    // Either of them runs without questions, which needs the console.
    if (options.automatic || options.configFile) options.gui = 0;
    if (options.configFile) options.quiet = 1;
    // The value so far is the fallback, so a configuration file makes the run quiet, yet quiet=0
    // still wins. gui is the reverse: forced to 0 after its read, it overrides gui=1.
    options.quiet = intOption(params, "quiet", options.quiet);
    options.bin = params.getValue("bin");
    options.uninstall = params.getValue("uninstall");
    options.uninstallApp = params.getValue("uninstallApp");
    options.uninstallFile = params.getValue("uninstallFile");
    options.runMode = (options.backup ? kRunMakeBackups : 0) | (options.uninstallFile ? kRunUninstall : 0);
    return options;
}

ProgramRoad ProgramOptions::Road() const {
    if (uninstall) return ProgramRoad::launcher;
    if (uninstallFile) return ProgramRoad::uninstaller;
    if (bin) return ProgramRoad::payloadFile;
    return ProgramRoad::appendedPayload;
}

const char* ProgramOptions::InstallationInput() const {
    if (configFile) return configFile;
    return automatic ? "autoInstall" : "";
}
