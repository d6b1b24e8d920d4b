// standin reg: the registry store, with the conventions of the Windows "reg"
// tool.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "tools/standin/command.h"

namespace standin {

namespace {

// Printed by add, delete and export as their last step, so it appears only when everything before
// it worked.
constexpr char kDone[] = "The operation completed successfully.\n";

// A key name split at its first backslash. An empty path means the root itself.
struct KeyName {
    plat::RegistryRoot root = plat::RegistryRoot::localMachine;
    std::string path;
};

// The words of one reg command after parsing. The flags named, typed and hasData record that a
// switch was given, which the strings cannot show: /ve leaves name empty, and /d may be given an
// empty text.
struct Options {
    std::vector<std::string> positional;
    bool named = false;  // /v or /ve
    std::string name;
    bool allValues = false;  // /va
    bool recursive = false;  // /s
    // The type that "reg add" uses when /t is missing.
    std::string type = "REG_SZ";
    bool typed = false;  // /t
    bool hasData = false;
    std::string data;
    bool force = false;  // /f, or /y for export
};

struct TypeName {
    uint32_t type;
    const char* name;
};

// Serves both directions, typeName and typeOf. A type that is not listed is shown as a hexadecimal
// number and cannot be chosen with /t. The names must stay in upper case, because typeOf raises
// only the user's text.
constexpr TypeName kTypes[] = {
    {plat::kRegNone, "REG_NONE"},     {plat::kRegSz, "REG_SZ"},       {plat::kRegExpandSz, "REG_EXPAND_SZ"},
    {plat::kRegBinary, "REG_BINARY"}, {plat::kRegDword, "REG_DWORD"}, {plat::kRegMultiSz, "REG_MULTI_SZ"},
    {plat::kRegQword, "REG_QWORD"},
};

plat::Registry& registry() { return plat::current().registry(); }

// Changes ASCII letters only, so names that differ in the case of other letters do not compare
// equal.
std::string upper(std::string text) {
    for (char& c : text) c = upperCase(c);
    return text;
}

// Splits "HKLM\A\B" into localMachine and "A\B"; "HKLM" alone gives an empty path. The root is
// matched in any case, the path keeps the case it was typed in. For an unknown root key stays
// untouched.
bool parseKeyName(const std::string& text, KeyName& key) {
    const size_t separator = text.find('\\');
    const std::string root = upper(text.substr(0, separator));
    if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
        key.root = plat::RegistryRoot::localMachine;
    } else if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
        key.root = plat::RegistryRoot::currentUser;
    } else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") {
        key.root = plat::RegistryRoot::classesRoot;
    } else if (root == "HKU" || root == "HKEY_USERS") {
        key.root = plat::RegistryRoot::users;
    } else {
        return false;
    }
    key.path = separator == std::string::npos ? std::string() : text.substr(separator + 1);
    return true;
}

// Adds the backslash only when there is a path, so a root is shown without one at its end.
std::string fullName(const plat::RegistryKey& key) {
    const std::string root = plat::rootName(key.root);
    return key.path.empty() ? root : root + "\\" + key.path;
}

// Reads the switches that `allowed` lists ("/v /ve ..."); false for any
// other switch, one given twice, or a switch without its value.
bool parseOptions(const std::vector<std::string>& words, const std::string& allowed, Options& options) {
    auto permitted = [&](const char* name) {
        // The spaces around both texts make this a match of whole words; without them "/v" would
        // be found inside "/ve".
        return (" " + allowed + " ").find(std::string(" ") + name + " ") != std::string::npos;
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Moves the loop on to the next word, so the value is not parsed as a switch: in "/v /s"
        // the value's name is "/s". It fails when the switch is the last word.
        auto takeValue = [&](std::string& value) {
            if (i + 1 >= words.size()) return false;
            value = words[++i];
            return true;
        };
        if (permitted("/v") && isSwitch(word, "/v")) {
            // named covers /v and /ve together, so giving both, or either of them twice, is
            // refused.
            if (options.named || !takeValue(options.name)) return false;
            options.named = true;
        } else if (permitted("/ve") && isSwitch(word, "/ve")) {
            if (options.named) return false;
            // name stays empty, which is how the unnamed value is addressed throughout.
            options.named = true;
        } else if (permitted("/va") && isSwitch(word, "/va")) {
            options.allValues = true;
        } else if (permitted("/s") && isSwitch(word, "/s")) {
            options.recursive = true;
        } else if (permitted("/t") && isSwitch(word, "/t")) {
            if (options.typed || !takeValue(options.type)) return false;
            options.typed = true;
        } else if (permitted("/d") && isSwitch(word, "/d")) {
            if (options.hasData || !takeValue(options.data)) return false;
            options.hasData = true;
        } else if ((permitted("/f") && isSwitch(word, "/f")) || (permitted("/y") && isSwitch(word, "/y"))) {
            options.force = true;
        } else {
            // Words that match no permitted switch are collected here; each command checks how
            // many it got.
            options.positional.push_back(word);
        }
    }
    // /va means all values and /v or /ve a single one, so the two cannot be combined.
    return !(options.named && options.allValues);
}

std::string typeName(uint32_t type) {
    for (const TypeName& known : kTypes) {
        if (known.type == type) return known.name;
    }
    // "0x", at most eight digits and the closing zero need 11 characters, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%" PRIx32, type);
    return text;
}

bool typeOf(const std::string& name, uint32_t& type) {
    for (const TypeName& known : kTypes) {
        if (upper(name) == known.name) {
            type = known.type;
            return true;
        }
    }
    return false;
}

// Decodes one UTF-16LE string from at onwards and leaves at behind its terminator, so that
// repeated calls walk through a list. For the bytes 41 00 00 00 42 00 the first call returns "A"
// with at = 4, the second "B" with at = 6. Data without a terminator ends at its last full unit;
// an odd byte left over is ignored.
std::string textOf(const std::vector<unsigned char>& data, size_t& at) {
    std::u16string wide;
    for (; at + 1 < data.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
        if (unit == 0) {
            at += 2;
            break;
        }
        wide += unit;
    }
    std::string text;
    if (!plat::utf16ToUtf8(wide, text)) text = "(not valid UTF-16)";
    return text;
}

// Starts at the last byte, the most significant: 02 01 00 00 gives 0x102. More than eight bytes
// would push the top ones out, so shownData checks the size before it calls.
uint64_t littleEndian(const std::vector<unsigned char>& data) {
    uint64_t number = 0;
    for (size_t i = data.size(); i-- > 0;) number = (number << 8) | data[i];
    return number;
}

// The data as "reg query" shows it.
std::string shownData(uint32_t type, const std::vector<unsigned char>& data) {
    size_t at = 0;
    char number[32];
    switch (type) {
        case plat::kRegSz:
        case plat::kRegExpandSz:
            return textOf(data, at);
        case plat::kRegMultiSz: {
            std::string shown;
            // A zero unit where a string would begin ends the list. Every round moves at forward
            // by at least one unit, so the loop ends even when the final terminator is missing.
            while (at + 1 < data.size() && (data[at] != 0 || data[at + 1] != 0)) {
                // Puts a backslash and the digit 0 between the strings, the same separator that
                // valueData splits at.
                if (!shown.empty()) shown += "\\0";
                shown += textOf(data, at);
            }
            return shown;
        }
        case plat::kRegDword:
        case plat::kRegQword:
            // A number of the wrong size is not decoded; it leaves the switch and is shown as
            // plain hexadecimal bytes like binary data.
            if (data.size() == (type == plat::kRegDword ? 4u : 8u)) {
                std::snprintf(number, sizeof number, "0x%" PRIx64, littleEndian(data));
                return number;
            }
            break;
        default:
            break;
    }
    std::string hex;
    for (const unsigned char byte : data) {
        std::snprintf(number, sizeof number, "%02X", byte);
        hex += number;
    }
    return hex;
}

void printValue(const std::string& name, uint32_t type, const std::vector<unsigned char>& data) {
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << typeName(type) << "    "
              << shownData(type, data) << "\n";
}

// Reads one value; 0 or the registry's error.
int readValue(const plat::RegistryKey& key, const std::string& name, uint32_t& type, std::vector<unsigned char>& data) {
    uint32_t size = 0;
    // The first call passes no buffer and only learns the size; the second one fetches the data.
    if (const int error = registry().queryValue(key, name.c_str(), type, nullptr, size)) return error;
    data.resize(size);
    if (const int error = registry().queryValue(key, name.c_str(), type, data.data(), size)) return error;
    // size is also set by the second call, so the buffer is cut to what was really delivered.
    data.resize(size);
    return plat::kErrorSuccess;
}

// Calls visit for each value, then for each subkey's name. 0 or the first error.
int forEachValue(const plat::RegistryKey& key,
                 const std::function<void(const std::string&, uint32_t, const std::vector<unsigned char>&)>& visit) {
    // Only the values are visited; subkeysOf lists the subkeys. Since values are fetched by index,
    // visit should not delete any: deleteEntry collects the names first and deletes afterwards.
    std::string name;
    uint32_t type = 0;
    std::vector<unsigned char> data;
    int error;
    for (uint32_t index = 0; (error = registry().enumValue(key, index, name, type, data)) == plat::kErrorSuccess;
         ++index) {
        visit(name, type, data);
    }
    // Running out of items is the normal end of the loop, so it is turned into success; any other
    // error is passed on.
    return error == plat::kErrorNoMoreItems ? plat::kErrorSuccess : error;
}

// Appends the names to the list without clearing it. Having them all first lets deleteTree remove
// subkeys without disturbing the index of a running enumeration.
int subkeysOf(const plat::RegistryKey& key, std::vector<std::string>& names) {
    std::string name;
    int error;
    for (uint32_t index = 0; (error = registry().enumKey(key, index, name)) == plat::kErrorSuccess; ++index) {
        names.push_back(name);
    }
    return error == plat::kErrorNoMoreItems ? plat::kErrorSuccess : error;
}

// A name with an unknown root gives kErrorBadPathname, which errorText shows as "Invalid key
// name.". An empty path is passed on as it is, to open the root itself.
int openNamedKey(const std::string& text, uint32_t access, plat::RegistryKey& key) {
    KeyName name;
    if (!parseKeyName(text, name)) return plat::kErrorBadPathname;
    return registry().openKey(plat::rootKey(name.root), name.path.c_str(), access, key);
}

// Prints a key's values and, with recursive, those of every key below it;
// counts the values printed.
int printTree(const plat::RegistryKey& key, bool recursive, const Options& options, int& found) {
    // The key's name is printed late and once: in a search by name it must appear only above a key
    // that has a match.
    bool headed = false;
    auto head = [&] {
        if (!headed) std::cout << fullName(key) << "\n";
        headed = true;
    };
    const int error =
        forEachValue(key, [&](const std::string& name, uint32_t type, const std::vector<unsigned char>& data) {
            // A search compares names without regard to ASCII case. With /ve both sides are empty,
            // so only the unnamed value matches.
            if (options.named && upper(name) != upper(options.name)) return;
            head();
            printValue(name, type, data);
            ++found;
        });
    if (error != plat::kErrorSuccess) return error;
    // Without a search the key is named even if it holds no values.
    if (!options.named) head();
    if (headed) std::cout << "\n";
    std::vector<std::string> subkeys;
    if (const int listed = subkeysOf(key, subkeys)) return listed;
    for (const std::string& subkey : subkeys) {
        plat::RegistryKey child;
        // The child is opened even when only its name is shown, because fullName needs the key.
        // One subkey that cannot be opened ends the whole listing with its error.
        if (const int opened = registry().openKey(key, subkey.c_str(), plat::kKeyRead, child)) return opened;
        if (!recursive) {
            if (!options.named) std::cout << fullName(child) << "\n";
            continue;
        }
        // found is handed down by reference, so it counts the matches of the whole tree.
        if (const int printed = printTree(child, true, options, found)) return printed;
    }
    return plat::kErrorSuccess;
}

int query(const Options& options) {
    if (options.positional.size() != 1) return syntaxError("reg", "query");
    plat::RegistryKey key;
    if (const int error = openNamedKey(options.positional[0], plat::kKeyRead, key)) return fail(errorText(error));
    std::cout << "\n";
    // A single value of a single key is read directly. Only a search with /s, or a query without a
    // value name, goes on to printTree.
    if (options.named && !options.recursive) {
        uint32_t type = 0;
        std::vector<unsigned char> data;
        const int error = readValue(key, options.name, type, data);
        // A missing unnamed value is not an error for /ve: it is shown as "(value not set)". A
        // missing value with a name fails below.
        if (error == plat::kErrorFileNotFound && options.name.empty()) {
            std::cout << fullName(key) << "\n    (Default)    REG_SZ    (value not set)\n\n";
            return kSucceeded;
        }
        if (error != plat::kErrorSuccess) return fail(errorText(error));
        std::cout << fullName(key) << "\n";
        printValue(options.name, type, data);
        std::cout << "\n";
        return kSucceeded;
    }
    int found = 0;
    if (const int error = printTree(key, options.recursive, options, found)) return fail(errorText(error));
    // The count of matches belongs to a search by name; finding none is reported as an error.
    if (!options.named) return kSucceeded;
    if (found == 0) return fail(errorText(plat::kErrorFileNotFound));
    std::cout << "End of search: " << found << " match(es) found.\n";
    return kSucceeded;
}

// Appends the text as UTF-16LE with a two-byte terminator: "A" becomes 41 00 00 00. Text that is
// not valid UTF-8 appends nothing and gives false.
bool appendText(const std::string& text, std::vector<unsigned char>& data) {
    std::u16string wide;
    if (!plat::utf8ToUtf16(text, wide)) return false;
    for (const char16_t unit : wide) {
        data.push_back(static_cast<unsigned char>(unit & 0xFF));
        data.push_back(static_cast<unsigned char>(unit >> 8));
    }
    data.insert(data.end(), {0, 0});
    return true;
}

bool parseNumber(const std::string& text, uint64_t maximum, uint64_t& number) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // The prefix counts only if something follows it. "0x1F" is read from its third character in
    // base 16 and gives 31, while "0x" alone is read as decimal, stops at the x and is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    errno = 0;
    number = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // Refuses an overflow, trailing characters, a text without digits and a number above maximum:
    // with 0xFFFFFFFF as the limit, 4294967295 passes and 4294967296 does not.
    return errno == 0 && *end == '\0' && end != text.c_str() + (hex ? 2 : 0) && number <= maximum;
}

// Takes two digits per byte, so "0AFF" gives 0A FF, an odd length is refused and an empty text
// gives no bytes.
bool parseHex(const std::string& text, std::vector<unsigned char>& data) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        char* end = nullptr;
        const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
        // strtoul would accept a sign or a leading space, and "+5" would pass as one byte, so
        // those characters are refused explicitly.
        if (*end != '\0' || pair.find_first_of("+- ") != std::string::npos) return false;
        data.push_back(static_cast<unsigned char>(byte));
    }
    return true;
}

// The bytes of /d for a type, as "reg add" reads them.
bool valueData(uint32_t type, const std::string& text, std::vector<unsigned char>& data) {
    switch (type) {
        case plat::kRegSz:
        case plat::kRegExpandSz:
            return appendText(text, data);
        case plat::kRegMultiSz: {
            // The text a\0b, with a backslash and a zero typed out, gives the strings "a" and "b",
            // each with its terminator, and then the closing zero unit. An empty text skips the
            // loop and stores the closing unit alone. A separator at the end leaves an empty last
            // item and is refused.
            for (size_t start = 0; !text.empty();) {
                const size_t separator = text.find("\\0", start);
                const std::string item =
                    text.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
                // An empty string would end the list there and hide the rest.
                if (item.empty() || !appendText(item, data)) return false;
                if (separator == std::string::npos) break;
                start = separator + 2;
            }
            data.insert(data.end(), {0, 0});
            return true;
        }
        case plat::kRegDword:
        case plat::kRegQword: {
            const size_t size = type == plat::kRegDword ? 4 : 8;
            uint64_t number = 0;
            // An empty text, as when /d is missing, stands for 0.
            if (!text.empty() && !parseNumber(text, size == 4 ? 0xFFFFFFFFu : UINT64_MAX, number)) return false;
            // Writes the lowest byte first: 258 as a REG_DWORD becomes 02 01 00 00, the order that
            // littleEndian reads back.
            for (size_t i = 0; i < size; ++i) data.push_back(static_cast<unsigned char>(number >> (8 * i)));
            return true;
        }
        default:
            return parseHex(text, data);
    }
}

int addEntry(const Options& options) {
    if (options.positional.size() != 1) return syntaxError("reg", "add");
    KeyName name;
    // The name, the type and the data are all checked before createKey, so a mistake in them does
    // not leave a new key behind.
    if (!parseKeyName(options.positional[0], name)) return fail(errorText(plat::kErrorBadPathname));
    uint32_t type = 0;
    if (!typeOf(options.type, type)) return fail("Invalid type \"" + options.type + "\".");
    std::vector<unsigned char> data;
    if (!valueData(type, options.data, data)) {
        return fail("Invalid data \"" + options.data + "\" for " + typeName(type) + ".");
    }
    plat::RegistryKey key;
    int disposition = 0;
    if (const int error =
            registry().createKey(plat::rootKey(name.root), name.path.c_str(), plat::kKeyAllAccess, key, disposition)) {
        return fail(errorText(error));
    }
    // Data or a type without a value name is for the unnamed value, as /ve.
    if (options.named || options.hasData || options.typed) {
        uint32_t existingType = 0;
        uint32_t size = 0;
        // Passes no buffer, since only the presence of the value matters and not its content.
        const bool exists =
            registry().queryValue(key, options.name.c_str(), existingType, nullptr, size) == plat::kErrorSuccess;
        const std::string shown = options.name.empty() ? "(Default)" : options.name;
        if (exists && !options.force && !confirm("Value " + shown + " exists, overwrite (Yes/No)?")) {
            return fail("The operation was cancelled.");
        }
        if (const int error =
                registry().setValue(key, options.name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()))) {
            return fail(errorText(error));
        }
    }
    std::cout << kDone;
    return kSucceeded;
}

// Deletes a key with every key below it.
int deleteTree(const plat::RegistryKey& parent, const std::string& subkey) {
    plat::RegistryKey key;
    if (const int error = registry().openKey(parent, subkey.c_str(), plat::kKeyAllAccess, key)) return error;
    std::vector<std::string> subkeys;
    if (const int error = subkeysOf(key, subkeys)) return error;
    for (const std::string& name : subkeys) {
        if (const int error = deleteTree(key, name)) return error;
    }
    return registry().deleteKey(parent, subkey.c_str());
}

int deleteEntry(const Options& options) {
    if (options.positional.size() != 1) return syntaxError("reg", "delete");
    const std::string& text = options.positional[0];
    plat::RegistryKey key;
    // The key is opened before any question is asked, so a wrong name fails without a prompt.
    if (const int error = openNamedKey(text, plat::kKeyAllAccess, key)) return fail(errorText(error));
    if (options.named) {
        const std::string shown = options.name.empty() ? "(Default)" : options.name;
        if (!options.force && !confirm("Delete the registry value " + shown + " (Yes/No)?")) {
            return fail("The operation was cancelled.");
        }
        if (const int error = registry().deleteValue(key, options.name.c_str())) return fail(errorText(error));
    } else if (options.allValues) {
        if (!options.force && !confirm("Delete all values under the registry key " + fullName(key) + " (Yes/No)?")) {
            return fail("The operation was cancelled.");
        }
        std::vector<std::string> names;
        int error = forEachValue(
            key, [&](const std::string& name, uint32_t, const std::vector<unsigned char>&) { names.push_back(name); });
        // Stops at the first failure; values deleted before it stay deleted.
        for (size_t i = 0; error == plat::kErrorSuccess && i < names.size(); ++i) {
            error = registry().deleteValue(key, names[i].c_str());
        }
        if (error != plat::kErrorSuccess) return fail(errorText(error));
    } else {
        const size_t last = key.path.rfind('\\');
        // An empty path is a root, which has no parent to delete it from, so it is refused here.
        if (key.path.empty()) return fail(errorText(plat::kErrorBadPathname));
        if (!options.force && !confirm("Permanently delete the registry key " + fullName(key) + " (Yes/No)?")) {
            return fail("The operation was cancelled.");
        }
        plat::RegistryKey parent;
        // For "A\B" last is 1, the parent is "A" and the subkey "B". For "A" alone last is npos:
        // the parent is the root, and last + 1 wraps to 0, so the whole path is the subkey.
        const std::string parentPath = last == std::string::npos ? std::string() : key.path.substr(0, last);
        int error = registry().openKey(plat::rootKey(key.root), parentPath.c_str(), plat::kKeyAllAccess, parent);
        if (error == plat::kErrorSuccess) error = deleteTree(parent, key.path.substr(last + 1));
        if (error != plat::kErrorSuccess) return fail(errorText(error));
    }
    std::cout << kDone;
    return kSucceeded;
}

// The export text as Windows writes it: UTF-16LE with a byte-order mark and
// CR LF line ends.
bool windowsText(const std::string& text, std::string& bytes) {
    std::string withReturns;
    for (const char c : text) {
        // Adds the CR while the text is still UTF-8, where a '\n' byte can only be a line end. "a"
        // with a line end becomes FF FE 61 00 0D 00 0A 00.
        if (c == '\n') withReturns += '\r';
        withReturns += c;
    }
    std::u16string wide;
    if (!plat::utf8ToUtf16(withReturns, wide)) return false;
    bytes = "\xFF\xFE";
    for (const char16_t unit : wide) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return true;
}

int exportTo(const Options& options) {
    if (options.positional.size() != 2) return syntaxError("reg", "export");
    plat::RegistryKey key;
    if (const int error = openNamedKey(options.positional[0], plat::kKeyRead, key)) return fail(errorText(error));
    std::string text;
    std::string bytes;
    // The complete output is built in memory before the file is opened, so a failure here or in
    // the conversion leaves an existing file as it was.
    if (const int error = plat::exportKey(registry(), key, text)) return fail(errorText(error));
    if (!windowsText(text, bytes)) return fail("The key holds names that are not valid UTF-8.");
    std::string path;
    // Only the mapped path is used to open the file; the messages show the name as it was typed.
    if (const int error = plat::mapPath(options.positional[1].c_str(), path)) return fail(errorText(error));
    const bool exists = std::ifstream(path).good();
    if (exists && !options.force &&
        !confirm("File " + options.positional[1] + " already exists. Overwrite (Yes/No)?")) {
        return fail("The operation was cancelled.");
    }
    // Binary mode keeps the bytes as they are; a text mode that translates line ends would insert
    // bytes into the UTF-16 text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing before the check flushes the buffer, so a write that fails only at that point is
    // reported too.
    out.close();
    if (!out) return fail("Cannot write " + options.positional[1] + ".");
    std::cout << kDone;
    return kSucceeded;
}

}  // namespace

// Each command names the switches it permits, so the same parser serves all of them. The command
// runs only if parsing succeeded, and then checks the number of its positional words itself.
int regCommand(const std::vector<std::string>& words) {
    if (words.empty()) return syntaxError("reg", "");
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    Options options;
    const std::string& command = words[0];
    if (isWord(command, "query"))
        return parseOptions(rest, "/v /ve /s", options) ? query(options) : syntaxError("reg", "query");
    if (isWord(command, "add"))
        return parseOptions(rest, "/v /ve /t /d /f", options) ? addEntry(options) : syntaxError("reg", "add");
    if (isWord(command, "delete")) {
        return parseOptions(rest, "/v /ve /va /f", options) ? deleteEntry(options) : syntaxError("reg", "delete");
    }
    if (isWord(command, "export"))
        return parseOptions(rest, "/y", options) ? exportTo(options) : syntaxError("reg", "export");
    return fail("Unknown command \"reg " + command + "\".");
}

}  // namespace standin
