/*
 * Keeps one register per pin and latched status words per interrupt group. A level change through
 * SetInput, or a register write that finds its level mode already satisfied, reaches Event, which
 * tests the pin's mode, latches a status bit and calls Update to recompute the group lines. Status
 * bits last until ones are written to them, so a pin's return to its old level does not clear its
 * event.
 */
#include "sim/devices/kit/gpio.h"

namespace sim::kit {
namespace {
constexpr uint32_t kLevel = 1;
constexpr unsigned kModeShift = 1;
constexpr uint32_t kModeMask = 7;
constexpr uint32_t kInputEnable = 1u << 9;
constexpr unsigned kGroupShift = 16;
constexpr uint32_t kGroupMask = 7;
constexpr uint64_t kStatus = 0x800;
}  // namespace

Gpio::Gpio(std::string name, unsigned pins)
    : Device(std::move(name)), pins_(pins, 0), inputs_(pins, false) {}

void Gpio::SetInput(unsigned pin, bool level) {
    // The checked at() also covers the plain indexing below, since both vectors have one element
    // per pin. The level is stored even with input disabled, so a later enable sees the current
    // one.
    const bool before = inputs_.at(pin);
    inputs_[pin] = level;
    if (before != level && (pins_[pin] & kInputEnable))
        Event(pin, before, level);
}

void Gpio::Event(unsigned pin, bool before, bool after) {
    const uint32_t mode = (pins_[pin] >> kModeShift) & kModeMask;
    const bool fires = (mode == 2 && !before && after) || (mode == 3 && before && !after) ||
                       (mode == 4 && after) || (mode == 5 && !after) ||
                       (mode == 6 && before != after);
    if (!fires)
        return;
    const uint32_t g = (pins_[pin] >> kGroupShift) & kGroupMask;
    // The field holds 0 to 7 but there are seven groups, so 7 drops the event without a status
    // bit.
    if (g >= kGroups)
        return;
    status_[g][pin / 32] |= 1u << (pin % 32);
    Update();
}

void Gpio::Update() {
    for (unsigned g = 0; g < kGroups; ++g) {
        bool any = false;
        for (uint32_t word : status_[g])
            any = any || word;
        groups_[g].Set(!lose_ && any);
    }
}

uint32_t Gpio::Read(uint64_t offset) {
    if (offset % 4)
        Refuse(offset, "unaligned");
    if (offset >= kStatus) {
        // A group spans 64 bytes, its banks in the first eight words: 0x848 is group 1, bank 2,
        // pins 64 to 95. With 70 pins bank 2 exists and bank 3 is refused.
        const uint64_t g = (offset - kStatus) / 64, bank = (offset - kStatus) % 64 / 4;
        if (g >= kGroups || bank >= 8 || bank * 32 >= pins_.size())
            Refuse(offset);
        return status_[g][bank];
    }
    const uint64_t pin = offset / 4;
    if (pin >= pins_.size())
        Refuse(offset, "no such pin");
    const uint32_t r = pins_[pin];
    // An input pin reads its level from outside.
    return (r & kInputEnable) ? (r & ~kLevel) | (inputs_[pin] ? kLevel : 0) : r;
}

void Gpio::Write(uint64_t offset, uint32_t value) {
    if (offset % 4)
        Refuse(offset, "unaligned");
    if (offset >= kStatus) {
        const uint64_t g = (offset - kStatus) / 64, bank = (offset - kStatus) % 64 / 4;
        if (g >= kGroups || bank >= 8 || bank * 32 >= pins_.size())
            Refuse(offset);
        status_[g][bank] &= ~value;  // Written back to clear.
        Update();
        return;
    }
    const uint64_t pin = offset / 4;
    if (pin >= pins_.size())
        Refuse(offset, "no such pin");
    pins_[pin] = value;
    // A level mode fires at once when the level already holds.
    if (value & kInputEnable) {
        const uint32_t mode = (value >> kModeShift) & kModeMask;
        // Modes 4 and 5 ignore the level before, so its opposite serves here.
        if ((mode == 4 && inputs_[pin]) || (mode == 5 && !inputs_[pin]))
            Event(static_cast<unsigned>(pin), !inputs_[pin], inputs_[pin]);
    }
}

}  // namespace sim::kit
