#include "engine/config_file_change.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

bool Gone(int error) { return error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound; }

}  // namespace

std::string PutBackConfigFile(const std::string& path, const std::string& copy) {
    plat::Files& files = plat::current().files();
    plat::FileInfo info;
    if (!copy.empty()) {
        const int looked = files.getInfo(copy.c_str(), info);
        if (Gone(looked)) return "";
        if (looked != 0)
            return "FAILED to look at the copy " + copy + " of the configuration file " + path + ": " +
                   plat::errorText(looked);
    }
    // The run's file goes first: a run ended after that finds the copy still
    // waiting, and moves it.
    const int deleted = files.deleteFile(path.c_str());
    if (deleted != 0 && !Gone(deleted))
        return "FAILED to delete the configuration file " + path + " of the run: " + plat::errorText(deleted);
    if (copy.empty()) return "";
    const int moved = files.moveFile(copy.c_str(), path.c_str());
    if (moved == 0) return "";
    return "FAILED to put back the configuration file " + path + " (" + plat::errorText(moved) + "); it is kept at " +
           copy;
}
