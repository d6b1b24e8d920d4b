#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Loads a shared module from bytes the program carries: they go into a file
// of memory, never onto a disk, and the module stays loaded until the process
// ends. What it leaves undefined is found in the program. The module, or
// null with why.
void* loadModuleFromBytes(const char* name, const void* bytes, size_t size, std::string& why);

// What the loaded module exports under name, or null.
void* moduleSymbol(void* module, const char* name);

}  // namespace plat
