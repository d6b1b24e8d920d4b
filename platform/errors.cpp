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

// The words of numbers that no errno value gives, as the C library would
// word them.
struct OwnText {
    int error;
    const char* text;
};
constexpr OwnText kOwnTexts[] = {
    {kErrorBadNetPath, "Network path not found"},
    {kErrorFileExists, "File exists"},
    {kErrorInvalidData, "Invalid data"},
    {kErrorNotSupported, "Operation not supported"},
    {kErrorBadExeFormat, "Exec format error"},
    {kErrorDirectory, "Not a directory"},
    {kErrorStoppedOnSymlink, "A symbolic link is in the way"},
    {kErrorBadDatabase, "The registry store is damaged"},
    {kErrorKeyDeleted, "The key was deleted"},
    {kErrorBadFileType, "Not a regular file"},
    {kErrorBadPathname, "Not a valid path"},
};

// The last errno value this thread turned into a number, and the number.
thread_local ErrnoMapping lastFailure = {0, kErrorSuccess};
// The errno value kept for a failure that no errno value gives.
constexpr int kNoErrnoValue = -1;
// How many failed calls this thread has turned into numbers.
thread_local unsigned long long failureCount = 0;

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
    ++failureCount;
    return error;
}

int failureFrom(int errnoValue, int error) {
    lastFailure = {errnoValue, error};
    ++failureCount;
    return error;
}

int ownFailure(int error) {
    lastFailure = {kNoErrnoValue, error};
    ++failureCount;
    return error;
}

std::string errorText(int error) {
    if (lastFailure.errnoValue > 0 && lastFailure.error == error) return std::strerror(lastFailure.errnoValue);
    for (const ErrnoMapping& mapping : kErrnoMappings)
        if (mapping.error == error) return std::strerror(mapping.errnoValue);
    for (const OwnText& own : kOwnTexts)
        if (own.error == error) return own.text;
    return "error " + std::to_string(error);
}

std::string lastFailureText() {
    if (lastFailure.errnoValue == kNoErrnoValue) return errorText(lastFailure.error);
    return lastFailure.errnoValue != 0 ? std::strerror(lastFailure.errnoValue) : std::string();
}

FailureMark::FailureMark() : failures_(failureCount) {}

std::string FailureMark::reasonSince() const { return failureCount != failures_ ? lastFailureText() : std::string(); }

KeptLastFailure::KeptLastFailure()
    : errnoValue_(lastFailure.errnoValue), error_(lastFailure.error), failures_(failureCount) {}

KeptLastFailure::~KeptLastFailure() {
    lastFailure = {errnoValue_, error_};
    failureCount = failures_;
}

}  // namespace plat
