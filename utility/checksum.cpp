#include "utility/checksum.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/text_stdio.h"
#include "utility/files.h"
#include "utility/md5.h"
#include "utility/ref_buffer.h"

namespace KUtils {

namespace {

constexpr char kMarkerType1[] = "MD5SUM: ";
constexpr char kMarkerType2[] = "v2sum: ";
constexpr int kDigestSize = 16;
constexpr int64_t kUnprotectedType2 = 5000;
constexpr int64_t kSearchWindow = 20000;
// A setup is hashed whole before it installs: pieces this large cost one
// read call each, where the stream's own buffer would make one per 8 KiB.
constexpr int kReadPiece = 1 << 18;

// Closes the stream when it goes out of scope.
class StreamCloser {
public:
    explicit StreamCloser(FILE* stream) : stream_(stream) {}
    StreamCloser(const StreamCloser&) = delete;
    StreamCloser& operator=(const StreamCloser&) = delete;
    ~StreamCloser() {
        if (stream_ != nullptr) std::fclose(stream_);
    }

private:
    FILE* stream_;
};

// errno, or EIO when a failed step left none.
int lastError() { return errno != 0 ? errno : EIO; }

bool readExactly(FILE* stream, void* buffer, size_t size) { return std::fread(buffer, 1, size, stream) == size; }

// Hashes the rest of the stream: false on a read error.
bool hashToEnd(FILE* stream, MD5Context& context) {
    std::vector<unsigned char> piece(kReadPiece);
    size_t got;
    while ((got = std::fread(piece.data(), 1, piece.size(), stream)) > 0)
        context.update(piece.data(), static_cast<uint32_t>(got));
    return !std::ferror(stream);
}

// Hashes exactly count bytes: false when the stream has fewer.
bool hashBytes(FILE* stream, int64_t count, MD5Context& context) {
    std::vector<unsigned char> piece(kReadPiece);
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count, kReadPiece));
        if (!readExactly(stream, piece.data(), want)) return false;
        context.update(piece.data(), static_cast<uint32_t>(want));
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
        FILE* stream = fopenUtf8(path, "rb");
        if (stream == nullptr) return lastError();
        StreamCloser closer(stream);
        if (plat::seekStream(stream, 0, SEEK_END) != 0) return lastError();
        const int64_t size = plat::streamPosition(stream);
        if (size < 0) return lastError();
        // A trailer that protects no byte would never verify.
        const int64_t start = type1 ? 0 : kUnprotectedType2;
        if (size <= start) return EINVAL;
        if (plat::seekStream(stream, start, SEEK_SET) != 0) return lastError();
        MD5Context context;
        context.init();
        if (!hashToEnd(stream, context)) return lastError();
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
    FILE* stream = fopenUtf8(path, "rb");
    if (stream == nullptr) return 0;
    StreamCloser closer(stream);
    if (plat::seekStream(stream, 0, SEEK_END) != 0) return 0;
    const int64_t size = plat::streamPosition(stream);
    if (size < static_cast<int64_t>(sizeof kMarkerType1 - 1 + kDigestSize)) return 0;

    const int64_t windowSize = std::min(size, kSearchWindow);
    int64_t q = -1;
    bool type1 = false;
    {
        RefBuffer<unsigned char> window;
        window.allocate(static_cast<int>(windowSize));
        if (plat::seekStream(stream, size - windowSize, SEEK_SET) != 0) return 0;
        if (!readExactly(stream, window.data, static_cast<size_t>(windowSize))) return 0;
        q = findMarker(window.data, windowSize, type1);
    }
    if (q < 0) return 0;

    const int64_t markerOffset = size - windowSize + q;
    const int64_t start = type1 ? 0 : kUnprotectedType2;
    const int64_t remaining = markerOffset - start;
    if (remaining <= 0) return 0;
    if (plat::seekStream(stream, start, SEEK_SET) != 0) return 0;

    MD5Context context;
    context.init();
    if (!hashBytes(stream, remaining, context)) return 0;
    unsigned char computed[kDigestSize];
    context.final(computed);

    const char* marker = type1 ? kMarkerType1 : kMarkerType2;
    const size_t markerLength = std::strlen(marker);
    char markerRead[sizeof kMarkerType1 - 1];
    if (!readExactly(stream, markerRead, markerLength) || std::memcmp(markerRead, marker, markerLength) != 0) return 0;
    unsigned char stored[kDigestSize];
    if (!readExactly(stream, stored, kDigestSize)) return 0;
    return std::memcmp(stored, computed, kDigestSize) == 0 ? 1 : 0;
}

}  // namespace KUtils
