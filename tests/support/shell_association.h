/*
 * Sets up a file association in the current platform's machine-wide registry: the extension names
 * a class, and the class holds the command that opens its files.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"

// Sets the unnamed value of HKLM\<path> to text, as REG_SZ.
inline void setDefaultValue(const std::string& path, const std::string& text) {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    int disposition = 0;
    ASSERT_EQ(registry.createKey(plat::rootKey(plat::RegistryRoot::localMachine), path.c_str(), plat::kKeyWrite, key,
                                 disposition),
              0);
    std::vector<unsigned char> data;
    // Follows each char with a zero byte, which is UTF-16LE for ASCII text. The terminator counts
    // in the size: "ab" gives 6 bytes.
    for (const char c : text) data.insert(data.end(), {static_cast<unsigned char>(c), 0});
    data.insert(data.end(), {0, 0});
    ASSERT_EQ(registry.setValue(key, "", plat::kRegSz, data.data(), static_cast<uint32_t>(data.size())), 0);
}

// Sets HKLM\Software\Classes\<extension> to className (unless empty) and
// className's open command.
inline void associate(const std::string& extension, const std::string& className, const std::string& command) {
    // An empty extension leaves the extension keys alone and sets just the class's command.
    if (!extension.empty()) setDefaultValue("Software\\Classes\\" + extension, className);
    setDefaultValue("Software\\Classes\\" + className + "\\shell\\open\\command", command);
}
