#pragma once

// Endpoint 2: lines of text in a ring shared with the host. Lines printed before the host listens
// wait in a local ring.

#include <cstdarg>
#include <cstdint>

#include "kit/abi/syslog.h"
#include "kit/devices/device.h"

// Waits until the host has consumed every record.
constexpr uint32_t PLX_SYSLOG_FLUSH = 22;

struct plx_syslog_methods {
    PLX_dev_method_table common;
    PLX_dev_method unused2 = _plx_dev_bad_method;
    void (*print)(PLX_dev*, uint32_t flags, const char* file, uint32_t line, const char* format,
                  va_list arguments);
};

extern PLX_dev* const PLX_dev_syslog_mbi;

// Configures the system-log device from the firmware's configuration (endpoint 2).
PLX_status plx_syslog_init();

// "file:line" as a record holds it: cut from the left to fit 23 characters.
void plx_syslog_format_location(char (&out)[24], const char* file, uint32_t line);

// Any context. Dropped in a firmware that has no system log. A thread waits for room unless
// `flags` has PLX_syslog_record::kNeverWait.
inline void plx_syslog_print(uint32_t flags, const char* file, uint32_t line, const char* format,
                             va_list arguments) {
    PLX_dev_syslog_mbi->methods_as<plx_syslog_methods>().print(PLX_dev_syslog_mbi, flags, file,
                                                               line, format, arguments);
}
