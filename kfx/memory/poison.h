#pragma once

// Marks heap memory that no one may touch. On the build machine the address sanitizer then
// reports any access to a free block or a block header; on the target these do nothing.

#include <cstddef>

namespace kfx::memory {
void Poison(const void* address, size_t bytes);
void Unpoison(const void* address, size_t bytes);
// Whether every byte of the range is marked; always true on the target, which marks nothing.
bool IsPoisoned(const void* address, size_t bytes);
}  // namespace kfx::memory
