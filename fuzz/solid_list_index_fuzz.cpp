// Reads arbitrary bytes as a solid list's index: bytes that read as one must
// be what the packer makes of what was read, byte for byte, so that the
// reader lets through nothing that no packer writes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "operations/payload/solid_list_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SolidListIndex index;
    if (!ReadSolidListIndex(data, size, index)) return 0;
    if (MakeSolidListIndex(index) != std::vector<uint8_t>(data, data + size)) std::abort();
    return 0;
}
