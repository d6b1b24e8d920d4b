#include "operations/install/existing_file.h"

#include <cstring>
#include <memory>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/md5.h"

namespace {

// Files from this size on are taken to differ unread.
constexpr int64_t kCompareLimit = 1073741824;
constexpr size_t kMd5Size = 16;

}  // namespace

ExistingFile Compare(const char* path, const uint8_t* digest) {
    ExistingFile existing;
    // Opened from its folder without following a link, nor waiting on a pipe.
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    std::unique_ptr<plat::File> file;
    int opened = plat::current().files().openFolderOf(path, folder, name);
    if (opened == 0) opened = folder->openFile(name.c_str(), file);
    if (opened == plat::kErrorFileNotFound || opened == plat::kErrorPathNotFound) return existing;
    existing.exists = true;
    // Also one that names nothing: a file would be made where it points.
    if (opened == plat::kErrorStoppedOnSymlink) {
        existing.link = true;
        return existing;
    }
    plat::FileInfo info;
    existing.folder = opened == plat::kErrorAccessDenied && folder && folder->describe(name.c_str(), info) == 0 &&
                      (info.attributes & plat::kAttributeDirectory) != 0;
    plat::FileInfo described;
    existing.error = opened != 0 ? opened : file->describe(described);
    if (existing.error != 0) return existing;
    existing.links = described.links;
    existing.modifiedSeconds = described.modifiedTime;
    existing.modifiedNanoseconds = described.modifiedNanoseconds;
    const int64_t size = described.size;
    if (size >= kCompareLimit) return existing;
    std::string bytes(static_cast<size_t>(size), '\0');
    uint32_t read = 0;
    if (size > 0) existing.error = file->read(bytes.data(), static_cast<uint32_t>(size), read);
    if (existing.error != 0 || read != static_cast<uint64_t>(size)) return existing;
    uint8_t found[kMd5Size];
    KUtils::md5(bytes.data(), static_cast<uint32_t>(size), found);
    existing.identical = std::memcmp(found, digest, kMd5Size) == 0;
    // A program that cannot run, as a run ended before it closed the file
    // leaves it, is not the payload's file: it is written again.
    bool lacksProgramBits = false;
    if (existing.identical && (existing.error = file->lacksProgramBits(lacksProgramBits)) != 0) return existing;
    existing.identical = existing.identical && !lacksProgramBits;
    existing.readWhole = true;
    existing.bytes = std::move(bytes);
    return existing;
}
