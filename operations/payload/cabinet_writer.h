#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operations/payload/cabinet.h"

namespace plat {
class File;
}

// Makes a payload cabinet from files given as (payload name, installed name,
// contents), in the order given.
class CabinetWriter {
public:
    // Each file one zlib stream at level (0-9); with stripes > 0 the whole
    // entry list one SolidHD blob of that many stripes instead.
    CabinetWriter(int level, int stripes);

    // A name must leave room for its NUL in its field: 0, or -1.
    [[nodiscard]] int Add(const std::string& payloadName, const std::string& installedName, std::string contents);
    // The cabinet: 0, or -1 when a file or the list is too large or zlib
    // fails, or the compressor's code.
    [[nodiscard]] int Write(std::vector<uint8_t>& cabinet);

    // The bytes stored for all files, and the files' own bytes, of the last Write.
    int64_t StoredBytes() const { return storedBytes_; }
    int64_t FileBytes() const { return fileBytes_; }

private:
    struct File {
        std::string payloadName;
        std::string installedName;
        std::string contents;
    };

    int AppendEntry(std::vector<uint8_t>& list, const File& file);

    int level_;
    int stripes_;
    std::vector<File> files_;
    int64_t storedBytes_ = 0;
    int64_t fileBytes_ = 0;
};

// A file to pack: where its bytes are read, its size when it was listed and
// its names in the cabinet.
struct PackSource {
    std::string path;
    std::string payloadName;
    std::string installedName;
    int64_t size = 0;
};

struct PackSettings {
    int level = 6;
    int stripes = 0;  // 0: a zlib stream per file; else one SolidHD blob
    int workers = 1;
};

struct PackOutcome {
    std::string problem;  // empty when the whole cabinet was written
    int64_t fileBytes = 0;
    int64_t storedBytes = 0;
};

// Writes the cabinet of the files, in the order given, to output from byte
// start on, as CabinetWriter makes it (each zlib stream may be cut
// otherwise), but that a solid list is followed by its index unless the
// stripe table or the most a blob inflates to leaves no room for it
// (solid_list_index.h). A file is read when its turn comes and deflated in pieces on
// the workers side by side, so memory holds a few pieces per worker whatever
// the files' size.
PackOutcome PackCabinet(const std::vector<PackSource>& files, const PackSettings& settings, plat::File& output,
                        int64_t start);

// The header of a file's entry.
CabinetFileHeader MakeFileHeader(const std::string& payloadName, const std::string& installedName,
                                 int32_t uncompressedSize, int32_t storedSize, const uint8_t digest[16]);
