#pragma once

#include <string>

// The environment of this process, as the system reads it.

namespace plat {

// The value of the variable name: 0, 87 for a null name, or 203 when the
// variable is not set (value is unchanged then).
[[nodiscard]] int getEnvironmentVariable(const char* name, std::string& value);
// Sets the variable name for this process and the programs it starts, or
// removes it when value is null: 0, 87 for a null or empty name or one with
// '=', or 8 when there is no memory for it.
[[nodiscard]] int setEnvironmentVariable(const char* name, const char* value);

}  // namespace plat
