#pragma once

#include "utility/param_list.h"

// What the installer program's command line asks for, read as its entry
// does: the options in a fixed order, each with its default.

// The road the program takes, by the first of "uninstall", "uninstallFile"
// and "bin" that was given.
enum class ProgramRoad {
    launcher,         // copies the action log and itself aside and starts the copy
    uninstaller,      // uninstalls from the action log that the launcher copied
    payloadFile,      // installs from a cabinet file
    appendedPayload,  // installs from the payload appended to the program
};

struct ProgramOptions {
    int debug = 0;
    int gui = 1;
    int ignoreErrors = 0;
    int backup = 1;
    // "auto" counts by its presence, whatever its value.
    bool automatic = false;
    int quiet = 0;
    // Texts of the parameter list, null when the option is absent.
    const char* configFile = nullptr;
    const char* bin = nullptr;
    const char* uninstall = nullptr;
    const char* uninstallApp = nullptr;
    const char* uninstallFile = nullptr;
    // The engine's run mode: kRunUninstall, kRunMakeBackups.
    int runMode = 0;

    ProgramRoad Road() const;
    // What the console front end of an installation reads its answers from:
    // the configuration file, "autoInstall", or "" for the user.
    const char* InstallationInput() const;
};

// The options as the list holds them; the texts stay the list's.
ProgramOptions ReadProgramOptions(const PParamList& params);
