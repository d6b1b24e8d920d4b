/*
 * Gives tests two independent views of the system environment key. seedVariable and readVariable
 * go through the registry of the current platform in this process, while queryVariables runs the
 * standin tool and parses its printed list. All of them exchange SystemVariable values, so a
 * result from either side can be compared with an expected one by ==.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "operations/windows/system_environment.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "tests/support/run_program.h"

// System variables for tests: set and read straight in the registry store,
// and read by the standin tool, a second process, as the outside witness.

// A variable: present, its type name ("REG_SZ", ...) and its text.
struct SystemVariable {
    // False by default, so a variable that was not found equals SystemVariable{}.
    bool present = false;
    std::string type;
    std::string data;

    // The type counts too: the same text as REG_SZ and as REG_EXPAND_SZ is not equal.
    bool operator==(const SystemVariable& other) const {
        return present == other.present && type == other.type && data == other.data;
    }
};

inline SystemVariable textVariable(const std::string& data) { return {true, "REG_SZ", data}; }
inline SystemVariable expandableVariable(const std::string& data) { return {true, "REG_EXPAND_SZ", data}; }

// Every variable as "standin reg query" lists the key, by name.
inline std::map<std::string, SystemVariable> queryVariables(const std::string& scratchFolder) {
    const ProgramRun run =
        runProgram({STANDIN_PATH, "reg", "query", std::string("HKLM\\") + kSystemEnvironmentKey}, scratchFolder);
    std::map<std::string, SystemVariable> variables;
    size_t start = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = run.out.substr(start, end - start);
        // Only lines indented by four spaces hold values. In "    Path    REG_SZ    abc" the name
        // ends at 8, the type runs from 12 to 18 and the data starts at 22.
        if (line.rfind("    ", 0) != 0) continue;
        const size_t nameEnd = line.find("    ", 4);
        // When no name end was found, this search starts from a wrapped position; its result is
        // then unused, because the check below skips the line.
        const size_t typeEnd = line.find("    ", nameEnd + 4);
        if (nameEnd == std::string::npos || typeEnd == std::string::npos) continue;
        variables[line.substr(4, nameEnd - 4)] = {true, line.substr(nameEnd + 4, typeEnd - nameEnd - 4),
                                                  line.substr(typeEnd + 4)};
    }
    return variables;
}

inline SystemVariable queryVariable(const std::string& name, const std::string& scratchFolder) {
    const auto variables = queryVariables(scratchFolder);
    const auto found = variables.find(name);
    return found == variables.end() ? SystemVariable{} : found->second;
}

// A variable read straight from the store, without a second process.
inline SystemVariable readVariable(const std::string& name) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    uint32_t type = 0;
    uint32_t size = 0;
    // The first query passes no buffer and only learns the size, which the second one needs to
    // fill data.
    if (registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine), kSystemEnvironmentKey, plat::kKeyRead, key) !=
            0 ||
        registry.queryValue(key, name.c_str(), type, nullptr, size) != 0) {
        return {};
    }
    std::vector<unsigned char> data(size);
    if (registry.queryValue(key, name.c_str(), type, data.data(), size) != 0) return {};
    std::u16string wide;
    // Joins two bytes into one unit, low byte first: 41 00 gives 'A'. It stops at the first zero
    // unit, so the terminator is not part of the text, and an odd last byte is ignored.
    for (uint32_t i = 0; i + 1 < size && (data[i] || data[i + 1]); i += 2)
        wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    // Any type other than REG_EXPAND_SZ is reported as REG_SZ, so numbers are better checked
    // through queryVariable.
    SystemVariable variable{true, type == plat::kRegExpandSz ? "REG_EXPAND_SZ" : "REG_SZ", ""};
    plat::utf16ToUtf8(wide, variable.data);
    return variable;
}

// Sets a text variable, or with the type "REG_DWORD" a number, in the store:
// the store's result.
inline int seedVariable(const std::string& name, const SystemVariable& variable) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    if (const int error = registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine), kSystemEnvironmentKey,
                                           plat::kKeyWrite, key)) {
        return error;
    }
    if (variable.type == "REG_DWORD") {
        // std::stoul throws when the text does not start with a number.
        const uint32_t number = static_cast<uint32_t>(std::stoul(variable.data));
        return registry.setValue(key, name.c_str(), plat::kRegDword, &number, sizeof number);
    }
    std::u16string wide;
    if (!plat::utf8ToUtf16(variable.data, wide)) return plat::kErrorInvalidParameter;
    // The terminator is stored with the text: "A" becomes the four bytes 41 00 00 00.
    wide += u'\0';
    std::vector<unsigned char> data;
    for (const char16_t unit : wide) {
        data.push_back(static_cast<unsigned char>(unit & 0xFF));
        data.push_back(static_cast<unsigned char>(unit >> 8));
    }
    // Any other type name is stored as REG_SZ; variable.present is not looked at.
    const uint32_t type = variable.type == "REG_EXPAND_SZ" ? plat::kRegExpandSz : plat::kRegSz;
    return registry.setValue(key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
}
