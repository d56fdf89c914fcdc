#pragma once

// The inline part of kit/boot/arch.h on the build machine, where a thread is a fibre.

#include <sanitizer/asan_interface.h>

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
void plx_arch_set_running_context(plx_thread_context* context);
void plx_arch_supervisor_call();
inline void plx_arch_unmask_serror() {}

// These walk the page tables, as the MMU would.
void* plx_arch_pointer(uint64_t address);
void* plx_arch_pointer(uint64_t address, uint64_t physical);
RegisterBlock plx_arch_registers(uint64_t address);

// The heap and the page tables are cut from the simulated RAM at boot.
#define PLX_ARCH_DEFINE_SECTIONS(config) static_assert(true)

// The kit's heaps live inside memory that the process allocated, so the address checker learns
// of their free blocks and book-keeping from these.
inline void plx_arch_poison(uintptr_t address, size_t size) {
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(address), size);
}
inline void plx_arch_unpoison(uintptr_t address, size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(address), size);
}
