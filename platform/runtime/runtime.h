#pragma once

// Start-up steps of an AArch64 image that come before any C library call. The image's entry code
// runs them in this order, on its initial stack, with the MMU on.

#include <cstdint>

namespace platform::runtime {

// Points TPIDR_EL0 at the image's one block of thread-local storage, filled from the image: the C
// library keeps errno there. Halts (reason 4) when the image's thread-locals outgrow the block.
void StartThreadLocals();

// The stack protector's guard, which the loader gives the image.
void SetStackGuard(uint64_t guard);

}  // namespace platform::runtime
