#include "platform/code_pages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

namespace {

// The longest character of any code page: UTF-8's four bytes.
constexpr size_t kMaxCharacterBytes = 4;
constexpr uint32_t kNoCharacter = 0xFFFFFFFF;

std::string converterName(int codePage) {
    if (codePage == 10000) return "MACINTOSH";
    if (codePage == 65001) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

enum class Conversion { character, incomplete, invalid };

// One code page as the system's converter reads it. Single-byte pages are
// read once into a table; the others are converted a character at a time.
class CodePage {
public:
    explicit CodePage(int number) : converter_(::iconv_open("UTF-32LE", converterName(number).c_str())) {
        if (!Known()) return;
        auto table = std::make_unique<Table>();
        for (size_t byte = 0; byte < table->size(); ++byte) {
            const auto value = static_cast<unsigned char>(byte);
            uint32_t character = 0;
            const Conversion conversion = Convert(&value, 1, character);
            if (conversion == Conversion::incomplete) return;
            (*table)[byte] = conversion == Conversion::character ? character : kNoCharacter;
        }
        table_ = std::move(table);
    }
    ~CodePage() {
        if (Known()) ::iconv_close(converter_);
    }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    CodePageCharacter Read(const unsigned char* bytes, size_t count) {
        CodePageCharacter read;
        if (!Known()) return read;
        if (table_) {
            read.length = 1;
            read.character = (*table_)[bytes[0]];
            read.kind = read.character == kNoCharacter ? CodePageCharacter::noCharacter : CodePageCharacter::complete;
            return read;
        }
        for (size_t length = 1; length <= std::min(count, kMaxCharacterBytes); ++length) {
            const Conversion conversion = Convert(bytes, length, read.character);
            if (conversion == Conversion::incomplete) continue;
            read.length = conversion == Conversion::character ? static_cast<int>(length) : 1;
            read.kind =
                conversion == Conversion::character ? CodePageCharacter::complete : CodePageCharacter::noCharacter;
            return read;
        }
        read.length = count < kMaxCharacterBytes ? 0 : 1;
        read.kind = count < kMaxCharacterBytes ? CodePageCharacter::incomplete : CodePageCharacter::noCharacter;
        return read;
    }

private:
    bool Known() const { return converter_ != reinterpret_cast<iconv_t>(-1); }

    // The bytes as exactly one character. Some converters (Hebrew's and
    // Vietnamese's) hold a letter back to see whether a combining mark
    // follows: the flush after the bytes gives it.
    Conversion Convert(const unsigned char* bytes, size_t count, uint32_t& character) {
        ::iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        unsigned char out[2 * sizeof(uint32_t)] = {};
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
        char* outAt = reinterpret_cast<char*>(out);
        size_t inLeft = count;
        size_t outLeft = sizeof out;
        if (::iconv(converter_, &in, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) {
            return errno == EINVAL ? Conversion::incomplete : Conversion::invalid;
        }
        if (::iconv(converter_, nullptr, nullptr, &outAt, &outLeft) == static_cast<size_t>(-1)) {
            return Conversion::invalid;
        }
        if (inLeft != 0 || sizeof out - outLeft != sizeof(uint32_t)) return Conversion::invalid;
        character = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
        return Conversion::character;
    }

    using Table = std::array<uint32_t, 256>;

    iconv_t converter_;
    // A single-byte page's characters; none for the others.
    std::unique_ptr<Table> table_;
};

}  // namespace

CodePageCharacter readCodePageCharacter(int codePage, const unsigned char* bytes, size_t count) {
    // Code page numbers are 16 bits wide; no text makes the cache grow past them.
    if (codePage < 0 || codePage > 0xFFFF) return CodePageCharacter();
    if (count == 0) {
        CodePageCharacter none;
        none.kind = CodePageCharacter::incomplete;
        return none;
    }
    static std::mutex codePagesMutex;
    static std::map<int, std::unique_ptr<CodePage>> codePages;
    std::lock_guard<std::mutex> lock(codePagesMutex);
    std::unique_ptr<CodePage>& page = codePages[codePage];
    if (!page) page = std::make_unique<CodePage>(codePage);
    return page->Read(bytes, count);
}

}  // namespace plat
