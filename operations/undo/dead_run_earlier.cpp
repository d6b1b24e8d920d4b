/*
 * Works out, from the lines a dead run left behind, which changes to earlier installations its
 * take-back does not restore, and then names them. EarlierChangesNotPutBack goes through the lines
 * once, pairing a decoded entry name with the kept file that follows it, and leaves the reading of
 * the log copy to ChangesOnlyTheUninstallUndoes. The result holds its own text, so
 * NameEarlierChangesNotPutBack can still print it once the take-back has moved the copies away.
 */
#include "operations/undo/dead_run_earlier.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/text_operations.h"
#include "operations/undo/dead_run.h"
#include "operations/undo/earlier_installation.h"
#include "platform/errors.h"
#include "platform/install_lock.h"
#include "utility/text.h"

namespace {

using LogStream = std::unique_ptr<FILE, int (*)(FILE*)>;

// Whether the run began the uninstall of the installation of that name.
bool UninstallBegun(const DeadRun& dead, const std::string& name) {
    return std::any_of(dead.backupSets.begin(), dead.backupSets.end(), [&name](const std::vector<std::string>& set) {
        // set[0] is read unchecked, so a backup set must hold at least its name. Case does not
        // count in the match.
        return KUtils::compareTextNoCase(set[0].c_str(), name.c_str()) == 0;
    });
}

}  // namespace

std::vector<EarlierNotPutBack> EarlierChangesNotPutBack(const DeadRun& dead) {
    std::vector<EarlierNotPutBack> earlier;
    // The entry is kept first, then the copy of its log: the first kept
    // file after an entry's line is that installation's log.
    std::string entryName;
    for (const std::string& line : dead.lines) {
        plat::RunFile file;
        if (!plat::readRunFile(line, file)) continue;
        if (file.role == plat::RunFileRole::earlierEntry) {
            // A name that cannot be decoded is dropped, so the kept file after it is passed over
            // and not credited to an older name.
            if (!DecodeLogField(file.fields[0], entryName)) entryName.clear();
            continue;
        }
        if (file.role != plat::RunFileRole::keptFile || entryName.empty()) continue;
        // Taking the name empties entryName, so a second kept file of the same entry, such as the
        // copy of its backup file, is not read as a log.
        const std::string name = std::exchange(entryName, std::string());
        if (!UninstallBegun(dead, name)) continue;
        EarlierNotPutBack changes{name, {}};
        const std::string& copy = file.fields[1];
        const LogStream log(OpenFileUtf8(copy.c_str(), "rb"), std::fclose);
        if (log) {
            changes.changes = ChangesOnlyTheUninstallUndoes(log.get());
            // A read error part way keeps the changes found so far and adds that the rest is
            // unknown.
            if (std::ferror(log.get()))
                changes.changes.push_back("what else its action log records: its copy " + copy + " cannot be read");
        } else {
            changes.changes.push_back("what its action log records: its copy " + copy + " cannot be read (" +
                                      plat::errorText(plat::win32Error(errno)) + ")");
        }
        if (!changes.changes.empty()) earlier.push_back(std::move(changes));
    }
    return earlier;
}

void NameEarlierChangesNotPutBack(const std::vector<EarlierNotPutBack>& earlier, PConsole& log) {
    for (const EarlierNotPutBack& installation : earlier) {
        const std::string heading = NotPutBackHeading(installation.name);
        LogLine(&log, "%s", heading.c_str());
        std::printf("%s\n", heading.c_str());
        for (const std::string& change : installation.changes) {
            LogLine(&log, "  %s", change.c_str());
            std::printf("  %s\n", change.c_str());
        }
    }
}
