#include <algorithm>
#include <cstring>
#include <string>

#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/windows/wini.h"
#include "utility/text.h"

namespace {

constexpr int kExeNameSize = 200;
constexpr int kMaximumWaitStep = 50;

}  // namespace

bool Wini::StopRunningExe(InstallerUI* ui, const char* path, int waitMs) {
    return StopProgramOfFile(ui, path, waitMs) && DeleteFileUtf8(path) == 0;
}

bool Wini::StopProgramOfFile(InstallerUI* ui, const char* path, int waitMs) {
    if (!path || !std::strstr(path, ".exe")) return false;
    const char* slash = std::strrchr(path, '\\');
    if (const char* forward = std::strrchr(path, '/'); !slash || (forward && forward > slash)) slash = forward;
    char name[kExeNameSize];
    KUtils::copyText(name, slash ? slash + 1 : path, sizeof name);
    // Only the program started from this very file is stopped: another
    // program of the same name is none of the installer's business.
    const std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : std::string();
    const char* directory = slash ? folder.c_str() : nullptr;
    if (isAppRunning(name, directory) && (TerminateApp(name, 0, path) || TerminateApp(name, 1, path))) {
        // Whatever the program had not saved is gone: the user is told.
        const std::string stopped = std::string("Stopped ") + path + ", which was running.";
        Log("%s", stopped.c_str());
        if (ui) ui->AddDetailLine(stopped.c_str(), 1);
        const int step = std::max(1, std::min(waitMs / 20, kMaximumWaitStep));
        for (int elapsed = 0; elapsed <= waitMs && isAppRunning(name, directory); elapsed += step) {
            pollSleep_(step);
            if (ui) ui->KeepAlive();
        }
    }
    return true;
}
