#pragma once

// The short forms of the logger's lines. Each line carries the file and line of its call.
// Object lines are printed only at the object's debug level: errors at 10 and more, warnings at
// 20 and more.

#include "kfx/core/CLogger.h"
#include "kfx/core/CObject.h"

#define KFX_LINE_IF(level, threshold, prefix, ...)                        \
    do {                                                                  \
        if ((level) >= (threshold))                                       \
            CLogger::Error(prefix, __FILE_NAME__, __LINE__, __VA_ARGS__); \
    } while (0)

#define KFX_ERROR_ALWAYS(...) CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, __VA_ARGS__)
#define KFX_WARN_ALWAYS(...) CLogger::Error("WRN: ", __FILE_NAME__, __LINE__, __VA_ARGS__)

// Inside a CObject's member functions.
#define KFX_ERROR(...) KFX_LINE_IF(DbgLevelGet(), kDbgLevelError, "ERR: ", __VA_ARGS__)
#define KFX_WARN(...) KFX_LINE_IF(DbgLevelGet(), kDbgLevelWarning, "WRN: ", __VA_ARGS__)

// Stops the program with a core dump when the condition is false.
[[noreturn]] void kfxAssertStop(const char* file, unsigned long line, const char* text);
#define KFX_ASSERT(condition)                                   \
    do {                                                        \
        if (!(condition))                                       \
            kfxAssertStop(__FILE_NAME__, __LINE__, #condition); \
    } while (0)
