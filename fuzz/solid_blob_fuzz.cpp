// Feeds arbitrary bytes to the SolidHD decompressor directly, past the
// factory's checks, so that every stripe record reaches the reader.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "operations/solid_compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZlibSolidDecompressor decompressor;
    uint8_t* out = nullptr;
    int32_t length = 0;
    (void)decompressor.decompress(data, static_cast<int64_t>(size), &out, &length);
    const std::unique_ptr<uint8_t[]> owned(out);
    return 0;
}
