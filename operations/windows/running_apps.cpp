#include "operations/windows/running_apps.h"

#include <cstring>
#include <vector>

#include "engine/engine_log.h"
#include "engine/text_operations.h"
#include "operations/windows/privileges.h"
#include "platform/install_lock.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "utility/text.h"

namespace {

constexpr int kPathBufferSize = 1560;

char FoldAToZ(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text normalised as a path and lower-cased, cut to kPathBufferSize - 1
// bytes.
std::string ComparablePath(const char* text) {
    char buffer[kPathBufferSize];
    KUtils::copyText(buffer, text, sizeof buffer);
    NormalizePath(buffer);
    LowerCaseInPlace(buffer);
    return buffer;
}

}  // namespace

bool SameExecutableName(const char* first, const char* second) {
    for (; *first && *second; ++first, ++second) {
        if (FoldAToZ(*first) != FoldAToZ(*second)) return false;
    }
    return *first == *second;
}

int IsAppRunning(const char* exeName, const char* directory, PConsole* log) {
    if (!exeName) return 0;
    plat::Processes& processes = plat::current().processes();
    std::vector<uint32_t> ids;
    if (processes.listProcesses(ids) != 0 || ids.empty()) return 0;
    DebugPrivilegeFrame privilege;
    const std::string searched = directory ? ComparablePath(directory) : std::string();
    for (const uint32_t id : ids) {
        plat::ProcessImage image;
        if (processes.processImage(id, image) != 0 || !SameExecutableName(image.baseName.c_str(), exeName)) continue;
        if (!directory) return 1;
        const std::string path = ComparablePath(image.path.c_str());
        if (path.find(searched) != std::string::npos) return 1;
        LogLine(log, "App \"%s\" running in separate dir: \"%s\" - searched: \"%s\"", exeName, path.c_str(),
                searched.c_str());
    }
    return 0;
}

int TerminateRunningApp(const char* exeName, const char* imagePath, const StopService& stopService) {
    if (!exeName) return 0;
    plat::Processes& processes = plat::current().processes();
    std::vector<uint32_t> ids;
    if (processes.listProcesses(ids) != 0 || ids.empty()) return 0;
    DebugPrivilegeFrame privilege;
    // The run itself may be started from the very program it stops, and
    // ending it would leave its work half done.
    const uint32_t ownId = processes.currentId();
    // Another run of the installer, this run's launcher among them, waits
    // for the lock or is refused it and ends by itself: ending it would end
    // a run unseen. It counts as stopping, for the caller to wait for.
    bool endsByItself = false;
    for (const uint32_t id : ids) {
        if (id == ownId) continue;
        plat::ProcessImage image;
        if (processes.processImage(id, image) != 0 || !SameExecutableName(image.baseName.c_str(), exeName)) continue;
        if (imagePath && !plat::sameMappedPath(image.path.c_str(), imagePath)) continue;
        if (plat::isInstallerRun(id)) {
            endsByItself = true;
            continue;
        }
        if (stopService) stopService(image.path);
        if (processes.terminate(id) == 0) return 1;
    }
    return endsByItself ? 1 : 0;
}
