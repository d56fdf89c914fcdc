#pragma once

// The processor's side of the deepest power states: saving the core's context so that it can lose
// power and continue where it stopped once the host restarts it, and the ways the kit idles.

#include <cstdint>

// Saves the processor's context and calls `power_down`. Returns when the host has restarted the
// core with its memory intact, or when `power_down` returns (a nap's wait that kept the core).
// IRQs and FIQs must be masked.
void plx_arch_hibernate_with(void (*power_down)(void* argument), void* argument);

uint32_t plx_arch_sleep_count();
uint32_t plx_arch_wake_count();

// How the kit idles. Returns once an interrupt is pending, masked or not.
extern int (*_plx_arch_wait_for_interrupt)();
int _plx_arch_wait_for_interrupt_hwp_workaround();
// Returns 1 when the core came back through the retention restore path, else 0.
extern "C" int _plx_arch_wait_for_interrupt_retention();
bool plx_arch_supports_retention();

[[noreturn]] void _plx_arch_dead_loop();
// Marks the GPU's translator idle, if there is one, and stops the core.
[[noreturn]] void plx_power_off_stop();

// The power area, one entry a core (MPIDR_EL1 bits 0-7). A fresh load of the image clears it; a
// reset that keeps RAM does not.
constexpr unsigned PLX_ARCH_CORES = 4;
constexpr uint64_t PLX_RESUME_PENDING = 0xCAFE4B0B;   // A saved context waits to be resumed.
constexpr uint64_t PLX_RESUME_CONSUMED = 0xBAADF1AC;  // Restarting now is an unexpected reset.

struct arm_hb_context {
    uint64_t frame_pointer;  // The caller's.
    uint64_t spsr;
    uint64_t x8_to_x27[20];
    uint64_t x28;
    uint64_t x29;
    uint64_t x30;  // The return address.
    uint64_t sp_el0;
    uint64_t sp_el1;
    uint64_t tpidrro;
    uint32_t sctlr;
    uint32_t actlr;
    uint32_t cpacr;
    uint32_t zero;
    uint64_t tcr;
    uint64_t mair;
    uint64_t ttbr0;
    uint64_t ttbr1;
    uint64_t vbar;
};

struct arm_fp_context {
    uint32_t fpcr;
    uint32_t fpsr;
    uint64_t q[32][2];
};

extern "C" {
extern arm_hb_context* arm_hb_context_addr[PLX_ARCH_CORES];
extern arm_fp_context* arm_fp_context_addr[PLX_ARCH_CORES];
extern uint32_t arm_hb_sleep_count[PLX_ARCH_CORES];
extern uint32_t arm_hb_wake_count[PLX_ARCH_CORES];
extern uint64_t arm_resume_flag[PLX_ARCH_CORES];
extern uint64_t arm_resume_address[PLX_ARCH_CORES];
extern uint64_t arm_boot_lower_table;
}

uint32_t plx_arch_core_number();
