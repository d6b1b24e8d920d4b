#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "operations/payload/cabinet.h"
#include "operations/payload/solid_compression.h"

// Payload cabinets whose entry list stays sound while one entry's recorded
// digest no longer matches its bytes, as a damaged or tampered setup hands
// them over.

// Where the header of the entry with that payload name lies in an entry list
// that starts at listStart; npos when the list holds no such entry.
inline size_t cabinetEntryAt(const std::string& list, size_t listStart, const std::string& name) {
    for (size_t at = listStart; at + sizeof(CabinetFileHeader) <= list.size();) {
        CabinetFileHeader header;
        std::memcpy(&header, &list[at], sizeof header);
        if (header.tag != kCabinetFileTag || header.storedSize < 0) break;
        if (name == std::string(header.payloadName, strnlen(header.payloadName, sizeof header.payloadName))) return at;
        at += sizeof header + static_cast<size_t>(header.storedSize);
    }
    return std::string::npos;
}

// Flips a bit of the entry's digest: in place in a per-file cabinet; in a
// solid one, in its inflated list, which is then compressed anew. False when
// the cabinet holds no such entry or cannot be packed again.
inline bool spoilCabinetDigest(std::string& cabinet, const std::string& name) {
    const size_t listStart = sizeof(CabinetHeader);
    const size_t digestField = offsetof(CabinetFileHeader, digest);
    if (cabinet.size() < listStart + sizeof(SolidHDHeader)) return false;
    std::unique_ptr<SolidDecompressor, void (*)(SolidDecompressor*)> decompressor(
        CreateSolidDecompressor(cabinet.data() + listStart), DeleteSolidDecompressor);
    if (!decompressor) {
        const size_t at = cabinetEntryAt(cabinet, listStart, name);
        if (at == std::string::npos) return false;
        cabinet[at + digestField] ^= 0x01;
        return true;
    }
    uint8_t* inflated = nullptr;
    int32_t inflatedLength = 0;
    if (decompressor->decompress(reinterpret_cast<const uint8_t*>(cabinet.data() + listStart),
                                 static_cast<int64_t>(cabinet.size() - listStart), &inflated, &inflatedLength) != 0)
        return false;
    std::string list(reinterpret_cast<const char*>(inflated), static_cast<size_t>(inflatedLength));
    delete[] inflated;
    const size_t at = cabinetEntryAt(list, 0, name);
    if (at == std::string::npos) return false;
    list[at + digestField] ^= 0x01;
    std::unique_ptr<SolidCompressor, void (*)(SolidCompressor*)> compressor(CreateSolidCompressor(kSolidMethodZlib),
                                                                            DeleteSolidCompressor);
    uint8_t* blob = nullptr;
    int32_t blobLength = 0;
    if (compressor->configure(1, 6) != 0 || compressor->append(list.data(), static_cast<int32_t>(list.size())) != 0 ||
        compressor->compress(&blob, &blobLength, &inflatedLength) != 0)
        return false;
    cabinet.replace(listStart, std::string::npos, reinterpret_cast<const char*>(blob), static_cast<size_t>(blobLength));
    delete[] blob;
    return true;
}
