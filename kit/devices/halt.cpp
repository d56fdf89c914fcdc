#include <cstdarg>

#include "kit/abi/crashlog.h"
#include "kit/boot/hibernate.h"
#include "kit/devices/platform.h"
#include "kit/endpoints/crashlog.h"
#include "platform/core.h"

// The reason of the last halt, for a debugger.
volatile PLX_halt_reason plx_platform_halt_reason;

void PLX_abort(const char* format, ...) {
    platform::DisableInterrupts();
    va_list arguments;
    va_start(arguments, format);
    plx_crashlog_write(PLX_CRASH_ABORT, nullptr, format, &arguments);
    va_end(arguments);
    plx_platform_halt(PLX_HALT_ABORT);
}

void plx_platform_halt(PLX_halt_reason reason) {
    platform::DisableInterrupts();
    plx_platform_halt_reason = reason;
    // The core stops for good; a wait for interrupt with one pending would return at once.
    platform::Halt(static_cast<uint32_t>(reason));
}

void plx_platform_idle_forever() {
    platform::DisableInterrupts();
    for (;;)
        _plx_arch_wait_for_interrupt();
}
