#pragma once

// The always-on coprocessor's GPIO block: one 32-bit register per pin (bit 0 the level, bits 1-3
// the event mode, bits 5-6 a sequencer trigger, bit 9 the input buffer, bits 16-18 the group),
// and per group and bank of 32 pins a status register of pending events (write 1 to clear), with
// one interrupt line per group. Inputs come from the models wired to the pins; a pin configured as
// a sequencer trigger passes its edges to the sequencer channel it is wired to.

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "sim/core/device.h"
#include "sim/core/line.h"

namespace sim::sensorhub {

class Gpio : public Device {
public:
    static constexpr uint32_t kPins = 64;
    static constexpr uint32_t kGroups = 7;
    static constexpr uint64_t kSize = 0x1000;

    explicit Gpio(std::string name);

    Line& group(unsigned index) { return groups_.at(index); }
    // A model drives the pin's input.
    void SetInput(uint32_t pin, bool level);
    bool input(uint32_t pin) const { return inputs_.at(pin); }
    // The level the firmware drives on an output pin.
    bool output(uint32_t pin) const { return registers_.at(pin) & 1; }
    uint32_t configuration(uint32_t pin) const { return registers_.at(pin); }
    // Called with the new level when a sequencer-trigger pin sees an edge.
    void WireTrigger(uint32_t pin, std::function<void(bool rising)> trigger) {
        triggers_[pin] = std::move(trigger);
    }
    // Called with the new level when the firmware changes what it drives on an output pin.
    void WatchOutput(uint32_t pin, std::function<void(bool level)> watcher) {
        outputWatchers_[pin] = std::move(watcher);
    }

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;

private:
    uint32_t Mode(uint32_t pin) const { return (registers_[pin] >> 1) & 7; }
    bool InputEnabled(uint32_t pin) const { return registers_[pin] & (1u << 9); }
    bool IsOutput(uint32_t pin) const { return Mode(pin) == 1 && !InputEnabled(pin); }
    bool Level(uint32_t pin) const;
    void Event(uint32_t pin, bool previous, bool now);
    void Update();

    std::array<uint32_t, kPins> registers_{};
    std::array<bool, kPins> inputs_{};
    std::array<std::array<uint32_t, 2>, kGroups> status_{};
    std::array<Line, kGroups> groups_;
    std::map<uint32_t, std::function<void(bool)>> triggers_;
    std::map<uint32_t, std::function<void(bool)>> outputWatchers_;
};

}  // namespace sim::sensorhub
