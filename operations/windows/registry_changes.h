#pragma once

// Changes of registry keys and values named by a root key name
// ("HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
// "HKEY_USERS", without regard to case) and a key path whose separators may
// be '\' or '/', taken whole whatever their length (the store refuses a
// level it cannot hold). Results are the store's Win32 numbers unless said
// otherwise; -1 for a missing argument or another root name.

#include <string>
#include <vector>

#include "platform/registry.h"

// The store's root key for the name; false for an unknown or null name.
bool RegistryRootKey(const char* rootName, plat::RegistryKey& key);
// A result of these changes in words, for the line that names a failed one.
std::string RegistryResultText(int result);

// Writes the value, creating the key's missing levels; levelsCreated (may be
// null) gets how many were made. Levels made for a value that could not be
// written are deleted again; a level that could not be made gives the
// store's error for it. typeName "REG_SZ" (or null) stores the text
// as UTF-16, "REG_DWORD" reads it as a hexadecimal number, "REG_BINARY" as
// pairs of hexadecimal digits; any other type stores an empty REG_SZ.
int WriteRegistryValue(const char* rootName, const char* keyPath, const char* typeName, const char* valueName,
                       const char* data, int* levelsCreated);
// The number of key levels created: 0 when the key existed or could not be
// made (what was made of it is removed again).
int CreateRegistryKey(const char* rootName, const char* keyPath);
// The number of levels CreateRegistryKey would create now, for a record
// written before the change: 0 when the key exists, -1 for a missing
// argument, another root name or a level that cannot be looked at.
int MissingRegistryKeyLevels(const char* rootName, const char* keyPath);
int DeleteRegistryValue(const char* rootName, const char* keyPath, const char* valueName);
// The names of the key's values, and whether it has subkeys: 0, or the
// store's error (2 for a missing key).
int ReadRegistryKeyContents(const char* rootName, const char* keyPath, std::vector<std::string>& valueNames,
                            bool& hasSubkeys);
// Deletes a subkey that has no subkeys.
int DeleteRegistryKey(const char* rootName, const char* parentPath, const char* subkeyName);
// Deletes the deepest levels of the path, one by one: the number deleted, 0
// when the path has fewer levels, -1 for a null or empty argument or levels 0.
int DeleteCreatedRegistryKeys(const char* rootName, const char* keyPath, int levels);
// Creates one key below an existing parent, whose path is taken unchanged.
int CreateRegistryKeyLevel(const char* rootName, const char* parentPath, const char* subkeyName);
