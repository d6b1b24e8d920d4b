#include "utility/checksum.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "utility/files.h"
#include "utility/md5.h"

namespace KUtils {

namespace {

constexpr char kMarkerType1[] = "MD5SUM: ";
constexpr char kMarkerType2[] = "v2sum: ";
constexpr int kDigestSize = 16;
constexpr int64_t kUnprotectedType2 = 5000;
constexpr int64_t kSearchWindow = 20000;
// A setup is hashed whole before it installs, from its descriptor, so that
// each piece this large is one read call.
constexpr int64_t kReadPiece = int64_t{1} << 18;

// errno, or EIO when a failed step left none.
int lastError() { return errno != 0 ? errno : EIO; }

// The errno of a failed open: errno when the platform left it, else the
// nearest to its Win32 error.
int openError(int win32) {
    if (errno != 0) return errno;
    if (win32 == plat::kErrorFileNotFound || win32 == plat::kErrorPathNotFound) return ENOENT;
    return win32 == plat::kErrorAccessDenied ? EACCES : EIO;
}

// count bytes from offset: false when the file has fewer there.
bool readExactlyAt(plat::File& file, int64_t offset, void* into, size_t count) {
    uint32_t done = 0;
    return file.readAt(into, static_cast<uint32_t>(count), offset, done) == plat::kErrorSuccess && done == count;
}

// Hashes count bytes from start: false when the file has fewer.
bool hashBytes(plat::File& file, int64_t start, int64_t count, MD5Context& context) {
    std::vector<unsigned char> piece(static_cast<size_t>(std::min(count, kReadPiece)));
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count, kReadPiece));
        if (!readExactlyAt(file, start, piece.data(), want)) return false;
        context.update(piece.data(), static_cast<uint32_t>(want));
        start += static_cast<int64_t>(want);
        count -= static_cast<int64_t>(want);
    }
    return true;
}

bool useOldChecksumming() {
    std::string setting;
    return plat::getEnvironmentVariable("OLD_CHECKSUMMING", setting) == 0 && setting[0] == '1';
}

// Where the marker nearest the end of the window starts, and which it is; -1
// when there is none.
int64_t findMarker(const unsigned char* window, int64_t size, bool& type1) {
    for (int64_t q = size - 1; q >= 0; --q) {
        const size_t left = static_cast<size_t>(size - q);
        if (left >= sizeof kMarkerType1 - 1 && std::memcmp(window + q, kMarkerType1, sizeof kMarkerType1 - 1) == 0) {
            type1 = true;
            return q;
        }
        if (left >= sizeof kMarkerType2 - 1 && std::memcmp(window + q, kMarkerType2, sizeof kMarkerType2 - 1) == 0) {
            type1 = false;
            return q;
        }
    }
    return -1;
}

}  // namespace

int32_t appendChecksum(const char* path) {
    const bool type1 = useOldChecksumming();
    unsigned char digest[kDigestSize];
    {
        errno = 0;
        std::unique_ptr<plat::File> file;
        if (const int error = openToRead(path, file)) return openError(error);
        int64_t size = 0;
        if (file->getSize(size) != plat::kErrorSuccess) return lastError();
        // A trailer that protects no byte would never verify.
        const int64_t start = type1 ? 0 : kUnprotectedType2;
        if (size <= start) return EINVAL;
        MD5Context context;
        context.init();
        errno = 0;
        if (!hashBytes(*file, start, size - start, context)) return lastError();
        context.final(digest);
    }

    const char* marker = type1 ? kMarkerType1 : kMarkerType2;
    const size_t markerLength = std::strlen(marker);
    unsigned char trailer[sizeof kMarkerType1 - 1 + kDigestSize];
    std::memcpy(trailer, marker, markerLength);
    std::memcpy(trailer + markerLength, digest, kDigestSize);
    const size_t trailerLength = markerLength + kDigestSize;

    errno = 0;
    FILE* stream = fopenUtf8(path, "ab");
    if (stream == nullptr) return lastError();
    // The stream holds the bytes until it is flushed; errno is taken at once,
    // as closing makes further calls.
    errno = 0;
    int error = 0;
    if (std::fwrite(trailer, 1, trailerLength, stream) != trailerLength || std::fflush(stream) != 0) {
        error = lastError();
    }
    errno = 0;
    if (std::fclose(stream) != 0 && error == 0) error = lastError();
    return error;
}

int32_t verifyChecksum(const char* path) {
    std::unique_ptr<plat::File> file;
    if (openToRead(path, file) != plat::kErrorSuccess) return 0;
    int64_t size = 0;
    if (file->getSize(size) != plat::kErrorSuccess) return 0;
    if (size < static_cast<int64_t>(sizeof kMarkerType1 - 1 + kDigestSize)) return 0;

    const int64_t windowSize = std::min(size, kSearchWindow);
    std::vector<unsigned char> window(static_cast<size_t>(windowSize));
    if (!readExactlyAt(*file, size - windowSize, window.data(), window.size())) return 0;
    bool type1 = false;
    const int64_t q = findMarker(window.data(), windowSize, type1);
    if (q < 0) return 0;

    const int64_t markerOffset = size - windowSize + q;
    const int64_t start = type1 ? 0 : kUnprotectedType2;
    if (markerOffset - start <= 0) return 0;
    const size_t markerLength = std::strlen(type1 ? kMarkerType1 : kMarkerType2);
    // The window holds the marker; the digest after it may lie past the
    // window's end only when the file is shorter than the trailer says.
    if (markerOffset + static_cast<int64_t>(markerLength) + kDigestSize > size) return 0;

    MD5Context context;
    context.init();
    if (!hashBytes(*file, start, markerOffset - start, context)) return 0;
    unsigned char computed[kDigestSize];
    context.final(computed);
    const unsigned char* stored = window.data() + q + markerLength;
    return std::memcmp(stored, computed, kDigestSize) == 0 ? 1 : 0;
}

}  // namespace KUtils
