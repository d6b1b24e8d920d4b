/*
 * Takes an installer through one run: read the description, prepare the variables, hand control to
 * the front end and return its result. Run drives these steps, and descriptionReading_ lets
 * ReadDescription be called beforehand without the work being done twice. An attached action log
 * changes where the description comes from and is passed on as the uninstalling argument, so
 * AttachUninstallLog has to come before the reading. When reading fails, a sentence for the user
 * is left in errorList_; PrepareVariables itself only writes to the log.
 */
#include <string>

#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "platform/system_call.h"
#include "utility/stream.h"

namespace {

// The payload entry that holds the installation description.
constexpr char kDescriptionEntry[] = "install.xml";

}  // namespace

// Returns -1 when the run stops before the front end starts, and then neither ui->Run nor ui->End
// is called. Otherwise the front end's own result is returned, and any value but 0 is also logged
// as an error.
int Installer::Run(InstallerUI* ui, PConsole* log) {
    if (!ui) {
        LogLine(log, "No installer UI handler specified");
        return -1;
    }
    // The result is dropped because the state that ReadDescription records is tested next. A
    // failed state stays, so a later Run returns -1 without trying again.
    if (descriptionReading_ == DescriptionReading::notYet) ReadDescription(ui->IsGraphical(), log);
    if (descriptionReading_ == DescriptionReading::failed) return -1;
    if (PrepareVariables(ui, log, uninstallLog_ ? 1 : 0) != 0) return -1;

    LogLine(log, "Starting installation UI");
    // The front end enters the first dialog itself.
    currentDialog_ = 0;
    const int result = ui->Run();
    LogLine(log, "Ending installation UI");
    // A run whose last page is no Finish page settles before the console
    // tells its verdict; the window's pages, which would show why, are gone.
    if (!ui->IsGraphical()) SettleRun(ui);
    ui->End();
    if (result != 0) LogLine(log, "ERROR: There were errors during the installation");
    return result;
}

// graphical_ is set first because ReadDescriptionSections consults it to decide whether the colour
// theme is read. The && keeps the sections from being read out of a description that did not load.
int Installer::ReadDescription(bool graphical, PConsole* log) {
    graphical_ = graphical ? 1 : 0;
    const bool read = LoadDescription(log) == 0 && ReadDescriptionSections(log, uninstallLog_ ? 1 : 0) == 0;
    descriptionReading_ = read ? DescriptionReading::read : DescriptionReading::failed;
    return read ? 0 : -1;
}

// Takes over actionLog: a different log attached earlier is closed here, while attaching the same
// handle again must leave it open, as it stays in use.
void Installer::AttachUninstallLog(FILE* actionLog) {
    if (uninstallLog_ && uninstallLog_ != actionLog) std::fclose(uninstallLog_);
    uninstallLog_ = actionLog;
    runMode_ |= kRunUninstall;
}

// Returns 0 with the parsed document in description_, or -1. With an action log, the description
// is the file whose path is read from that log; without one, it is the payload's own entry.
int Installer::LoadDescription(PConsole* log) {
    RefBuffer<> bytes;
    int length = 0;
    bool loaded = false;
    // How the messages to the user name the description.
    std::string source = "The payload is damaged: its entry " + std::string(kDescriptionEntry);
    if (uninstallLog_) {
        LogLine(log, "Reading installation file name from action log");
        std::string path;
        if (!ReadLogLine(uninstallLog_, path)) {
            LogLine(log, "ERROR: Could not obtain installation file from action log. Exiting!");
            errorList_->Add("The action log names no installation description.");
            return -1;
        }
        LogLine(log, "Reading previous installation variables");
        // Failing to read the earlier variables is only logged; what decides success is whether
        // the description itself loads.
        if (ReadPreviousVariables() != 0) LogLine(log, "ERROR: Failed to read variables from log");
        TrimTrailingSpace(path);
        LogLine(log, "Reading installation file");
        // Taken before the read so that reasonSince() can report on it. An empty reason drops the
        // colon, and the message then ends in "cannot be read."
        const plat::FailureMark mark;
        loaded = ReadWholeFile(path.c_str(), &length, bytes) == 0 || StandInForGoneDescription(path, bytes, length);
        source = "The installation description " + path + " that the action log names";
        if (!goneDescription_.empty())
            LogLine(log, "WARNING: The installation description %s", goneDescription_.c_str());
        if (!loaded) {
            const std::string reason = mark.reasonSince();
            LogLine(log, "ERROR: Failed reading installation file");
            errorList_->Add((source + " cannot be read" + (reason.empty() ? "" : ": " + reason) + ".").c_str());
        }
    } else {
        LogLine(log, "Decompressing installation file");
        loaded = ExtractPayloadFile(kDescriptionEntry, &length, bytes, nullptr) == 0;
        if (!loaded) {
            LogLine(log, "ERROR: Decompressing installation file");
            // An entry that is there but cannot be extracted is damaged, not missing.
            const bool listed = payload_ && payload_->EntrySize(kDescriptionEntry) >= 0;
            errorList_->Add((listed ? source + " cannot be extracted." : "The payload holds no install.xml.").c_str());
        }
    }
    if (!loaded) {
        LogLine(log, "ERROR: Cannot continue due to error(s). Exiting!");
        return -1;
    }
    LogLine(log, "Parsing installation file");
    PBufStream stream;
    if (stream.attach(bytes.data, length) != 0 || description_.loadStream(&stream) != 0) {
        LogLine(log, "ERROR: Parsing installation file. Exiting!");
        errorList_->Add((source + " is not well-formed XML.").c_str());
        return -1;
    }
    return 0;
}

// A missing ProductDesc or missing dialogs end the reading with -1. Missing control variable names
// give only a warning.
int Installer::ReadDescriptionSections(PConsole* log, int uninstalling) {
    LogLine(log, "Getting product description");
    if (ReadProductDesc() != 0) {
        errorList_->Add("The installation description has no ProductDesc.");
        return -1;
    }
    LogLine(log, "Getting file sets");
    ReadFileSets();
    if (graphical_) {
        LogLine(log, "Getting GUI colour theme info");
        ReadColourTheme();
    }
    LogLine(log, "Getting UI dialogs");
    if (ReadDialogs(uninstalling) != 0) {
        errorList_->Add(uninstalling ? "The installation description has no UninstallDialogs."
                                     : "The installation description has no Dialogs.");
        return -1;
    }
    LogLine(log, "Getting control variables names");
    if (ReadControlVariables() != 0)
        LogLine(log, "WARNING: There are no control variable names provided in the installation xml!");
    ReadExcludeVariables();
    if (graphical_) {
        LogLine(log, "Initializing GUI colour theme");
        // Runs after ReadColourTheme and ReadDialogs, so both the theme and the dialogs are
        // already in place.
        ApplyThemeDefaults();
    }
    return 0;
}

int Installer::PrepareVariables(InstallerUI* ui, PConsole* log, int uninstalling) {
    LogLine(log, "Checking for previous installations");
    CheckPreviousInstallations(ui, uninstalling);
    // Only a positive legacyFound counts as a find; the answer is kept for use after the defaults
    // are loaded.
    const bool legacyFound = earlier_.legacyFound > 0;
    if (earlier_.previousFound || legacyFound) SetVariable(controlVariables_.Get(kRoleShouldUninstall), "1");
    if (earlier_.previousFound) {
        LogLine(log, "Initializing previous install's variable values from log");
        // Trouble with the previous log is not fatal: the error's text is logged and the default
        // values are still loaded.
        try {
            ReadPreviousInstallVariables(nullptr);
        } catch (const GenericError& error) {
            LogLine(log, "%s", error.GetText());
        }
    }
    LogLine(log, "Initializing default values");
    if (LoadDefaultValues(ui) != 0) {
        LogLine(log, "ERROR: Parsing XML Default values (This may indicate wrong configuration file format)");
        return -1;
    }
    // The default values may have cleared what the check found.
    if (legacyFound) SetVariable(controlVariables_.Get(kRoleLegacyInstallation), "1");
    if (earlier_.previousFound) SetVariable(controlVariables_.Get(kRolePreviousInstallation), "1");
    return 0;
}
