#pragma once

// Memory-mapped registers. A driver names its registers and fields next to itself:
//
//     constexpr Register32 kFifoStatus{0x108};
//     constexpr Field kEmpty{17, 1};
//     while (!regs.Read(kFifoStatus, kEmpty)) ...
//
// Every access is one 32- or 64-bit load or store without write-back, so that on the emulated core
// the fault syndrome describes it completely.

#include <cstdint>

namespace platform {
uint32_t MmioRead32(uint64_t address);
void MmioWrite32(uint64_t address, uint32_t value);
uint64_t MmioRead64(uint64_t address);
void MmioWrite64(uint64_t address, uint64_t value);
}  // namespace platform

// An address as a device or the host sees it, 32 bits wide. It becomes a pointer only through
// platform/memory.h.
struct BusAddress32 {
    uint32_t value;
    constexpr bool operator==(const BusAddress32&) const = default;
};
static_assert(sizeof(BusAddress32) == 4);

struct Register32 {
    uint64_t offset;
};
struct Register64 {
    uint64_t offset;
};

// `width` bits starting at bit `shift`.
struct Field {
    unsigned shift;
    unsigned width;

    constexpr uint64_t mask() const {
        return (width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1)) << shift;
    }
    constexpr uint64_t Get(uint64_t word) const { return (word & mask()) >> shift; }
    constexpr uint64_t Put(uint64_t value) const { return (value << shift) & mask(); }
    constexpr uint64_t Replace(uint64_t word, uint64_t value) const {
        return (word & ~mask()) | Put(value);
    }
};

// A block of registers at a base address.
class RegisterBlock {
public:
    constexpr RegisterBlock() = default;
    constexpr explicit RegisterBlock(uint64_t base) : base_(base) {}

    constexpr uint64_t base() const { return base_; }
    constexpr bool valid() const { return base_ != 0; }
    constexpr RegisterBlock Offset(uint64_t offset) const { return RegisterBlock(base_ + offset); }

    uint32_t Read(Register32 r) const { return platform::MmioRead32(base_ + r.offset); }
    uint32_t Read(Register32 r, Field f) const { return static_cast<uint32_t>(f.Get(Read(r))); }
    void Write(Register32 r, uint32_t value) const {
        platform::MmioWrite32(base_ + r.offset, value);
    }
    // Read, replace the field, write back.
    void Modify(Register32 r, Field f, uint32_t value) const {
        Write(r, static_cast<uint32_t>(f.Replace(Read(r), value)));
    }
    void Set(Register32 r, uint32_t bits) const { Write(r, Read(r) | bits); }
    void Clear(Register32 r, uint32_t bits) const { Write(r, Read(r) & ~bits); }

    uint64_t Read(Register64 r) const { return platform::MmioRead64(base_ + r.offset); }
    uint64_t Read(Register64 r, Field f) const { return f.Get(Read(r)); }
    void Write(Register64 r, uint64_t value) const {
        platform::MmioWrite64(base_ + r.offset, value);
    }

private:
    uint64_t base_ = 0;
};
