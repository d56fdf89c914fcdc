#include "sensorhub/framework/devices/DeviceTrace.h"

#include "kit/kernel/interrupt.h"
#include "sensorhub/framework/ProfileService.h"

uint32_t SNX_thread_context() {
    return PLX_are_interrupts_enabled() ? 1 : 0;
}

void SNX_device_trace(uint32_t id, uint32_t bit, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                      uint32_t e, uint32_t f) {
    Profiler* p = ProfileService::getProfiler(6);
    if (!p || !(p->mask(id) >> bit & 1))
        return;
    uint32_t arguments[6] = {a, b, c, d, e, f};
    for (uint32_t& argument : arguments)
        if (argument == kSNXTraceContext)
            argument = SNX_thread_context();
    p->emit(0x06000003 | id << 16 | bit << 8, Profile_next_sequence(), ProfileService::timestamp(),
            6, arguments);
}
