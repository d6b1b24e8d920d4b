// Feeds arbitrary bytes to the SGCompressor decoders, from memory and from a
// file, into output arrays of exactly the capacity they are told, so that the
// sanitizers see every read or write outside the two bounds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cacheloader/sg_compressor.h"

namespace {

// Room for streams long enough to be decoded in two lanes from memory.
constexpr int64_t kCapacity = 131072;

template <int N>
void decode(const uint8_t* data, size_t size, int64_t capacity) {
    std::vector<float> out(static_cast<size_t>(capacity));
    SGCompressor<N> coder;
    (void)coder.Decompress(data, static_cast<int64_t>(size), out.data(), capacity);
    if (size == 0) return;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return;
    (void)coder.Decompress(file, static_cast<int64_t>(size), out.data(), capacity, 1);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A capacity that follows the input's length also meets streams whose counts sit right at it.
    const int64_t smallCapacity = static_cast<int64_t>(size % 97);
    decode<1>(data, size, kCapacity);
    decode<3>(data, size, kCapacity);
    decode<1>(data, size, smallCapacity);
    decode<3>(data, size, smallCapacity);
    return 0;
}
