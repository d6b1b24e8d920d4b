#pragma once

#include <cstddef>
#include <cstdint>

namespace KUtils {

// zlib's Adler-32 of size bytes, going on from adler (1 for none yet): the
// same value as zlib's adler32, computed 16 bytes at a time where the
// processor has vector instructions.
uint32_t adler32(uint32_t adler, const void* data, size_t size);

}  // namespace KUtils
