#pragma once

// The one place where a bus address becomes a pointer. The host and the devices give addresses;
// RAM and shared memory lie at those addresses on both targets (the build machine's simulator
// maps them in place), so the pointer is the address, and on the build machine it is checked to
// lie in RAM.

#include <cstddef>
#include <cstdint>

#include "platform/registers.h"

namespace platform {

void* BusPointer(uint64_t address, size_t size);

inline void* BusPointer(BusAddress32 address, size_t size) {
    return BusPointer(address.value, size);
}

template <typename T>
T* BusPointerTo(BusAddress32 address, size_t count = 1) {
    return static_cast<T*>(BusPointer(address.value, sizeof(T) * count));
}

}  // namespace platform
