/*
 * Deletes the temporary files that interrupted writes left beside given paths. The paths are
 * grouped by folder, so each folder is listed once, and an entry goes only if its name is built
 * from one of the wanted names and a given run tag.
 */
#include "operations/undo/unfinished_writes.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/files.h"
#include "platform/platform.h"

namespace {

// Whether name is one a writer of a run tagged one of tags gives the new
// file it puts in place of the entry entry.
bool IsBesideName(const std::string& name, const std::string& entry, const std::vector<std::string>& tags) {
    // For the entry app.ini and the tag k3, ".app.ini.k3x9q2ab" matches, and so does the same name
    // ending in "-old", which is cut off before the 8 characters are checked.
    constexpr size_t kRandomPart = 8;
    const std::string start = "." + entry + ".";
    if (name.compare(0, start.size(), start) != 0) return false;
    std::string rest = name.substr(start.size());
    if (rest.size() == kRandomPart + 4 && rest.compare(kRandomPart, 4, "-old") == 0) rest.resize(kRandomPart);
    const bool tagged = std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) {
        // An empty tag would match every run's files.
        return !tag.empty() && rest.compare(0, tag.size(), tag) == 0;
    });
    return tagged && rest.size() == kRandomPart && std::all_of(rest.begin(), rest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
           });
}

}  // namespace

void DeleteUnfinishedWrites(const std::vector<std::string>& paths, const std::vector<std::string>& tags) {
    if (tags.empty()) return;
    // The entries of each folder that are looked beside, by the folder's path.
    std::map<std::string, std::set<std::string>> folders;
    for (const std::string& path : paths) {
        const size_t separator = path.find_last_of("\\/");
        if (separator == std::string::npos || separator + 1 == path.size()) continue;
        // The separator stays with the folder, so a file at a drive's root gives "C:\" and not
        // "C:", which means the drive's current directory.
        folders[path.substr(0, separator + 1)].insert(path.substr(separator + 1));
    }
    for (const auto& [folderPath, names] : folders) {
        std::unique_ptr<plat::Folder> folder;
        std::vector<plat::FoundFile> entries;
        // A folder that cannot be opened or listed is passed over, and the others are still
        // cleaned.
        if (plat::current().files().openFolder(folderPath.c_str(), folder) != 0 || folder->list(".*", entries) != 0)
            continue;
        for (const plat::FoundFile& entry : entries) {
            const bool beside = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                return IsBesideName(entry.name, name, tags);
            });
            if (beside) folder->deleteFile(entry.name.c_str());
        }
    }
}
