#include "operations/undo/uninstall_run.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "operations/windows/registry_changes.h"

namespace {

// The names of a key path's levels, from the top; runs of separators
// count as one.
std::vector<std::string> KeyPathLevels(const char* keyPath) {
    std::vector<std::string> levels;
    const std::string path = keyPath;
    for (size_t start = 0; start < path.size();) {
        const size_t end = std::min(path.find_first_of("\\/", start), path.size());
        if (end > start) levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

}  // namespace

namespace undo {

void UninstallRun::CollectRegistryKey(const char* line) {
    std::string fields[3];
    if (!SplitRegistryRecord(line, "REGKEY", log_, fields) || !IsCreatedLevelCount(fields[0]))
        return LeaveRecord(line, "it is malformed");
    const RegKeyEntry entry(fields[2].c_str(), static_cast<uint16_t>(std::atoi(fields[0].c_str())), fields[1].c_str());
    // A cut key path would name another key.
    if (fields[2] != entry.keyPath || fields[1] != entry.text) {
        LogLine(log_, "WARNING: Uninstall: a REGKEY record's key is too long; it is left: %s", fields[2].c_str());
        return LeaveRecord(line, "its key is too long");
    }
    // More levels than the key has would reach keys above it.
    if (static_cast<size_t>(entry.number) > KeyPathLevels(entry.keyPath).size())
        return LeaveRecord(line, "it is malformed");
    registryKeys_.append(entry);
}

void UninstallRun::CollectRegistryValue(const char* line) {
    std::array<std::string, 3> fields;
    if (!SplitRegistryRecord(line, "REGVAL", log_, fields.data())) return LeaveRecord(line, "it is malformed");
    registryHistory_.noteMade(fields[0], fields[1], fields[2]);
    registryValues_.push_back(std::move(fields));
}

void UninstallRun::CollectPriorRegistryValue(const char* line) {
    PriorRegistryValue value;
    if (!ParsePriorRegistryValue(line, value)) return LeaveRecord(line, "it is malformed");
    registryHistory_.notePrior(value);
}

void UninstallRun::DeleteRegistryKeys() {
    for (int i = registryKeys_.getCount() - 1; i >= 0; --i) DeleteKeyLevels(registryKeys_[i]);
}

// Each created level goes, deepest first; one that is gone already counts
// as deleted. One that holds a value or key that no record names is the
// user's as much as the installation's: it stays by design, named, its
// values of the installation going with the values below, and the levels
// above it stay with it. Only a deletion the system refused fails.
void UninstallRun::DeleteKeyLevels(const RegKeyEntry& entry) {
    std::vector<std::string> levels = KeyPathLevels(entry.keyPath);
    bool belowStays = false;
    for (int level = 0; level < entry.number && !levels.empty(); ++level) {
        const std::string subkey = levels.back();
        levels.pop_back();
        std::string parent;
        for (const std::string& name : levels) parent += (parent.empty() ? "" : "\\") + name;
        const std::string keyPath = (parent.empty() ? "" : parent + "\\") + subkey;
        const std::string key = std::string(entry.text) + "\\" + keyPath;
        if (belowStays) {
            Detail("Left registry key " + key + ": a key below it stays");
            keptKeys_.push_back({entry.text, keyPath});
            continue;
        }
        if (HoldsWhatNoRecordNames(entry.text, keyPath)) {
            Detail("Left registry key " + key + ": it holds a value or key that the installation did not make");
            keptKeys_.push_back({entry.text, keyPath});
            belowStays = true;
            continue;
        }
        const int status = DeleteRegistryKey(entry.text, parent.c_str(), subkey.c_str());
        if (status == plat::kErrorSuccess || status == plat::kErrorFileNotFound) continue;
        const std::string line = "FAILED to delete registry key " + key + ": " + RegistryResultText(status);
        Detail(line);
        Fail(line);
        belowStays = true;
    }
}

bool UninstallRun::HoldsWhatNoRecordNames(const std::string& root, const std::string& keyPath) const {
    std::vector<std::string> valueNames;
    bool hasSubkeys = false;
    // A key that cannot be looked at is left to its deletion, which names it.
    if (ReadRegistryKeyContents(root.c_str(), keyPath.c_str(), valueNames, hasSubkeys) != plat::kErrorSuccess)
        return false;
    return hasSubkeys || std::any_of(valueNames.begin(), valueNames.end(), [&](const std::string& name) {
               return !registryHistory_.made(root, keyPath, name) && !registryHistory_.prior(root, keyPath, name);
           });
}

// After the keys, so that a value whose created key went with it counts as
// deleted.
void UninstallRun::DeleteRegistryValues() {
    for (const auto& [root, key, name] : registryValues_) {
        // A value that stood before is put back below instead.
        if (registryHistory_.prior(root, key, name)) continue;
        const int status = DeleteRegistryValue(root.c_str(), key.c_str(), name.c_str());
        if (status == plat::kErrorSuccess || status == plat::kErrorFileNotFound) continue;
        const std::string line = "FAILED to delete registry value \"" + name + "\" of " + root + "\\" + key + ": " +
                                 RegistryResultText(status);
        Detail(line);
        Fail(line);
    }
    // A key gone since has nothing to put a value back into.
    for (const PriorRegistryValue& prior : registryHistory_.priors()) {
        const int status = PutBackRegistryValue(prior);
        if (status == plat::kErrorSuccess || status == plat::kErrorFileNotFound) continue;
        const std::string line = "FAILED to put back registry value \"" + prior.valueName + "\" of " + prior.root +
                                 "\\" + prior.keyPath + ": " + RegistryResultText(status);
        Detail(line);
        Fail(line);
    }
}

}  // namespace undo
