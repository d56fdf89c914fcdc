#pragma once

// An impossible state: the assertion line goes to the host's terminal, and the firmware stops
// with a crash log that names the check.

#include "kfx/core/CLogger.h"

[[noreturn]] void nxrAssertStop(const char* file, unsigned long line, const char* text);

#define NXR_ASSERT(condition)                                   \
    do {                                                        \
        if (!(condition))                                       \
            nxrAssertStop(__FILE_NAME__, __LINE__, #condition); \
    } while (0)

// A broken contract from outside (the host, a program, the camera): the condition's text is
// logged and the result is false, so that the caller refuses the request.
#define NXR_CHECK(condition) \
    ((condition) ? true      \
                 : (CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s\n", #condition), false))
