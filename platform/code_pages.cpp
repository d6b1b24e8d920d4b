#include "platform/code_pages.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace plat {

namespace {

constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

using CodePageTable = std::array<uint32_t, 256>;

std::string converterName(int codePage) { return codePage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codePage); }

// Every byte converted on its own; none when the system has no converter or
// some byte only begins a character.
std::optional<CodePageTable> readTable(int codePage) {
    const iconv_t converter = ::iconv_open("UTF-32LE", converterName(codePage).c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    CodePageTable table{};
    bool singleByte = true;
    for (int byte = 0; byte < 256 && singleByte; ++byte) {
        char in = static_cast<char>(byte);
        unsigned char out[4] = {};
        char* inAt = &in;
        char* outAt = reinterpret_cast<char*>(out);
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) {
            singleByte = errno != EINVAL;
            table[byte] = kNoCharacter;
        } else if (outLeft != 0) {
            table[byte] = kNoCharacter;
        } else {
            table[byte] = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
        }
    }
    ::iconv_close(converter);
    if (!singleByte) return std::nullopt;
    return table;
}

}  // namespace

int codePageCharacter(int codePage, unsigned char byte, uint32_t& character) {
    // Code page numbers are 16 bits wide; no text makes the tables grow past them.
    if (codePage < 0 || codePage > 0xFFFF) return -1;
    static std::mutex tablesMutex;
    static std::map<int, std::optional<CodePageTable>> tables;
    std::lock_guard<std::mutex> lock(tablesMutex);
    auto found = tables.find(codePage);
    if (found == tables.end()) found = tables.emplace(codePage, readTable(codePage)).first;
    if (!found->second) return -1;
    const uint32_t mapped = (*found->second)[byte];
    if (mapped == kNoCharacter) return 0;
    character = mapped;
    return 1;
}

}  // namespace plat
