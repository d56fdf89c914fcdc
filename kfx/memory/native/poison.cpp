#include "kfx/memory/poison.h"

#include <sanitizer/asan_interface.h>

namespace kfx::memory {

void Poison(const void* address, size_t bytes) {
    ASAN_POISON_MEMORY_REGION(address, bytes);
}

void Unpoison(const void* address, size_t bytes) {
    ASAN_UNPOISON_MEMORY_REGION(address, bytes);
}

bool IsPoisoned(const void* address, size_t bytes) {
    const auto* p = static_cast<const char*>(address);
    for (size_t i = 0; i < bytes; i++)
        if (!__asan_address_is_poisoned(p + i))
            return false;
    return true;
}

}  // namespace kfx::memory
