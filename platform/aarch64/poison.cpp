#include "platform/poison.h"

// Nothing watches memory on the processor.
namespace platform {
void PoisonMemory(const void*, size_t) {}
void UnpoisonMemory(const void*, size_t) {}
bool IsPoisoned(const void*) {
    return false;
}
}  // namespace platform
