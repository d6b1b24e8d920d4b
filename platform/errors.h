#pragma once

#include <string>

namespace plat {

// Win32 error numbers, the results that the platform's calls report.
constexpr int kErrorSuccess = 0;
constexpr int kErrorInvalidFunction = 1;
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorTooManyOpenFiles = 4;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorInvalidData = 13;
constexpr int kErrorNotSameDevice = 17;
constexpr int kErrorGenFailure = 31;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorNotSupported = 50;
constexpr int kErrorBadNetPath = 53;
constexpr int kErrorFileExists = 80;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorDiskFull = 112;
constexpr int kErrorNegativeSeek = 131;
constexpr int kErrorDirNotEmpty = 145;
constexpr int kErrorBadPathname = 161;
constexpr int kErrorAlreadyExists = 183;
constexpr int kErrorBadExeFormat = 193;
constexpr int kErrorEnvVarNotFound = 203;
constexpr int kErrorFilenameTooLong = 206;
constexpr int kErrorBadFileType = 222;  // neither a regular file nor a folder
constexpr int kErrorFileTooLarge = 223;
constexpr int kErrorMoreData = 234;
constexpr int kErrorNoMoreItems = 259;
constexpr int kErrorDirectory = 267;
constexpr int kErrorStoppedOnSymlink = 681;  // a walk that follows no link met one
constexpr int kErrorFileInvalid = 1006;      // a mapping of an empty file
constexpr int kErrorBadDatabase = 1009;
constexpr int kErrorKeyDeleted = 1018;
constexpr int kErrorIoDevice = 1117;
constexpr int kErrorMappedAlignment = 1132;  // a view offset off the granularity
constexpr int kErrorCantResolveFilename = 1921;

// The Win32 error number for an errno value. ENOENT gives 2 and EEXIST 183;
// callers that know better (a missing folder, CREATE_NEW) choose themselves.
// The calling thread keeps the last errno value it turned into a number.
int win32Error(int errnoValue);
// Keeps error, which no errno value gives, as this thread's last failure, so
// that lastFailureText names it; returns it.
int ownFailure(int error);
// Keeps errnoValue as the cause of error, a number that the caller chose
// over the one win32Error gives (3 for a missing folder), as this thread's
// last failure; returns error.
int failureFrom(int errnoValue, int error);
// What the system says of an error number it reported, as its C library
// words it ("No such file or directory"): the words of the errno value from
// which this thread last made that number, else of the first value behind
// it, else its own words for a number that no errno value gives ("Not a
// regular file" for 222); "error N" for one it has no text of. Several
// values share a number (EACCES, EPERM, EROFS and EISDIR give 5), and only the errno tells which.
std::string errorText(int error);
// The words of the errno value behind this thread's last failed call, as
// errorText gives them; empty when none failed.
std::string lastFailureText();

// This thread's failed calls up to its making, so that a report of a change
// gives the reason of a call the change made, never of an earlier one.
class FailureMark {
public:
    FailureMark();
    // The words of this thread's last failed call made since the mark, as
    // lastFailureText gives them; empty when none failed since.
    std::string reasonSince() const;

private:
    unsigned long long failures_;
};

// Puts this thread's last failure, and the count that FailureMark reads,
// back as they were at its making once it ends: the looks made to judge a
// failure (is it gone, or out of reach?) must not become its reason.
class KeptLastFailure {
public:
    KeptLastFailure();
    ~KeptLastFailure();
    KeptLastFailure(const KeptLastFailure&) = delete;
    KeptLastFailure& operator=(const KeptLastFailure&) = delete;

private:
    int errnoValue_;
    int error_;
    unsigned long long failures_;
};

}  // namespace plat
