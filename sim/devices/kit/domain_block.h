#pragma once

// A block of per-domain control registers: a domain reaches the state requested in bits 0-3 of its
// control register, shown in bits 4-7, a little later; a configuration write is busy (bit 30) for
// a moment. Event flags (bits 8-9) are written 1 to clear.

#include <cstdint>
#include <map>

#include "sim/core/clock.h"
#include "sim/core/device.h"

namespace sim::kit {

class DomainBlock : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;

    DomainBlock(std::string name, Clock& clock) : Device(std::move(name)), clock_(clock) {}

    // The registers of one domain; an offset of all ones is absent.
    void AddDomain(uint64_t configuration, uint64_t control, uint64_t secondControl);
    uint32_t value(uint64_t offset) const { return registers_.at(offset).value; }
    void RaiseEvent(uint64_t control, uint32_t bit) { registers_.at(control).value |= bit; }
    // Failure on command: requested states are never reached.
    void setStuck(bool stuck) { stuck_ = stuck; }
    // The state a domain reaches instead of the one requested (for a reached value the driver
    // does not know).
    void ReachInstead(uint64_t control, uint32_t state) { instead_[control] = state; }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    enum class Kind { configuration, control, secondControl };
    struct Reg {
        Kind kind;
        uint32_t value;
    };
    Reg& Register(uint64_t offset);

    Clock& clock_;
    std::map<uint64_t, Reg> registers_;
    std::map<uint64_t, uint32_t> instead_;
    bool stuck_ = false;
};

}  // namespace sim::kit
