// The standard library's containers report a request they cannot meet (a length beyond their
// reach) through this hook, as the firmware builds without exceptions. In the image it stops the
// program as a failed assertion does, with the library's message.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kfx/core/log.h"

void std::__libcpp_verbose_abort(const char* format, ...) {
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    kfxAssertStop(__FILE_NAME__, __LINE__, text);
}
