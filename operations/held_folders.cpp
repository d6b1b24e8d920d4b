#include "operations/held_folders.h"

#include "platform/errors.h"
#include "platform/platform.h"
#include "utility/paths.h"

namespace {

// The folder part and the last name of a path whose folder the path's text
// alone fixes: an absolute path, or one from '/', whose last name is a
// file's. False for any other path, which is walked to each time.
bool SplitHeldPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return false;
    if (!KUtils::isAbsolutePath(path.c_str()) && !KUtils::isPathSeparator(path[0])) return false;
    name = path.substr(separator + 1);
    if (name.empty() || name == "." || name == "..") return false;
    folder = path.substr(0, separator);
    return true;
}

}  // namespace

int HeldFolders::deleteFile(const char* path) {
    if (!path) return plat::kErrorInvalidParameter;
    std::string folderText;
    std::string name;
    const bool holdable = SplitHeldPath(path, folderText, name);
    if (holdable) {
        const auto held = folders_.find(folderText);
        if (held != folders_.end()) return held->second->deleteFile(name.c_str());
    }
    std::unique_ptr<plat::Folder> folder;
    std::string walkedName;
    if (const int error = plat::current().files().openFolderOf(path, folder, walkedName)) return error;
    const int error = folder->deleteFile(walkedName.c_str());
    // Held only where the walk took the path's last name as the file's, so
    // that every later path of the folder names its file there.
    if (holdable && walkedName == name && folders_.size() < kMostHeld) folders_.emplace(folderText, std::move(folder));
    return error;
}
