#include "engine/config_file_change.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

bool Gone(int error) { return error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound; }

}  // namespace

std::string PutBackConfigFile(const std::string& path, const std::string& copy) {
    plat::Files& files = plat::current().files();
    if (copy.empty()) {
        const int deleted = files.deleteFile(path.c_str());
        if (deleted == 0 || Gone(deleted)) return "";
        return "FAILED to delete the configuration file " + path + " of the run: " + plat::errorText(deleted);
    }
    plat::FileInfo info;
    const int looked = files.getInfo(copy.c_str(), info);
    if (Gone(looked)) return "";
    if (looked != 0)
        return "FAILED to look at the copy " + copy + " of the configuration file " + path + ": " +
               plat::errorText(looked);
    // With its bytes, mode and time; the copy goes only after, so that a run
    // ended in between finds it and copies again.
    if (const int copied = files.copyFile(copy.c_str(), path.c_str()))
        return "FAILED to put back the configuration file " + path + " (" + plat::errorText(copied) +
               "); it is kept at " + copy;
    files.deleteFile(copy.c_str());
    return "";
}
