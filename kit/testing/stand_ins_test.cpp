// Stand-ins for the build machine's core and for the crash log, for the kit's own unit tests:
// one core whose interrupt mask is a flag, and a crash log that prints its message.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kit/endpoints/crashlog.h"
#include "platform/core.h"

namespace {
bool interrupts_enabled = false;
uint64_t counter = 0;
}  // namespace

namespace platform {
bool InterruptsEnabled() { return interrupts_enabled; }
void EnableInterrupts() { interrupts_enabled = true; }
void DisableInterrupts() { interrupts_enabled = false; }
void WaitForInterrupt() {
    if (!interrupts_enabled) {
        std::fprintf(stderr, "halted\n");
        std::abort();
    }
}
uint64_t CounterNow() { return counter += 24; }
uint64_t CounterFrequency() { return 24000000; }
void DataBarrier() {}
void InstructionBarrier() {}
}  // namespace platform

PLX_status plx_crashlog_write(uint32_t kind, const PLX_register_frame*, const char* format,
                              va_list* arguments) {
    std::fprintf(stderr, "crash %u: ", kind);
    if (format)
        std::vfprintf(stderr, format, *arguments);
    std::fprintf(stderr, "\n");
    return PLX_OK;
}
