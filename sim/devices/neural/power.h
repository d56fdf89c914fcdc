#pragma once

// The power-management unit of the accelerator's five domains, and the register blocks that lose
// their contents while the accelerator is off. Each domain's register lies at base + 8 × domain:
// 0x3FF asks for on, 0x3F0 for off; bits 0-7 read 0xFF once a domain is on and 0x00 once it is
// off. Domain 0 is always on. Every domain is on after a reset of the coprocessor.

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "sim/core/clock.h"
#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::neural {

class PowerUnit : public Device {
public:
    static constexpr unsigned kDomains = 5;
    static constexpr uint64_t kSize = 0x1000;
    static constexpr Time kTransition = Microseconds(2);

    explicit PowerUnit(Clock& clock);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

    // High while domains 1 to 4 are all on: the accelerator's engine and estimator have power.
    Line& enginePower() { return enginePower_; }
    bool on(unsigned domain) const { return on_[domain]; }
    // Every domain on, as after a reset of the coprocessor.
    void AllOn();
    uint64_t cycles(unsigned domain) const { return cycles_[domain]; }

private:
    void Update();

    Clock& clock_;
    std::array<bool, kDomains> on_{true, true, true, true, true};
    std::array<uint64_t, kDomains> cycles_{};
    std::array<Clock::EventId, kDomains> pending_{};
    Line enginePower_{"neural accelerator power"};
};

// Registers that keep what is written while `power` is high and forget it when power goes:
// mapped with that line, an access while off fails the run.
class PoweredRegisters : public Device {
public:
    PoweredRegisters(std::string name, Line& power);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    uint32_t Get(uint64_t offset) const;
    void Set(uint64_t offset, uint32_t value) { registers_[offset] = value; }
    const std::map<uint64_t, uint32_t>& registers() const { return registers_; }

private:
    std::map<uint64_t, uint32_t> registers_;
};

}  // namespace sim::neural
