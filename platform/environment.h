#pragma once

#include <string>

// The environment of this process, as the system reads it.

namespace plat {

// The value of the variable name: 0, 87 for a null name, or 203 when the
// variable is not set (value is unchanged then).
[[nodiscard]] int getEnvironmentVariable(const char* name, std::string& value);

}  // namespace plat
