#include "platform/poison.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_ASAN 1
#endif
#endif

#ifdef PLATFORM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace platform {

#ifdef PLATFORM_ASAN
void PoisonMemory(const void* address, size_t size) {
    __asan_poison_memory_region(address, size);
}
void UnpoisonMemory(const void* address, size_t size) {
    __asan_unpoison_memory_region(address, size);
}
bool IsPoisoned(const void* address) {
    return __asan_address_is_poisoned(address) != 0;
}
#else
void PoisonMemory(const void*, size_t) {}
void UnpoisonMemory(const void*, size_t) {}
bool IsPoisoned(const void*) {
    return false;
}
#endif

}  // namespace platform
