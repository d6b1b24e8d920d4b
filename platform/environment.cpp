#include "platform/environment.h"

#include <cstdlib>

#include "platform/errors.h"

namespace plat {

int getEnvironmentVariable(const char* name, std::string& value) {
    if (name == nullptr) return kErrorInvalidParameter;
    const char* found = std::getenv(name);
    if (found == nullptr) return kErrorEnvVarNotFound;
    value = found;
    return kErrorSuccess;
}

}  // namespace plat
