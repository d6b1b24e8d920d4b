#include "engine/config_file_change.h"

#include <memory>

#include "engine/file_operations.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/ref_buffer.h"

namespace {

bool Gone(int error) { return error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound; }

}  // namespace

std::string PutBackConfigFile(const std::string& path, const std::string& copy, const std::string& digest) {
    plat::Files& files = plat::current().files();
    std::string standing;
    const int looked = StandingFileDigest(path.c_str(), standing);
    plat::FileInfo info;
    // A folder there, as a link or another's bytes, is no file of the run.
    const bool folder = looked == plat::kErrorAccessDenied && files.getInfo(path.c_str(), info) == 0 &&
                        (info.attributes & plat::kAttributeDirectory) != 0;
    if (looked != 0 && !folder && !Gone(looked))
        return "FAILED to look at the configuration file " + path + " of the run: " + plat::errorText(looked);
    const bool runsThere = looked == 0 && standing == digest;
    if (copy.empty()) {
        if (!runsThere) return "";
        const int deleted = files.deleteFile(path.c_str());
        if (deleted == 0 || Gone(deleted)) return "";
        return "FAILED to delete the configuration file " + path + " of the run: " + plat::errorText(deleted);
    }
    const int copyLooked = files.getInfo(copy.c_str(), info);
    if (Gone(copyLooked)) return "";
    if (copyLooked != 0)
        return "FAILED to look at the copy " + copy + " of the configuration file " + path + ": " +
               plat::errorText(copyLooked);
    if (!runsThere && !Gone(looked)) {
        files.deleteFile(copy.c_str());
        return "";
    }
    // Whole or not at all, so that a run ended in between finds the run's
    // bytes there and the copy beside, and puts it back again.
    int length = 0;
    RefBuffer<> bytes;
    if (ReadWholeFile(copy.c_str(), &length, bytes) != 0)
        return "FAILED to read the copy " + copy + " of the configuration file " + path;
    plat::ReplaceOptions options;
    options.keepModeAndOwner = true;
    if (const int written = files.replaceFile(
            path.c_str(), std::string(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(length)), options))
        return "FAILED to put back the configuration file " + path + " (" + plat::errorText(written) +
               "); it is kept at " + copy;
    // Its time too; the bytes are what counts.
    std::unique_ptr<plat::File> file;
    if (files.open(path.c_str(), plat::kAccessRead, plat::Disposition::openExisting, file) == 0)
        static_cast<void>(file->setModificationTime(info.modifiedTime, info.modifiedNanoseconds));
    files.deleteFile(copy.c_str());
    return "";
}
