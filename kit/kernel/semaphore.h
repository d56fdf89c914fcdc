#pragma once

// Binary semaphores: signals that nobody has taken yet collapse into one.

#include <atomic>
#include <cstdint>

#include "kit/status.h"

struct PLX_semaphore {
    std::atomic<uintptr_t> word{0};  // 1 while a signal is pending (see semaphore.cpp).
};

// Whether a signal is pending, so that another would change nothing. Any context.
inline bool plx_semaphore_is_signalled(const PLX_semaphore* semaphore) {
    return semaphore->word.load(std::memory_order_relaxed) == 1;
}

PLX_status PLX_semaphore_init(PLX_semaphore* semaphore);
void PLX_semaphore_destroy(PLX_semaphore* semaphore);
PLX_status PLX_semaphore_preallocate(uint32_t count, uint32_t records_per_semaphore);

// Any context. PLX_NOTHING_TO_DO when nobody waited.
PLX_status PLX_semaphore_signal(PLX_semaphore* semaphore);
// PLX_semaphore_signal in the form of a timer callback or an interrupt handler.
void plx_semaphore_signal_callback(void* semaphore);
// Any context. PLX_BUSY when not signalled.
PLX_status PLX_semaphore_try(PLX_semaphore* semaphore);
PLX_status PLX_semaphore_status(const PLX_semaphore* semaphore);

// Threads only.
PLX_status PLX_semaphore_wait(PLX_semaphore* semaphore);
PLX_status PLX_semaphore_wait_timeout(PLX_semaphore* semaphore, int64_t microseconds);
// `list` ends with null. `fired`, if given, receives the semaphore that was consumed.
PLX_status PLX_semaphore_wait_multiple(PLX_semaphore** fired, PLX_semaphore* const* list);
