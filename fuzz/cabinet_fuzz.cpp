// Opens arbitrary bytes as a payload cabinet held in memory and extracts
// every entry it lists, so that the sanitizers see every read outside the
// cabinet or its inflated list.

#include <cstddef>
#include <cstdint>

#include "operations/cabinet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cabinet cabinet;
    if (cabinet.OpenBytes(data, static_cast<int64_t>(size), nullptr) != 0) return 0;
    for (int index = 0; index < cabinet.EntryCount(); ++index) {
        RefBuffer<> bytes;
        int length = 0;
        uint8_t digest[16];
        (void)cabinet.ExtractEntry(index, &length, bytes, digest);
    }
    return 0;
}
