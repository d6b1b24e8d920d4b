#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// Each errno value the platform reports and its Win32 error number; for a
// number several values share, the first is the one its text comes from.
struct ErrnoMapping {
    int errnoValue;
    int error;
};
constexpr ErrnoMapping kErrnoMappings[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EROFS, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EXDEV, kErrorNotSameDevice},
    {EBUSY, kErrorSharingViolation},
    {ETXTBSY, kErrorSharingViolation},
    {EEXIST, kErrorAlreadyExists},
    {EINVAL, kErrorInvalidParameter},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EFBIG, kErrorFileTooLarge},
    {ELOOP, kErrorCantResolveFilename},
    {EIO, kErrorIoDevice},
};

// The last errno value this thread turned into a number, and the number.
thread_local ErrnoMapping lastFailure = {0, kErrorSuccess};

int mappedError(int errnoValue) {
    for (const ErrnoMapping& mapping : kErrnoMappings)
        if (mapping.errnoValue == errnoValue) return mapping.error;
    return kErrorGenFailure;
}

}  // namespace

int win32Error(int errnoValue) {
    if (errnoValue == 0) return kErrorSuccess;
    const int error = mappedError(errnoValue);
    lastFailure = {errnoValue, error};
    return error;
}

std::string errorText(int error) {
    if (lastFailure.errnoValue != 0 && lastFailure.error == error) return std::strerror(lastFailure.errnoValue);
    for (const ErrnoMapping& mapping : kErrnoMappings)
        if (mapping.error == error) return std::strerror(mapping.errnoValue);
    return "error " + std::to_string(error);
}

std::string lastFailureText() {
    return lastFailure.errnoValue != 0 ? std::strerror(lastFailure.errnoValue) : std::string();
}

}  // namespace plat
