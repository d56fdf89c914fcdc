#pragma once

// Typed access to host memory. The host can rewrite shared memory at any time, so every field is
// read once into a local, checked, and then used.

#include <cstdint>
#include <cstring>

#include "gpu/abi/field.h"

namespace raster {

// A mapped piece of host memory: its firmware pointer and the host's address of it.
class HostRegion {
public:
    HostRegion() = default;
    HostRegion(uint8_t* base, uint64_t address, uint32_t size)
        : base_(base), address_(address), size_(size) {}

    bool valid() const { return base_ != nullptr; }
    uint8_t* base() const { return base_; }
    uint64_t address() const { return address_; }
    uint32_t size() const { return size_; }

    template <typename T>
    T Get(abi::HostField<T> field) const {
        return Get<T>(field.offset);
    }
    template <typename T>
    void Set(abi::HostField<T> field, T value) const {
        Set<T>(field.offset, value);
    }

    template <typename T>
    T Get(uint32_t offset) const {
        T value;
        std::memcpy(&value, At(offset, sizeof(T)), sizeof(T));
        asm volatile("" ::: "memory");
        return value;
    }
    template <typename T>
    void Set(uint32_t offset, T value) const {
        asm volatile("" ::: "memory");
        std::memcpy(At(offset, sizeof(T)), &value, sizeof(T));
        asm volatile("" ::: "memory");
    }
    uint8_t* At(uint32_t offset, uint32_t bytes) const;

private:
    uint8_t* base_ = nullptr;
    uint64_t address_ = 0;
    uint32_t size_ = 0;
};

// A copy of a host record, taken once.
template <typename T>
T Snapshot(const uint8_t* source) {
    T value;
    std::memcpy(&value, source, sizeof(T));
    asm volatile("" ::: "memory");
    return value;
}
template <typename T>
void Publish(uint8_t* target, const T& value) {
    asm volatile("" ::: "memory");
    std::memcpy(target, &value, sizeof(T));
    asm volatile("" ::: "memory");
}

}  // namespace raster
