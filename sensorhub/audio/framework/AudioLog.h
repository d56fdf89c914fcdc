#pragma once

// The audio code's log lines: each failed check is logged once, with this file's name and line,
// the checked text, the function and the status, and the status is handed back so that a check
// reads `return AUDIO_COND("!(size < 4)", kSNXErrorBadArgument);`. Four-character codes print
// most significant byte first, a byte outside 0x20-0x7E as a blank.

#include <cstdint>

#include "sensorhub/abi/status.h"

struct FourChars {
    char text[5];
};
FourChars audio_fourcc(uint32_t code);

SNXStatus audio_log_exp(const char* source, uint32_t line, const char* function, const char* text,
                        SNXStatus status);
SNXStatus audio_log_cond(const char* source, uint32_t line, const char* function, const char* text,
                         SNXStatus status);
SNXStatus audio_log_null(const char* source, uint32_t line, const char* function, const char* text,
                         SNXStatus status);
SNXStatus audio_log_fail(const char* source, uint32_t line, const char* function, SNXStatus status);
// An unrecoverable configuration error stops the coprocessor.
[[noreturn]] void audio_panic(const char* text);

// Each file that logs defines kLogSource, its own name.
#define AUDIO_EXP(text, status) audio_log_exp(kLogSource, __LINE__, __func__, text, status)
#define AUDIO_COND(text, status) audio_log_cond(kLogSource, __LINE__, __func__, text, status)
#define AUDIO_NULL(text, status) audio_log_null(kLogSource, __LINE__, __func__, text, status)
#define AUDIO_FAIL(status) audio_log_fail(kLogSource, __LINE__, __func__, status)
#define AUDIO_LOG(...) SNX_log(1, kLogSource, __LINE__, __VA_ARGS__)
#define AUDIO_REQUIRE(condition)              \
    do {                                      \
        if (!(condition))                     \
            audio_panic("!(" #condition ")"); \
    } while (0)

// A trace point of the audio routing's profiler (7), when the profile service has it.
void audio_profile(uint32_t event, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
