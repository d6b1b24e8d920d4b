#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// A registry value as it stood before the install overwrote it: named by a
// root key name and a key path as the registry changes name them
// (operations/windows/registry_changes.h), with its type and data.
struct PriorRegistryValue {
    std::string root;
    std::string keyPath;
    std::string valueName;
    uint32_t type = 0;
    std::string data;
};

// Reads the type and data of the value that value's root, key path and name
// name: 0; 2 when its key or the value is missing; else the store's error,
// or -1 for another root name.
int ReadPriorRegistryValue(PriorRegistryValue& value);
// Writes the value back, its type and data as they were, into its key: 0;
// 2 when the key is gone, which nothing puts back; else the store's error,
// or -1 for another root name.
int PutBackRegistryValue(const PriorRegistryValue& value);

// The fields of a REGPRIOR record after its keyword: root, key path, value
// name and data, each encoded as EncodeLogField does, and the type in
// decimal last, so that no field is ever empty at the end of the line.
std::vector<std::string> PriorRegistryValueFields(const PriorRegistryValue& value);
// The value a whole REGPRIOR line records; false when it is malformed.
bool ParsePriorRegistryValue(const std::string& line, PriorRegistryValue& value);

// Whose registry values are, as the records of one action log tell it. The
// first record that names a value decides: a REGVAL record, written for a
// value that was not there, says the installation made it; a REGPRIOR
// record, written before the first change of a value that stood, holds what
// it was. Values are told apart as the store does: root keys by what they
// name, key paths by their levels, names and levels without regard to ASCII
// case.
class RegistryValueHistory {
public:
    // Reads the REGVAL and REGPRIOR records among the lines and passes over
    // the others, malformed ones too.
    static RegistryValueHistory FromRecords(const std::vector<std::string>& lines);

    void noteMade(const std::string& root, const std::string& keyPath, const std::string& valueName);
    void notePrior(const PriorRegistryValue& value);

    // Whether the first record of the value says the installation made it.
    bool made(const std::string& root, const std::string& keyPath, const std::string& valueName) const;
    // What the value was before the installation's first change of it; null
    // when no record says that it stood.
    const PriorRegistryValue* prior(const std::string& root, const std::string& keyPath,
                                    const std::string& valueName) const;
    // Each value that stood, as it was, in the order of their first records.
    const std::vector<PriorRegistryValue>& priors() const { return priors_; }

private:
    using Key = std::tuple<int, std::string, std::string>;
    static Key keyOf(const std::string& root, const std::string& keyPath, const std::string& valueName);

    // Per value: its index in priors_, or kMade.
    static constexpr size_t kMade = static_cast<size_t>(-1);
    std::map<Key, size_t> firstRecords_;
    std::vector<PriorRegistryValue> priors_;
};
