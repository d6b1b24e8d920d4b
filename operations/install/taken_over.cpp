/*
 * Sorts the folders and keys by depth and appends one record for each to the action log, folders
 * before keys, stopping at the first write that fails.
 */
#include "operations/install/taken_over.h"

#include <algorithm>

#include "engine/action_log.h"

namespace {

// Counts separators of either kind, so C:\A gives 1 and C:\A\B gives 2; a trailing separator would
// count as one level more.
size_t Depth(const std::string& path) {
    return static_cast<size_t>(std::count_if(path.begin(), path.end(), [](char c) { return c == '\\' || c == '/'; }));
}

}  // namespace

bool RecordTakenOver(PConsole& actionLog, PConsole* engineLog, std::vector<std::string> folders,
                     std::vector<std::array<std::string, 2>> keys) {
    // The levels above first: undone in reverse, they go last.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const std::string& a, const std::string& b) { return Depth(a) < Depth(b); });
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::array<std::string, 2>& a, const std::array<std::string, 2>& b) {
                         // Only the key path counts, not the root; keys of equal depth keep the
                         // order they came in.
                         return Depth(a[1]) < Depth(b[1]);
                     });
    // Records written before a failure stay in the log.
    for (const std::string& folder : folders)
        if (!WriteLogRecord(actionLog, engineLog, {"DIR", "1", folder + "\\"})) return false;
    for (const auto& [root, keyPath] : keys)
        if (!WriteLogRecord(actionLog, engineLog, {"REGKEY", "1", root, keyPath})) return false;
    return true;
}
