#include "platform/native_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"
#include "platform/native_shared.h"
#include "platform/system_call.h"
#include "platform/text_stdio.h"

// Whether a file may be trusted: who may change it or what stands in its place.

namespace plat::native {

int onlyOwnerMayChange(const std::string& path, bool& onlyOwner) {
    struct stat st {};
    if (lstatPath(path, st) != 0) return errorOn(path, errno);
    const bool trustedOwner = st.st_uid == ::geteuid() || st.st_uid == 0;
    onlyOwner = !S_ISLNK(st.st_mode) && trustedOwner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return kErrorSuccess;
}

namespace {

bool isTrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

FileTrust judgeOpenedFile(const struct stat& file, const struct stat& folder) {
    if (!S_ISREG(file.st_mode)) return FileTrust::notAFile;
    if (!isTrustedOwner(file.st_uid)) return FileTrust::otherOwner;
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FileTrust::writableByOthers;
    const bool othersAddAndRemove = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
    if (!isTrustedOwner(folder.st_uid) || othersAddAndRemove) return FileTrust::replaceableByOthers;
    return FileTrust::trusted;
}

}  // namespace

int openTrustedFile(const std::string& path, FILE*& stream, FileTrust& trust) {
    stream = nullptr;
    std::string folderPath = folderOf(path);
    const std::string name = path.substr(folderPath.size());
    if (folderPath.empty()) folderPath = ".";
    // The file is opened in the folder that was judged, so that neither can
    // be swapped between the look and the open.
    const Descriptor folder(openDescriptor(folderPath, O_PATH | O_DIRECTORY));
    if (folder.get() < 0) return errorOn(path, errno);
    // Without blocking, so that a pipe planted there is judged, not waited on.
    Descriptor file(systemCall(kFiles, "openat", [&] {
        return ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (file.get() < 0) {
        if (errno != ELOOP) return errorOn(path, errno);
        trust = FileTrust::link;
        return kErrorSuccess;
    }
    struct stat fileStat {};
    struct stat folderStat {};
    if (systemCall(kFiles, "fstat", [&] { return ::fstat(file.get(), &fileStat); }) != 0 ||
        systemCall(kFiles, "fstat", [&] { return ::fstat(folder.get(), &folderStat); }) != 0)
        return win32Error(errno);
    trust = judgeOpenedFile(fileStat, folderStat);
    if (trust != FileTrust::trusted) return kErrorSuccess;
    if (systemCall(kFiles, "fcntl", [&] { return ::fcntl(file.get(), F_SETFL, O_RDONLY); }) != 0)
        return win32Error(errno);
    stream = adoptStdioStream(file.release(), "rb");
    return stream != nullptr ? kErrorSuccess : win32Error(errno);
}

}  // namespace plat::native
