#include "platform/core.h"
#include "tests/kit/boot/firmware/boot_firmware.h"

// The build machine's threads are fibres of the process, which keep their own registers: this
// only waits, reading the counter so that the core can take its interrupt meanwhile.
uint32_t kit_boot_vector_registers_survive(volatile uint32_t* flag, uint64_t) {
    while (!*flag)
        platform::CounterNow();
    return 0;
}

void kit_boot_clobber_vector_registers(uint64_t) {}

// Likewise the registers that a call keeps: the fibre switch keeps them by construction.
uint32_t kit_boot_call_keeping(void (*function)(void*), void* argument, uint64_t) {
    function(argument);
    return 0;
}
