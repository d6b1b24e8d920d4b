/*
 * Wraps the C environment calls and turns their outcomes into Win32 error codes.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

namespace plat {

int getEnvironmentVariable(const char* name, std::string& value) {
    if (name == nullptr) return kErrorInvalidParameter;
    const char* found = std::getenv(name);
    if (found == nullptr) return kErrorEnvVarNotFound;
    // Copied at once, since a later change to the environment may invalidate the pointer from
    // getenv.
    value = found;
    return kErrorSuccess;
}

int setEnvironmentVariable(const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) return kErrorInvalidParameter;
    // Only null removes the variable; an empty string leaves it set but empty.
    const int result = value == nullptr ? ::unsetenv(name) : ::setenv(name, value, 1);
    return result == 0 ? kErrorSuccess : kErrorNotEnoughMemory;
}

}  // namespace plat
