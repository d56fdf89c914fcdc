#pragma once

// The inline part of kit/boot/arch.h on the build machine, where a thread is a fibre.

#include "platform/core.h"

namespace platform::native {
class Fibre;
}

struct plx_thread_context {
    PLX_register_frame frame;  // Holds only what a backtrace needs to end at once.
    platform::native::Fibre* fibre;
    void (*start)(void* argument, void (*entry)(void*));
    void* argument;
    void (*entry)(void*);
};

bool PLX_arch_in_thread_context();
// The IRQ mask is the simulated core's.
inline bool plx_arch_interrupts_enabled() {
    return platform::InterruptsEnabled();
}
inline void plx_arch_mask_interrupts() {
    platform::DisableInterrupts();
}
inline void plx_arch_unmask_interrupts() {
    platform::EnableInterrupts();
}
void plx_arch_set_running_context(plx_thread_context* context);
void plx_arch_supervisor_call();
// A fibre switch is a plain call already.
inline void plx_arch_switch_from_thread() {
    plx_arch_supervisor_call();
}
inline void plx_arch_unmask_serror() {}

// These walk the page tables, as the MMU would.
void* plx_arch_pointer(uint64_t address);
void* plx_arch_pointer(uint64_t address, uint64_t physical);
RegisterBlock plx_arch_registers(uint64_t address);

struct plx_image_layout;
// The native boot says where it put the heap and the page tables, cut from the simulated RAM.
void plx_arch_set_image_layout(const plx_image_layout& layout);

// The kit's entry on the build machine, in place of the image's: the firmware's RAM is given.
// After a reset that kept RAM it resumes a hibernated thread instead.
void PLX_native_start(uint64_t ram_base, uint64_t ram_size);
// For a native firmware that boots the kit itself: runs `entry` on a fibre of the kit's own, which
// a reset of the core leaves alone, or resumes a hibernated thread after such a reset.
void PLX_native_run(void (*entry)());

// The heap and the page tables are cut from the simulated RAM at boot.
#define PLX_ARCH_DEFINE_SECTIONS(config) static_assert(true)
