#pragma once

#include <cstdint>

// Saves the processor's context and calls `power_down`. Returns when the host has restarted the
// core with its memory intact, or when `power_down` returns. IRQs and FIQs must be masked.
void plx_arch_hibernate_with(void (*power_down)(void* argument), void* argument);

uint32_t plx_arch_sleep_count();
uint32_t plx_arch_wake_count();

// How the kit idles. Returns once an interrupt is pending, masked or not.
extern int (*_plx_arch_wait_for_interrupt)();
int _plx_arch_wait_for_interrupt_hwp_workaround();
int _plx_arch_wait_for_interrupt_retention();
bool plx_arch_supports_retention();

[[noreturn]] void _plx_arch_dead_loop();
// Marks the GPU's translator idle, if there is one, and stops the core.
[[noreturn]] void plx_power_off_stop();
