#pragma once

// A GPIO block: one register per pin (level in bit 0, event mode in bits 1-3, input enable in bit
// 9, interrupt group in bits 16-18), and a status word per group and bank of 32 pins that marks
// the pins whose event came, with one line per group. Event modes: 2 rising, 3 falling, 4 high,
// 5 low, 6 both edges; 7 off.

#include <array>
#include <cstdint>
#include <vector>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::kit {

class Gpio : public Device {
public:
    static constexpr uint64_t kSize = 0x1000;
    static constexpr unsigned kGroups = 7;

    Gpio(std::string name, unsigned pins);

    Line& group(unsigned g) { return groups_.at(g); }
    // What drives a pin from outside; ignored while the pin does not take input.
    void SetInput(unsigned pin, bool level);
    bool output(unsigned pin) const { return pins_.at(pin) & 1; }
    uint32_t pinRegister(unsigned pin) const { return pins_.at(pin); }
    // Failure on command: events set their status but raise no line.
    void setLoseInterrupts(bool lose) { lose_ = lose; }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    void Event(unsigned pin, bool before, bool after);
    void Update();

    std::vector<uint32_t> pins_;
    std::vector<bool> inputs_;
    std::array<std::array<uint32_t, 8>, kGroups> status_{};
    std::array<Line, kGroups> groups_;
    bool lose_ = false;
};

}  // namespace sim::kit
