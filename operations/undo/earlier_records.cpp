/*
 * Finds the earlier installation's action log through the product's full name and its uninstall
 * entry, skips the variable block at its head and returns the remaining lines trimmed, in file
 * order.
 */
#include "operations/undo/earlier_records.h"

#include <cstdio>
#include <memory>

#include "engine/action_log.h"
#include "engine/text_operations.h"
#include "operations/windows/wini.h"
#include "utility/files.h"

namespace {

// As the engine holds a product's full name.
constexpr int kEarlierFullNameSize = 512;

}  // namespace

std::vector<std::string> EarlierInstallationRecords(Wini& engine) {
    std::vector<std::string> records;
    char fullName[kEarlierFullNameSize] = {};
    char logPath[kPathSize] = {};
    // Only 1 means a log path was found: 0 stands for no entry, a negative result for one that
    // cannot be read.
    if (engine.GetFullName(fullName, sizeof fullName) != 0 ||
        engine.GetUninstallLogPath(fullName, logPath, sizeof logPath) != 1)
        return records;
    FILE* opened = KUtils::fopenUtf8(logPath, "rb");
    if (!opened) return records;
    const std::unique_ptr<FILE, int (*)(FILE*)> log(opened, std::fclose);
    SkipLogVariableBlock(log.get());
    std::string line;
    while (Installer::ReadLogLine(log.get(), line)) {
        TrimTrailingSpace(line);
        records.push_back(line);
    }
    return records;
}
