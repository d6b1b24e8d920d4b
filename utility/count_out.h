#pragma once

// The streams' calls report how many bytes they moved through an optional
// pointer.

namespace KUtils {

inline void setCount(int* out, int value) {
    if (out != nullptr) *out = value;
}

}  // namespace KUtils
