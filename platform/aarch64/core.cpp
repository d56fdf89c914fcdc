#include "platform/core.h"

#include "platform/memory.h"

namespace platform {

bool InterruptsEnabled() {
    uint64_t daif;
    asm volatile("mrs %0, daif" : "=r"(daif));
    return (daif & (1u << 7)) == 0;
}
void EnableInterrupts() {
    asm volatile("msr daifclr, #2" ::: "memory");
}
void DisableInterrupts() {
    asm volatile("msr daifset, #2" ::: "memory");
}
void WaitForInterrupt() {
    asm volatile("dsb sy\n wfi" ::: "memory");
}

uint64_t CounterNow() {
    uint64_t count;
    asm volatile("isb\n mrs %0, cntpct_el0" : "=r"(count)::"memory");
    return count;
}
uint64_t CounterFrequency() {
    uint64_t hertz;
    asm volatile("mrs %0, cntfrq_el0" : "=r"(hertz));
    return hertz;
}

void Halt(uint32_t reason) {
    // The reason stays in x0 for a debugger; the monitor sees a core that waits for ever.
    register uint64_t x0 asm("x0") = reason;
    asm volatile("msr daifset, #15" ::: "memory");
    for (;;) {
        asm volatile("wfi" ::"r"(x0) : "memory");
    }
}

void DataBarrier() {
    asm volatile("dsb sy" ::: "memory");
}
void InstructionBarrier() {
    asm volatile("isb" ::: "memory");
}

// The MMU maps RAM and shared memory at the addresses the host gives.
void* BusPointer(uint64_t address, size_t) {
    return reinterpret_cast<void*>(address);
}

}  // namespace platform
