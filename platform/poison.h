#pragma once

// Marks memory that the firmware owns but must not touch: a free heap block, the edges around an
// allocated one. On the build machine AddressSanitizer then reports any access to it, which it
// cannot see on its own because the firmware's heaps are not the process's malloc. On the
// processor these do nothing.

#include <cstddef>

namespace platform {

void PoisonMemory(const void* address, size_t size);
void UnpoisonMemory(const void* address, size_t size);
// Whether an access to `address` would be reported.
bool IsPoisoned(const void* address);

}  // namespace platform
