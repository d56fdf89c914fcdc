/*
 * Models pins whose inputs are driven by other models and whose registers are written by firmware.
 * A changed input goes through SetInput to Event, which calls the wired sequencer trigger and
 * latches a pending bit in the pin's group; Update turns the pending bits into the interrupt
 * lines. Write comes from the firmware's side: it can change a pin's level, tell an output's
 * watcher and arm a mode whose condition already holds. Pending bits stay until firmware clears
 * them.
 */
#include "sim/devices/sensorhub/gpio.h"

#include <string>

namespace sim::sensorhub {

namespace {

constexpr uint64_t kStatusBase = 0x800;
constexpr uint32_t kModeHigh = 2, kModeLow = 3, kModeRising = 4, kModeFalling = 5, kModeBoth = 6;
constexpr uint32_t kTriggerBits = 3u << 5;

}  // namespace

Gpio::Gpio(std::string name) : Device(std::move(name)) {}

bool Gpio::Level(uint32_t pin) const {
    return IsOutput(pin) ? (registers_[pin] & 1) : inputs_[pin];
}

void Gpio::SetInput(uint32_t pin, bool level) {
    const bool previous = inputs_.at(pin);
    inputs_[pin] = level;
    // Only a change counts as an event. On an output pin it is just recorded, as neither test in
    // Event passes there.
    if (previous != level)
        Event(pin, previous, level);
}

void Gpio::Event(uint32_t pin, bool previous, bool now) {
    const uint32_t value = registers_[pin];
    // The sequencer trigger is independent of the interrupt mode but needs the input buffer on.
    if ((value & kTriggerBits) && (value & (1u << 9))) {
        if (auto t = triggers_.find(pin); t != triggers_.end())
            t->second(now && !previous);
    }
    const uint32_t mode = Mode(pin);
    const bool fires = (mode == kModeRising && now && !previous) ||
                       (mode == kModeFalling && !now && previous) ||
                       (mode == kModeBoth && now != previous) || (mode == kModeHigh && now) ||
                       (mode == kModeLow && !now);
    if (!fires)
        return;
    // The field can hold 7, which is no group: such a pin raises no interrupt. Pin 37 in group 2
    // sets bit 5 of that group's second word.
    const uint32_t group = (value >> 16) & 7;
    if (group < kGroups)
        status_[group][pin / 32] |= 1u << (pin % 32);
    Update();
}

void Gpio::Update() {
    for (unsigned g = 0; g < kGroups; ++g)
        groups_[g].Set(status_[g][0] || status_[g][1]);
}

uint32_t Gpio::Read(uint64_t offset) {
    if (offset % 4)
        Refuse(offset, "unaligned");
    if (offset < 4 * kPins) {
        const uint32_t pin = static_cast<uint32_t>(offset / 4);
        // Bit 0 shows the actual level, so on an input it hides the value last written there.
        return (registers_[pin] & ~1u) | (Level(pin) ? 1 : 0);
    }
    if (offset >= kStatusBase && offset < kStatusBase + 64 * kGroups) {
        const uint64_t relative = offset - kStatusBase;
        // Each group has 64 bytes, of which two words are used: 0x844 is group 1, pins 32-63.
        const uint64_t bank = (relative % 64) / 4;
        if (bank >= 2)
            return 0;
        return status_[relative / 64][bank];
    }
    Refuse(offset);
}

void Gpio::Write(uint64_t offset, uint32_t value) {
    if (offset % 4)
        Refuse(offset, "unaligned");
    if (offset < 4 * kPins) {
        const uint32_t pin = static_cast<uint32_t>(offset / 4);
        // Read before the register changes, since a new mode can switch the level's source between
        // the input and the driven bit.
        const bool before = Level(pin);
        registers_[pin] = value;
        const bool after = Level(pin);
        if (before != after && IsOutput(pin))
            if (auto w = outputWatchers_.find(pin); w != outputWatchers_.end())
                w->second(after);
        // A level mode that is armed while its level holds fires at once.
        const uint32_t mode = Mode(pin);
        if ((mode == kModeHigh && after) || (mode == kModeLow && !after)) {
            const uint32_t group = (value >> 16) & 7;
            if (group < kGroups)
                status_[group][pin / 32] |= 1u << (pin % 32);
            Update();
        } else if (before != after) {
            Event(pin, before, after);
        }
        return;
    }
    if (offset >= kStatusBase && offset < kStatusBase + 64 * kGroups) {
        const uint64_t relative = offset - kStatusBase;
        const uint64_t bank = (relative % 64) / 4;
        if (bank < 2)
            status_[relative / 64][bank] &= ~value;
        Update();
        return;
    }
    Refuse(offset);
}

}  // namespace sim::sensorhub
