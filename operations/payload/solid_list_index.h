#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The index of a solid cabinet's entry list. The packager puts it after the
// list's end header, as the SolidHD blob's last stripe, so that an opening
// that need not check every stripe (the setup's checksum already did) finds
// the entries by inflating the index alone; a reader that walks the list
// stops at the end header and never sees it. Little-endian:
//   a head: "ListIdx" and a NUL, then version, entry count, resume point
//   count and the list's length, each int32;
//   the resume points, 12 bytes each: an inflated position, the blob's byte
//   where the stripe's deflate data goes on from there with nothing before it
//   to refer to, and the Adler-32 of the stripe's bytes before the position,
//   in increasing order;
//   the entries in the list's order: size (stored and uncompressed alike),
//   MD5 digest, installed name and payload name, each name followed by a NUL.
// The entries' places follow from their sizes, the first at the list's start.

constexpr int32_t kSolidListIndexVersion = 1;

struct SolidResumePoint {
    int64_t position = 0;
    int64_t input = 0;
    uint32_t adler = 1;
};

struct SolidIndexEntry {
    int32_t size = 0;
    uint8_t digest[16] = {};
    std::string_view installedName;
    std::string_view payloadName;
};

struct SolidListIndex {
    int64_t listLength = 0;
    std::vector<SolidResumePoint> resumePoints;
    // Their names are views of the bytes the index was read from.
    std::vector<SolidIndexEntry> entries;
};

std::vector<uint8_t> MakeSolidListIndex(const SolidListIndex& index);

// Whether the bytes begin as an index does.
bool OpensSolidListIndex(const uint8_t* bytes, size_t length);

// Reads the index of count bytes: false unless they hold one whole, whose
// resume points lie inside its list in increasing order and whose entries, each name shorter
// than its header field, tile the list up to an end header that ends it.
bool ReadSolidListIndex(const uint8_t* bytes, size_t count, SolidListIndex& index);
