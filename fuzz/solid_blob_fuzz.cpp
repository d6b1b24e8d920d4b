// Feeds arbitrary bytes to the SolidHD decompressor directly, past the
// factory's checks, so that every stripe record reaches the reader; and to
// the reader that resumes the streams where it is asked, which must give the
// same code and, on success, the same bytes, also when read back to front,
// with the sums checked on the way or not; checked, a blob that did not
// change holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "operations/payload/solid_compression.h"
#include "operations/payload/solid_reader.h"

namespace {

// Small enough that a blob of a few KiB has resume points to go back to.
constexpr int64_t kFuzzCheckpointSpacing = 512;
constexpr int64_t kReadPiece = 777;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZlibSolidDecompressor decompressor;
    uint8_t* out = nullptr;
    int32_t length = 0;
    const int code = decompressor.decompress(data, static_cast<int64_t>(size), &out, &length);
    const std::unique_ptr<uint8_t[]> owned(out);

    // Only the decompressor allocates the whole output, so only it may lack
    // the memory for it.
    if (code == -26) return 0;
    for (const bool checkOnRead : {false, true}) {
        SolidReader::Settings settings;
        settings.checkpointSpacing = kFuzzCheckpointSpacing;
        settings.checkOnRead = checkOnRead;
        SolidReader reader(settings);
        const int opened = reader.Open(
            [&](int64_t position, uint8_t* into, int64_t count) {
                if (position < 0 || count < 0 || count > static_cast<int64_t>(size) - position) return false;
                std::memcpy(into, data + position, static_cast<size_t>(count));
                return true;
            },
            static_cast<int64_t>(size));
        if (opened != code || (code == 0 && reader.Length() != length)) std::abort();
        if (code != 0) return 0;
        std::vector<uint8_t> piece(static_cast<size_t>(kReadPiece));
        for (int64_t end = length; end > 0; end -= kReadPiece) {
            const int64_t start = end > kReadPiece ? end - kReadPiece : 0;
            if (!reader.Read(start, piece.data(), end - start) ||
                std::memcmp(piece.data(), out + start, static_cast<size_t>(end - start)) != 0)
                std::abort();
        }
        if (!reader.FinishChecks()) std::abort();
    }
    return 0;
}
