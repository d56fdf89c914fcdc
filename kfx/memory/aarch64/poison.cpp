/*
 * Marking does nothing here, and every query answers "poisoned".
 */
#include "kfx/memory/poison.h"

namespace kfx::memory {

void Poison(const void*, size_t) {}
void Unpoison(const void*, size_t) {}
bool IsPoisoned(const void*, size_t) {
    return true;
}

}  // namespace kfx::memory
