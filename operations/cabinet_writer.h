#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
