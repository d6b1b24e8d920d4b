#pragma once

#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "engine/payload_source.h"
#include "utility/md5.h"

// A payload held as a table of names and bytes, for tests of the engine;
// each file's digest is the MD5 of its bytes, as a cabinet records it.
class MemoryPayload : public PayloadSource {
public:
    std::map<std::string, std::string> files;
    // Installed names that differ from the payload name.
    std::map<std::string, std::string> installedNames;

    int Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override {
        const auto found = files.find(name);
        if (found == files.end()) return -1;
        const std::string& content = found->second;
        const int length = static_cast<int>(content.size());
        RefBuffer<> copy;
        copy.allocate(length + 1);
        std::memcpy(copy.data, content.data(), content.size());
        copy.data[length] = 0;
        bytes = std::move(copy);
        if (size) *size = length;
        if (digest) KUtils::md5(content.data(), static_cast<uint32_t>(content.size()), digest);
        return 0;
    }

    int EntrySize(const char* name) override {
        const auto found = files.find(name);
        return found == files.end() ? -1 : static_cast<int>(found->second.size());
    }

    // Names are unique here: the entry's place in name order.
    int FindEntry(const char* name) const override {
        const auto found = files.find(name);
        return found == files.end() ? -1 : static_cast<int>(std::distance(files.begin(), found));
    }

    int InstalledName(const char* name, char* buffer, int size) override {
        if (files.find(name) == files.end()) return -1;
        const auto renamed = installedNames.find(name);
        const std::string installed = renamed == installedNames.end() ? name : renamed->second;
        if (!buffer || static_cast<int>(installed.size()) >= size) return -1;
        std::memcpy(buffer, installed.c_str(), installed.size() + 1);
        return 0;
    }
};
