/*
 * Readies a run's input: the action log at path when uninstalling, otherwise the cabinet that
 * starts payloadOffset bytes into that file.
 */
#include <memory>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "operations/cabinet.h"

int Installer::OpenPayload(const char* path, uint32_t payloadOffset, int runMode) {
    runMode_ = runMode;
    if (uninstallLog_) std::fclose(uninstallLog_);
    // Cleared so that a failed open below leaves no closed handle to be closed again.
    uninstallLog_ = nullptr;
    if (runMode & kRunUninstall) {
        FILE* actionLog = OpenFileUtf8(path, "rb");
        if (!actionLog) {
            Log("ERROR: Failed to open the installation log file (%s)", path);
            return -1;
        }
        AttachUninstallLog(actionLog);
        return 0;
    }
    auto cabinet = std::make_unique<Cabinet>();
    // The field holds a signed offset: a negative one lies before the file.
    const int result = cabinet->Open(path, static_cast<int32_t>(payloadOffset), log_);
    if (result != 0) return result;
    // Replaced only after a successful open, so a failure leaves the previous cabinet and payload_
    // in place.
    cabinet_ = std::move(cabinet);
    payload_ = cabinet_.get();
    return 0;
}
