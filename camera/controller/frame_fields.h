#pragma once

// Fields of a host command frame by their byte offset from the frame's start. The host lays its
// payloads out unaligned, so every field is copied in or out.

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "camera/abi/commands.h"

template <class T>
T FrameField(const uCIspCmd* frame, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(frame) + offset, sizeof value);
    return value;
}

// An array is written whole; an address never reaches the host.
template <class T>
void FrameFieldSet(uCIspCmd* frame, size_t offset, const T& value) {
    static_assert(!std::is_pointer_v<T>, "a frame field holds values, not addresses");
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(reinterpret_cast<unsigned char*>(frame) + offset, &value, sizeof value);
}

inline unsigned char* FrameBytes(uCIspCmd* frame, size_t offset) {
    return reinterpret_cast<unsigned char*>(frame) + offset;
}
