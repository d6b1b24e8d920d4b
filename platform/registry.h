#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The registry facility: keys holding typed values and subkeys, below the
// root keys HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS and
// HKEY_CLASSES_ROOT. HKEY_CLASSES_ROOT is a view of HKLM\Software\Classes with
// HKCU\Software\Classes over it: a key exists in the view when it exists in
// either; its values and subkeys are those of both, HKCU's value winning where
// both have one. A change through the view goes to HKCU when the key exists
// there, else to HKLM (where createKey makes new keys).
//
// Key paths are UTF-8 levels separated by '\' ('/' is an ordinary character
// in a name); a trailing '\' is ignored. Key and value names are compared
// without regard to ASCII case, keep the case in which they were first
// written, and are enumerated in that folded order (letters as upper case).
// The empty (or null) value name is the key's unnamed value.
//
// Every call returns 0 or a Win32 error number: 2 for a missing key or value,
// 5 for a right the key was not opened with, 13 for a value of the wrong
// type, 87 for a name with a control character or invalid UTF-8, 161 for a
// path with an empty level, 234 for a buffer that is too short (with the size
// needed), 259 at the end of an enumeration, 1009 for a store that cannot be
// read, 1018 for a key deleted since it was opened. Out-parameters are
// unchanged after a failure unless a call says otherwise.

namespace plat {

// Value types, with their Win32 numbers. The data of REG_SZ and REG_EXPAND_SZ
// is UTF-16LE with its terminating NUL; REG_MULTI_SZ holds such texts one
// after the other and one more NUL.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Access rights, with their Win32 values.
constexpr uint32_t kKeyQueryValue = 0x1;
constexpr uint32_t kKeySetValue = 0x2;
constexpr uint32_t kKeyCreateSubKey = 0x4;
constexpr uint32_t kKeyEnumerateSubKeys = 0x8;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;

// What createKey did.
constexpr int kRegCreatedNewKey = 1;
constexpr int kRegOpenedExistingKey = 2;

enum class RegistryRoot { classesRoot, currentUser, localMachine, users };

// An open key: nothing is held, so there is nothing to close.
struct RegistryKey {
    RegistryRoot root = RegistryRoot::localMachine;
    std::string path;  // empty for the root key itself
    uint32_t access = 0;
};

// A root key, open with every right.
RegistryKey rootKey(RegistryRoot root);
// "HKEY_LOCAL_MACHINE", ...
const char* rootName(RegistryRoot root);

struct RegistryKeyInfo {
    uint32_t subkeys = 0;
    uint32_t values = 0;
};

// A value that writeKey sets.
struct RegistryValue {
    std::string name;
    uint32_t type = kRegNone;
    std::vector<unsigned char> data;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Opens an existing key below parent (subkey empty or null: parent
    // itself) with the rights asked for; no right on parent is needed.
    virtual int openKey(const RegistryKey& parent, const char* subkey, uint32_t access, RegistryKey& key) = 0;
    // Opens the key, creating every missing level in one change; disposition
    // is kRegCreatedNewKey or kRegOpenedExistingKey. Creating needs
    // kKeyCreateSubKey on parent.
    virtual int createKey(const RegistryKey& parent, const char* subkey, uint32_t access, RegistryKey& key,
                          int& disposition) = 0;
    // createKey, setting values in the key in the same change, so that no
    // other process, nor a run ended part way, finds the key with some of
    // them only. Setting needs kKeySetValue in access.
    virtual int writeKey(const RegistryKey& parent, const char* subkey, uint32_t access,
                         const std::vector<RegistryValue>& values, RegistryKey& key, int& disposition) = 0;

    // Needs kKeyQueryValue. With data null, only size is set to the size of
    // the data. A size smaller than the data gives 234 with size set to the
    // size needed and type to the value's type; otherwise size is set to the
    // bytes copied.
    virtual int queryValue(const RegistryKey& key, const char* name, uint32_t& type, void* data, uint32_t& size) = 0;
    // The unnamed value of key's subkey (subkey empty or null: key itself) as
    // text, as RegQueryValue reads it: a key without an unnamed value gives
    // the empty text; a value of another type than REG_SZ or REG_EXPAND_SZ
    // gives 13. Data and size as for queryValue. Needs no right on key.
    virtual int queryDefaultValue(const RegistryKey& key, const char* subkey, void* data, uint32_t& size) = 0;
    // Needs kKeyQueryValue.
    virtual int queryInfo(const RegistryKey& key, RegistryKeyInfo& info) = 0;

    // Needs kKeySetValue. A value stays of the case it was first named with.
    virtual int setValue(const RegistryKey& key, const char* name, uint32_t type, const void* data, uint32_t size) = 0;
    // Needs kKeySetValue.
    virtual int deleteValue(const RegistryKey& key, const char* name) = 0;
    // Deletes a subkey that has no subkeys of its own (5 otherwise), with its
    // values. Needs kKeySetValue or kKeyCreateSubKey: a key opened for
    // reading cannot delete.
    virtual int deleteKey(const RegistryKey& key, const char* subkey) = 0;

    // The index-th subkey's name in enumeration order; 259 past the last.
    // Needs kKeyEnumerateSubKeys.
    virtual int enumKey(const RegistryKey& key, uint32_t index, std::string& name) = 0;
    // The names of all subkeys in enumeration order, read at once. Needs
    // kKeyEnumerateSubKeys; names is unchanged after a failure.
    virtual int enumKeys(const RegistryKey& key, std::vector<std::string>& names);
    // The index-th value in enumeration order; 259 past the last. Needs
    // kKeyQueryValue.
    virtual int enumValue(const RegistryKey& key, uint32_t index, std::string& name, uint32_t& type,
                          std::vector<unsigned char>& data) = 0;
};

// The Linux store: one file per root key under <root>/registry (HKCR has
// none of its own), in the text form of exportKey, UTF-8 with LF line ends.
Registry& linuxRegistry();

// The key and every key below it as the registry editor exports them
// (version 5.00: a header line, then each key's "[full name]" line and its
// values, keys in enumeration order), in UTF-8 with LF line ends. 0 or the
// first error met.
[[nodiscard]] int exportKey(Registry& registry, const RegistryKey& key, std::string& text);

}  // namespace plat
