#pragma once

// The ASCII character classes that the markdown parser and the RTF reader share.

namespace markup {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace markup
