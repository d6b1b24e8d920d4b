#include "operations/undo/held_folders.h"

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

template <typename WalkTo, typename Do>
int HeldFolders::inFolderOf(const char* path, WalkTo walk, Do act) {
    const int error = reach(path, walk, act);
    // The folders held take descriptors a process may lack: they go, and
    // the file is reached once more.
    if (error != plat::kErrorTooManyOpenFiles || folders_.empty()) return error;
    folders_.clear();
    return reach(path, walk, act);
}

template <typename WalkTo, typename Do>
int HeldFolders::reach(const char* path, WalkTo walk, Do act) {
    if (!path) return plat::kErrorInvalidParameter;
    std::string folderText;
    std::string name;
    const bool holdable = SplitHeldPath(path, folderText, name);
    if (holdable) {
        const auto held = folders_.find(folderText);
        if (held != folders_.end()) return act(*held->second, name);
        const auto missing = missing_.find(folderText);
        if (missing != missing_.end()) return missing->second;
    }
    std::unique_ptr<plat::Folder> folder;
    std::string walkedName;
    if (const int error = walk(path, folder, walkedName)) {
        if (holdable && missingStaysMissing_ &&
            (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound))
            missing_.emplace(folderText, error);
        return error;
    }
    const int error = act(*folder, walkedName);
    // Held only where the walk took the path's last name as the file's, so
    // that every later path of the folder names its file there.
    if (holdable && walkedName == name && folders_.size() < mostHeld_) folders_.emplace(folderText, std::move(folder));
    return error;
}

namespace {

int WalkWithoutLinks(const char* path, std::unique_ptr<plat::Folder>& folder, std::string& name) {
    return plat::current().files().openFolderOf(path, folder, name);
}

}  // namespace

int HeldFolders::actInFolderOf(const char* path, const Walk& walk, const Act& act) {
    return inFolderOf(path, walk, act);
}

int HeldFolders::deleteFile(const char* path) {
    return inFolderOf(path, WalkWithoutLinks,
                      [](plat::Folder& folder, const std::string& name) { return folder.deleteFile(name.c_str()); });
}

int HeldFolders::openFile(const char* path, std::unique_ptr<plat::File>& file) {
    return inFolderOf(path, WalkWithoutLinks, [&file](plat::Folder& folder, const std::string& name) {
        return folder.openFile(name.c_str(), file);
    });
}
