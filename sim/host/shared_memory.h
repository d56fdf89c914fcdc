#pragma once

// The host's side of the memory it shares with a firmware: records copied in and out at bus
// addresses, each checked to lie within RAM, and buffers carved from a region the host owns.
// The firmware can change shared memory at any time, so a client copies a record out before it
// looks at it, never holding a reference into it.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

#include "sim/core/bus.h"

namespace sim::host {

class SharedMemory {
public:
    // `view` is the host's view of the chip: RAM at the addresses that cross to the firmware.
    explicit SharedMemory(Bus& view) : view_(view) {}

    std::span<uint8_t> Bytes(uint64_t address, uint64_t size) { return view_.Bytes(address, size); }

    template <typename T>
    T Read(uint64_t address) {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, Bytes(address, sizeof(T)).data(), sizeof(T));
        return value;
    }
    template <typename T>
    void Write(uint64_t address, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(Bytes(address, sizeof(T)).data(), &value, sizeof(T));
    }
    void Fill(uint64_t address, uint64_t size, uint8_t byte) {
        std::memset(Bytes(address, size).data(), byte, size);
    }

private:
    Bus& view_;
};

// Buffers for the host, taken in turn from [base, base + size) and never given back: a boot
// block, a ring, a frame. Fails the run when the region is used up.
class Arena {
public:
    Arena(std::string name, uint64_t base, uint64_t size)
        : name_(std::move(name)), base_(base), end_(base + size), next_(base) {}

    // `alignment` is a power of two.
    uint64_t Allocate(uint64_t size, uint64_t alignment = 64);
    uint64_t used() const { return next_ - base_; }

private:
    std::string name_;
    uint64_t base_;
    uint64_t end_;
    uint64_t next_;
};

}  // namespace sim::host
