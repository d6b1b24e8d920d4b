// Opens arbitrary bytes as a payload cabinet held in memory and extracts
// every entry it lists, so that the sanitizers see every read outside the
// cabinet or its inflated list; an entry given in pieces must come out as it
// does whole, or fail as it does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "operations/payload/cabinet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cabinet cabinet;
    if (cabinet.OpenBytes(data, static_cast<int64_t>(size), nullptr) != 0) return 0;
    for (int index = 0; index < cabinet.EntryCount(); ++index) {
        RefBuffer<> bytes;
        int length = 0;
        uint8_t digest[16];
        const int whole = cabinet.ExtractEntry(index, &length, bytes, digest);
        const std::string name(cabinet.Entry(index).payloadName);
        if (cabinet.FindEntry(name.c_str()) != index) continue;
        std::string pieces;
        const int inPieces = cabinet.ExtractInPieces(name.c_str(), [&](const uint8_t* piece, size_t count) {
            pieces.append(reinterpret_cast<const char*>(piece), count);
            return true;
        });
        if ((whole == 0) != (inPieces == 0)) std::abort();
        if (whole == 0 && pieces != std::string(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(length)))
            std::abort();
    }
    return 0;
}
