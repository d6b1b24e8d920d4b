/*
 * Reads and changes registry keys and values through the platform's registry store.
 * RegistryRootKey resolves the root name, and NormalizedKeyPath and KeyLevels prepare the path.
 * Writing a value opens its key, makes missing levels from the top down when there is none, and
 * takes back what it made if a later step fails. The number of levels made links the functions:
 * the count that WriteRegistryValue and CreateRegistryKey give is the one
 * DeleteCreatedRegistryKeys takes to undo them.
 */
#include "operations/windows/registry_changes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/text_operations.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "utility/text.h"

namespace {

// The whole path, with '\' separators and their runs collapsed: the store
// refuses a level it cannot hold, where a cut path would name another key.
std::string NormalizedKeyPath(const char* path) {
    std::string normalized(path);
    NormalizeSlashes(normalized.data(), PathSeparator());
    // NormalizeSlashes works in the string's own buffer and can shorten the text; without this the
    // string would keep its old length, with a terminator and leftover characters inside.
    normalized.resize(std::strlen(normalized.c_str()));
    return normalized;
}

// Splits at each '\', so a path has one level more than it has separators, and an empty path gives
// a single empty level. Expects a path that NormalizedKeyPath has been through.
std::vector<std::string> KeyLevels(const std::string& path) {
    std::vector<std::string> levels;
    size_t start = 0;
    for (size_t end; (end = path.find('\\', start)) != std::string::npos; start = end + 1)
        levels.push_back(path.substr(start, end - start));
    levels.push_back(path.substr(start));
    return levels;
}

// Joins the first count levels: 2 of A, B, C gives A\B, and 0 gives the empty path.
std::string JoinKeyLevels(const std::vector<std::string>& levels, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i) path += '\\';
        path += levels[i];
    }
    return path;
}

// The data of a value as the type name asks, and the store's type; false
// for a text that is not UTF-8, which would be stored as something else.
bool ValueData(const char* typeName, const char* text, uint32_t& type, std::vector<unsigned char>& data) {
    type = plat::kRegSz;
    if (!typeName || KUtils::compareTextNoCase(typeName, "REG_SZ") == 0) {
        std::u16string wide;
        if (!plat::utf8ToUtf16(text, wide)) return false;
        // The terminator is stored as part of the value, low byte first like the rest: "A" becomes
        // the bytes 41 00 00 00.
        wide.push_back(u'\0');
        for (const char16_t unit : wide) {
            data.push_back(static_cast<unsigned char>(unit & 0xFF));
            data.push_back(static_cast<unsigned char>(unit >> 8));
        }
    } else if (KUtils::compareTextNoCase(typeName, "REG_DWORD") == 0) {
        type = plat::kRegDword;
        const auto number = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
        // Little-endian, whatever the machine's own order: "1F" is stored as 1F 00 00 00.
        for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<unsigned char>(number >> shift));
    } else if (KUtils::compareTextNoCase(typeName, "REG_BINARY") == 0) {
        type = plat::kRegBinary;
        // Two digits make one byte, so an odd last digit is left out: three digits give one byte.
        data.resize(std::strlen(text) / 2);
        if (!data.empty()) HexDecode(data.data(), static_cast<int>(data.size()), text);
    }
    return true;
}

// How many of the deepest levels are missing, in missing: 0, or the store's
// error for a level that cannot be looked at.
int CountMissingLevels(const plat::RegistryKey& root, const std::vector<std::string>& levels, int& missing) {
    plat::Registry& registry = plat::current().registry();
    for (size_t present = levels.size(); present > 0; --present) {
        plat::RegistryKey key;
        const int status = registry.openKey(root, JoinKeyLevels(levels, present).c_str(), plat::kKeyRead, key);
        if (status != plat::kErrorFileNotFound) {
            missing = static_cast<int>(levels.size() - present);
            return status;
        }
    }
    // Not even the top level exists, so all of them are to be made.
    missing = static_cast<int>(levels.size());
    return plat::kErrorSuccess;
}

// Creates the missing levels of path; made gets how many were made. 0, or
// the store's error for the level that could not be looked at or made, which
// leaves none made.
int MakeKeyLevels(const char* rootName, const plat::RegistryKey& root, const std::string& path, int& made) {
    made = 0;
    const std::vector<std::string> levels = KeyLevels(path);
    int missing = 0;
    if (const int status = CountMissingLevels(root, levels, missing)) return status;
    if (missing == 0) return plat::kErrorSuccess;
    plat::Registry& registry = plat::current().registry();
    // Index of the topmost missing level: with 4 levels and 3 missing it is 1. Levels below that
    // index existed before and must survive a failure.
    const size_t firstMissing = levels.size() - static_cast<size_t>(missing);
    plat::RegistryKey parent = root;
    // Goes down from the root, each key serving as parent of the next. Levels that exist are only
    // opened by createKey, and the disposition keeps them out of made.
    for (size_t i = 0; i < levels.size(); ++i) {
        plat::RegistryKey key;
        int disposition = 0;
        const int status = registry.createKey(parent, levels[i].c_str(), plat::kKeyWrite, key, disposition);
        if (status != plat::kErrorSuccess) {
            // A store that failed after its change may hold the level all the
            // same; whatever was missing goes again.
            if (i >= firstMissing)
                DeleteCreatedRegistryKeys(rootName, JoinKeyLevels(levels, i + 1).c_str(),
                                          static_cast<int>(i + 1 - firstMissing));
            // The clean-up above has taken the levels back, so the caller must not count them.
            // With firstMissing 1 and a failure at i = 2, it tries levels 2 and 1, which is 2 + 1
            // - 1 = 2 levels.
            made = 0;
            return status;
        }
        if (disposition == plat::kRegCreatedNewKey) ++made;
        parent = key;
    }
    return plat::kErrorSuccess;
}

}  // namespace

// Translates between two enumerations of the same name, the engine's and the platform's. key is
// left as it was when the result is false.
bool RegistryRootKey(const char* rootName, plat::RegistryKey& key) {
    switch (RegistryRootFromName(rootName)) {
        case RegistryRoot::classesRoot:
            key = plat::rootKey(plat::RegistryRoot::classesRoot);
            return true;
        case RegistryRoot::currentUser:
            key = plat::rootKey(plat::RegistryRoot::currentUser);
            return true;
        case RegistryRoot::localMachine:
            key = plat::rootKey(plat::RegistryRoot::localMachine);
            return true;
        case RegistryRoot::users:
            key = plat::rootKey(plat::RegistryRoot::users);
            return true;
        default:
            return false;
    }
}

int WriteRegistryValue(const char* rootName, const char* keyPath, const char* typeName, const char* valueName,
                       const char* data, int* levelsCreated) {
    // Set before the first return, so that a refused call also reports 0 levels.
    if (levelsCreated) *levelsCreated = 0;
    plat::RegistryKey root;
    if (!keyPath || !valueName || !data || !RegistryRootKey(rootName, root)) return -1;
    uint32_t type = plat::kRegSz;
    std::vector<unsigned char> bytes;
    // The data is converted before the store is touched, so a text that cannot be stored leaves no
    // key behind.
    if (!ValueData(typeName, data, type, bytes)) return plat::kErrorInvalidParameter;
    plat::Registry& registry = plat::current().registry();
    const std::string path = NormalizedKeyPath(keyPath);
    plat::RegistryKey key;
    constexpr uint32_t kAccess = plat::kKeyWrite | plat::kKeyQueryValue;
    int status = registry.openKey(root, path.c_str(), kAccess, key);
    int created = 0;
    // Only a missing key leads to creation; any other error, such as denied access, is returned as
    // it is.
    if (status == plat::kErrorFileNotFound) {
        // Why a level could not be made is why the value is not there.
        status = MakeKeyLevels(rootName, root, path, created);
        // MakeKeyLevels reports a count but hands out no key, so the path is opened again with the
        // access needed below.
        if (status == plat::kErrorSuccess) status = registry.openKey(root, path.c_str(), kAccess, key);
    }
    if (status == plat::kErrorSuccess) {
        uint32_t existingType = 0;
        uint32_t existingSize = 0;
        // Asks before the write whether the value exists, with no buffer because only the status
        // matters. After a failed write, a value that was there before must not be deleted.
        const bool absent =
            registry.queryValue(key, valueName, existingType, nullptr, existingSize) == plat::kErrorFileNotFound;
        status = registry.setValue(key, valueName, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // A store that failed after its change may hold the value all the
        // same; a key made for it goes below, with its values.
        if (status != plat::kErrorSuccess && absent && created == 0)
            static_cast<void>(registry.deleteValue(key, valueName));
    }
    // Keys made for a value that is not there would stay unrecorded.
    if (status != plat::kErrorSuccess && created > 0) {
        // created is 0 unless this call made the levels, so keys that existed earlier are not
        // touched.
        DeleteCreatedRegistryKeys(rootName, keyPath, created);
        created = 0;
    }
    if (levelsCreated) *levelsCreated = created;
    return status;
}

std::string RegistryResultText(int result) {
    // -1 comes from the argument checks here and is not a store error, so errorText has no words
    // for it.
    if (result == -1) return "an unknown or missing root key, key or value name";
    return plat::errorText(result);
}

// The store's error is dropped; a failed creation shows as 0, because MakeKeyLevels resets its
// count.
int CreateRegistryKey(const char* rootName, const char* keyPath) {
    plat::RegistryKey root;
    int created = 0;
    if (keyPath && RegistryRootKey(rootName, root))
        static_cast<void>(MakeKeyLevels(rootName, root, NormalizedKeyPath(keyPath), created));
    return created;
}

int MissingRegistryKeyLevels(const char* rootName, const char* keyPath) {
    plat::RegistryKey root;
    if (!keyPath || !RegistryRootKey(rootName, root)) return -1;
    int missing = 0;
    // Uses the same splitting and counting as the creation, so both see the same levels as long as
    // the registry does not change in between.
    if (CountMissingLevels(root, KeyLevels(NormalizedKeyPath(keyPath)), missing) != plat::kErrorSuccess) return -1;
    return missing;
}

int DeleteRegistryValue(const char* rootName, const char* keyPath, const char* valueName) {
    plat::RegistryKey root;
    if (!keyPath || !valueName || !RegistryRootKey(rootName, root)) return -1;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    const int status = registry.openKey(root, NormalizedKeyPath(keyPath).c_str(), plat::kKeyWrite, key);
    if (status != plat::kErrorSuccess) return status;
    return registry.deleteValue(key, valueName);
}

// Collects into a local list and fills the outputs only after the enumeration has run to its end;
// on an error valueNames and hasSubkeys keep what they held.
int ReadRegistryKeyContents(const char* rootName, const char* keyPath, std::vector<std::string>& valueNames,
                            bool& hasSubkeys) {
    plat::RegistryKey root;
    if (!keyPath || !RegistryRootKey(rootName, root)) return -1;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    plat::RegistryKeyInfo info;
    int status = registry.openKey(root, NormalizedKeyPath(keyPath).c_str(), plat::kKeyRead, key);
    if (status == plat::kErrorSuccess) status = registry.queryInfo(key, info);
    std::vector<std::string> names;
    // A failed open or query skips the loop, and its status is returned below. Otherwise the store
    // ends the loop with "no more items", which is the one good way out.
    for (uint32_t index = 0; status == plat::kErrorSuccess; ++index) {
        std::string name;
        uint32_t type = 0;
        std::vector<unsigned char> data;
        status = registry.enumValue(key, index, name, type, data);
        if (status == plat::kErrorSuccess) names.push_back(std::move(name));
    }
    if (status != plat::kErrorNoMoreItems) return status;
    valueNames = std::move(names);
    hasSubkeys = info.subkeys > 0;
    return plat::kErrorSuccess;
}

// Opens the parent, since a key is deleted by its name from the key above it.
int DeleteRegistryKey(const char* rootName, const char* parentPath, const char* subkeyName) {
    plat::RegistryKey root;
    if (!parentPath || !subkeyName || !RegistryRootKey(rootName, root)) return -1;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    const int status = registry.openKey(root, NormalizedKeyPath(parentPath).c_str(), plat::kKeyWrite, key);
    if (status != plat::kErrorSuccess) return status;
    return registry.deleteKey(key, subkeyName);
}

int DeleteCreatedRegistryKeys(const char* rootName, const char* keyPath, int levels) {
    if (!rootName || !*rootName || !keyPath || !*keyPath || levels == 0) return -1;
    const std::vector<std::string> components = KeyLevels(NormalizedKeyPath(keyPath));
    const int count = static_cast<int>(components.size());
    // A count larger than the path's depth cannot belong to this path, so nothing is deleted.
    if (count < levels) return 0;
    int deleted = 0;
    // Deepest first, because a key goes only when it has no subkeys. For A\B\C and 2 levels, C is
    // deleted from A\B, then B from A. A level that cannot be deleted is not counted, and the loop
    // still tries the ones above it.
    for (int i = 0; i < levels; ++i) {
        const std::string parent = JoinKeyLevels(components, static_cast<size_t>(count - 1 - i));
        if (DeleteRegistryKey(rootName, parent.c_str(), components[count - 1 - i].c_str()) == plat::kErrorSuccess)
            ++deleted;
    }
    return deleted;
}

// Does not make missing parents: if the parent cannot be opened, that error is returned. A subkey
// that already exists also gives success, since the disposition is not looked at.
int CreateRegistryKeyLevel(const char* rootName, const char* parentPath, const char* subkeyName) {
    plat::RegistryKey root;
    if (!parentPath || !subkeyName || !RegistryRootKey(rootName, root)) return -1;
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey parent;
    const int status = registry.openKey(root, parentPath, plat::kKeyCreateSubKey, parent);
    if (status != plat::kErrorSuccess) return status;
    plat::RegistryKey key;
    int disposition = 0;
    return registry.createKey(parent, subkeyName, plat::kKeyWrite, key, disposition);
}
