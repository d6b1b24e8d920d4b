#pragma once

#include "utility/text.h"

namespace KUtils {

// The library's exception for failures that cannot be returned. It allocates
// nothing, so it can report that memory ran out. Thrown and caught by value.
class ExceptionMsg {
public:
    // printf-style; the text is cut to 1023 characters, a null format gives "".
    explicit ExceptionMsg(const char* format, ...) KUTILS_PRINTF(2, 3);
    virtual ~ExceptionMsg() = default;

    virtual const char* getText() const { return text_; }

private:
    char text_[1024] = {};
};

}  // namespace KUtils
