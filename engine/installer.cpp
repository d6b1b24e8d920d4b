/*
 * Holds the engine's lifetime rules, its payload and colour lookups, and default bodies for steps
 * a subclass overrides. The work steps go through MissingStep, which logs and hands back a
 * failure, while the application queries answer without a log line that nothing is installed or
 * registered. Payload reads check payload_ first, so asking before a source is set is an ordinary
 * failure. ApplyThemeDefaults works on the dialogs as they stand, so they and the theme must have
 * been read before it is called.
 */
#include "engine/installer.h"

#include <cstdarg>

#include "engine/engine_log.h"
#include "engine/payload_source.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/text.h"

Installer::Installer() : errorList_(new ErrorList()) {}

Installer::~Installer() {
    // A list taken over through SetErrorList belongs to another engine and must outlive this one's
    // use of it.
    if (ownsErrorList_) delete errorList_;
    if (uninstallLog_) std::fclose(uninstallLog_);
}

void Installer::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogLineV(log_, format, args);
    va_end(args);
}

// The caller passes the failure its own result convention needs: Install gives -1,
// RevertInstallation gives 1. The bool steps ignore it and return false themselves.
int Installer::MissingStep(const char* step, int failure) {
    Log("ERROR: %s: the installation operations are not available", step);
    return failure;
}

RefBuffer<> Installer::GetPayloadFile(const char* name, int* size) {
    RefBuffer<> bytes;
    int length = 0;
    // On failure the buffer is empty and size keeps whatever the caller had in it.
    if (ExtractPayloadFile(name, &length, bytes, nullptr) != 0) return RefBuffer<>();
    if (size) *size = length;
    return bytes;
}

// Entry 0 is a valid index, hence the test against zero and not for truth.
int Installer::HasPayloadFile(const char* name) { return payload_ && name && payload_->FindEntry(name) >= 0 ? 1 : 0; }

int Installer::HasColourTheme() { return hasColourTheme_; }

int Installer::GetThemeColour(int index) { return colourTheme_.GetColour(index); }

// A negative sub asks for the dialog itself. An index out of range gives (-1, -1), the same pair
// as colours left unset.
ColourPair Installer::GetDialogColours(int d, int sub) {
    if (d < 0 || d >= dialogs_.getCount()) return ColourPair(-1, -1);
    const DialogDesc& dialog = dialogs_[d];
    if (sub < 0) return dialog.colours;
    if (sub < dialog.subDialogs.getCount()) return dialog.subDialogs[sub].colours;
    return ColourPair(-1, -1);
}

int Installer::UninstallApplication(InstallerUI*, const char*, int) { return -1; }
int Installer::FindApplication(const char* name, std::string&) { return IsApplicationInstalled(name) == 1 ? 1 : 0; }

int Installer::IsApplicationInstalled(const char*) { return 0; }

int Installer::RunPreviousUninstaller(const char*) { return 1; }

int Installer::RegisterApplication() { return 1; }

int Installer::UnregisterApplication(const char*) { return 1; }

bool Installer::ModifyFile(const char*, const char*, int, char*, int, InstallerUI*) {
    MissingStep("ModifyFile", 0);
    return false;
}

bool Installer::UndoFileModification(char*, InstallerUI*) {
    MissingStep("UndoFileModification", 0);
    return false;
}

bool Installer::CopyFileData(const char* source, const char* destination) {
    if (!source || !destination) return false;
    return plat::current().files().copyFile(source, destination) == 0;
}

void Installer::OnFileInstalled(const char*, const FileEntry*) {}

int Installer::GetUninstallLogPath(const char*, char*, int) { return 0; }

Installer::EntryOfLog Installer::FindEntryOfLog() {
    char fullName[kLongTextSize] = {};
    char registeredLog[kPathSize] = {};
    char logPath[kPathSize] = {};
    // A log path too long for its buffer makes the getter return nonzero, so it ends as unnamed
    // and is not compared cut short.
    if (GetFullName(fullName, sizeof fullName) != 0 || GetInstallLogFile(logPath, sizeof logPath) != 0 || !logPath[0])
        return EntryOfLog::unnamed;
    const int found = GetUninstallLogPath(fullName, registeredLog, sizeof registeredLog);
    // Kept apart from gone, because an entry that cannot be read may still be this installation's
    // own.
    if (found < 0) return EntryOfLog::unreadable;
    if (found == 0) return EntryOfLog::gone;
    return KUtils::compareTextNoCase(registeredLog, logPath) == 0 ? EntryOfLog::own : EntryOfLog::another;
}

int Installer::Install(InstallerUI*) { return MissingStep("Install", -1); }

int Installer::OpenPayload(const char*, uint32_t, int) { return MissingStep("OpenPayload", -1); }

int Installer::WriteConfigFile(const char*) { return MissingStep("WriteConfigFile", -1); }

int Installer::Uninstall(InstallerUI*, const char*) { return MissingStep("Uninstall", -1); }

int Installer::RevertInstallation(InstallerUI*) { return MissingStep("RevertInstallation", 1); }

int Installer::RevertUninstallation(InstallerUI*) { return MissingStep("RevertUninstallation", 1); }

int Installer::UninstallPreviousInstallations(InstallerUI*) { return MissingStep("UninstallPreviousInstallations", 1); }

int Installer::PrepareUninstall(InstallerUI*, const char*) { return MissingStep("PrepareUninstall", -1); }

int Installer::PostInstall(InstallerUI*) { return MissingStep("PostInstall", -1); }

int Installer::RunActions(InstallerUI*, const char*) { return MissingStep("RunActions", -1); }

int Installer::Cleanup() { return MissingStep("Cleanup", -1); }

int Installer::ExtractPayloadFile(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    if (!payload_ || !name) return -1;
    // Flattens each failure code of the source to -1; ExtractPayloadInPieces passes the codes on,
    // so its callers can tell -1 from -2.
    return payload_->Extract(name, size, bytes, digest) == 0 ? 0 : -1;
}

int Installer::ExtractPayloadInPieces(const char* name, const PayloadSource::PieceSink& sink) {
    if (!payload_ || !name) return -1;
    return payload_->ExtractInPieces(name, sink);
}

void Installer::SetErrorList(ErrorList* list) {
    // Without this return, handing in the list already owned would delete it and then keep the
    // dangling pointer.
    if (list == errorList_) return;
    if (ownsErrorList_) delete errorList_;
    errorList_ = list;
    ownsErrorList_ = 0;
}

void Installer::ApplyThemeDefaults() {
    if (hasColourTheme_) {
        for (DialogDesc& dialog : dialogs_) ApplyDialogThemeDefaults(colourTheme_, dialog);
        return;
    }
    // One colour is enough: (-1, 5) counts as having colours. Sub-dialogs are not looked at, and
    // no colour is filled in here.
    for (const DialogDesc& dialog : dialogs_) {
        if (dialog.colours.first != -1 || dialog.colours.second != -1) {
            hasColourTheme_ = 1;
            return;
        }
    }
}
