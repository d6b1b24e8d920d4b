#include "utility/exception_msg.h"

#include <cstdarg>

namespace KUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    formatTextV(text_, static_cast<int>(sizeof text_), format, args);  // a cut text is still worth reporting
    va_end(args);
}

}  // namespace KUtils
